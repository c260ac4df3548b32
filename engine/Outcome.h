// How a job and its steps say how they went, as values. A shared step ends with a StepResult, a
// client routine with an Outcome; the job's JobReport adds its steps up, and the dispatcher alone
// turns it into the engine's state.
#pragma once
#include <string>

namespace engine {

// How a client routine, or one step of it, ended. A stop is no failure, but no success either.
enum class Outcome { Done, Failed, Stopped };

// How one shared step went: Done, or Failed with the text of its first failure, or Stopped.
struct [[nodiscard]] StepResult {
    Outcome outcome = Outcome::Done;
    std::string text;  // Failed: what went wrong, as the user reads it

    bool ok() const { return outcome == Outcome::Done; }
    bool failed() const { return outcome == Outcome::Failed; }
    bool stopped() const { return outcome == Outcome::Stopped; }

    static StepResult Failed(std::string text) { return {Outcome::Failed, std::move(text)}; }
    static StepResult Stopped() { return {Outcome::Stopped, {}}; }

    // Adds a later step's result to this one: the first failure keeps its text (the cause, not a
    // consequence, is what the user sees); a failure outweighs a stop.
    StepResult& add(const StepResult& later);
};

// What the steps of one job add up to so far, owned by the job: whether it failed and the text
// of its first failure, and whether it was stopped.
class JobReport {
public:
    // Marks the job failed. The first failure names it: a later failure keeps that text. Texts
    // name things from a backup file and reach terminals and windows: they are made printable.
    void fail(const std::string& text);
    // Adds one step's result; whether the step went well.
    bool take(const StepResult& step);
    void stop() { stopped_ = true; }

    bool failed() const { return failed_; }
    bool stopped() const { return stopped_; }
    // Whether nothing has failed and nothing has stopped.
    bool ok() const { return !failed_ && !stopped_; }
    const std::string& text() const { return text_; }
    // Adds a sentence to the failure's text (what a failed restore brought back before); a text
    // that does not end as a sentence gets its full stop first.
    void addToText(const std::string& more);

    // Stopped once it was stopped, else Failed once a step failed it, else Done.
    Outcome outcome() const;

private:
    bool failed_ = false;
    bool stopped_ = false;
    std::string text_;
};

}  // namespace engine
