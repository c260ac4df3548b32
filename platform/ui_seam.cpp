/*
 * Holds the process-wide UI seam, headless until setUi installs another, and implements the
 * headless seam: messages go to stderr and are answered with their first button, and the clock is
 * the system clock.
 */
#include "platform/ui_seam.h"

#include "platform/datetime.h"
#include "platform/strutil.h"

#include <cstdio>
#include <ctime>

namespace plat {
namespace {

// A function-local static makes the seam exist on first use, before any setUi.
std::shared_ptr<UiSeam>& installed() {
    static std::shared_ptr<UiSeam> seam = std::make_shared<HeadlessUi>();
    return seam;
}

}  // namespace

MsgResult HeadlessUi::messageBox(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon) {
    // Texts may carry names from a backup file: no terminal control reaches stderr.
    std::fprintf(stderr, "%s: %s\n", printableText(caption).c_str(), printableText(text, true).c_str());
    std::fflush(stderr);
    // Each choice of buttons returns its first one: OkCancel gives Ok, RetryCancel gives Retry.
    switch (buttons) {
        case MsgButtons::Ok:
        case MsgButtons::OkCancel:
            return MsgResult::Ok;
        case MsgButtons::Yes:
        case MsgButtons::YesNo:
        case MsgButtons::YesNoCancel:
            return MsgResult::Yes;
        case MsgButtons::RetryCancel:
            return MsgResult::Retry;
    }
    return MsgResult::Ok;
}

double HeadlessUi::now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Nanoseconds are cut to whole milliseconds and then added as a fraction of a day: 500 ms adds
    // 500/86400000.
    return fromUnixTime(static_cast<int64_t>(ts.tv_sec)) + static_cast<double>(ts.tv_nsec / 1000000) / 86400000.0;
}

UiSeam& ui() {
    return *installed();
}

void setUi(std::shared_ptr<UiSeam> seam) {
    installed() = seam ? std::move(seam) : std::make_shared<HeadlessUi>();
}

}  // namespace plat
