/*
 * Combines step results and job reports so that the first failure's text survives and a stop never
 * hides a failure.
 */
#include "engine/Outcome.h"

#include "platform/strutil.h"

namespace engine {

StepResult& StepResult::add(const StepResult& later) {
    // Examples: Failed "a" then Failed "b" stays "a"; Done then Stopped becomes Stopped; Stopped
    // then Failed becomes Failed.
    if (failed() || later.ok())
        return *this;
    if (later.failed() || ok())
        *this = later;
    return *this;
}

void JobReport::fail(const std::string& text) {
    // Text is replaced only on the first failure, or when the earlier failure left no text.
    if (!failed_ || text_.empty())
        text_ = plat::printableText(text);
    failed_ = true;
}

bool JobReport::take(const StepResult& step) {
    switch (step.outcome) {
        case Outcome::Done:
            return true;
        case Outcome::Failed:
            fail(step.text);
            return false;
        case Outcome::Stopped:
            stop();
            return false;
    }
    // Reached only for a value outside the enum, which counts as not going well.
    return false;
}

void JobReport::addToText(const std::string& more) {
    if (more.empty())
        return;
    if (!text_.empty() && text_.back() != '.' && text_.back() != '!' && text_.back() != '?')
        text_ += '.';
    text_ += more;
}

Outcome JobReport::outcome() const {
    // A stop outranks a failure, even when both were recorded.
    if (stopped_)
        return Outcome::Stopped;
    return failed_ ? Outcome::Failed : Outcome::Done;
}

}  // namespace engine
