/*
 * Polls a condition every 10 ms against a steady-clock deadline; it is asked before the deadline
 * check, so ms = 0 still asks once.
 */
#include "tests/support/wait_until.h"

#include <chrono>
#include <thread>

namespace ktest {

bool waitUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace ktest
