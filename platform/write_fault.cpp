/*
 * Keeps one process-wide fault predicate under a mutex; writeFaults copies it under the lock and
 * calls the copy after releasing it.
 */
#include "platform/write_fault.h"

#include <mutex>
#include <utility>

namespace plat {

namespace {
std::mutex g_mutex;
WriteFault g_fault;
}  // namespace

void setWriteFault(WriteFault fault) {
    std::lock_guard lock(g_mutex);
    g_fault = std::move(fault);
}

bool writeFaults(const std::filesystem::path& file) {
    WriteFault fault;
    {
        std::lock_guard lock(g_mutex);
        fault = g_fault;
    }
    return fault && fault(file);
}

}  // namespace plat
