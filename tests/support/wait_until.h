// Polling for a condition that another process or thread brings about.
#pragma once
#include <functional>

namespace ktest {

// How long a condition another process brings about is waited for. A heavily loaded machine takes
// seconds where an idle one takes milliseconds (a wineserver's start or end, a scan of /proc); the
// wait ends as soon as the condition holds, so only a failing test waits this long.
inline constexpr int kPatienceMs = 60000;

// Asks `done` every 10 ms until it holds (true) or `ms` milliseconds have passed (false).
bool waitUntil(const std::function<bool()>& done, int ms);

}  // namespace ktest
