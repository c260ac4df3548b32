// Polling for a condition that another process or thread brings about.
#pragma once
#include <functional>

namespace ktest {

// Asks `done` every 10 ms until it holds (true) or `ms` milliseconds have passed (false).
bool waitUntil(const std::function<bool()>& done, int ms);

}  // namespace ktest
