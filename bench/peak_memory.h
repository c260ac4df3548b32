// The memory figures of the memory benchmarks: the resident set and its peak, read from
// /proc/self/status, and a fresh start of the peak.
#pragma once
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>

namespace benchmem {

// VmRSS or VmHWM of this process, in bytes.
inline size_t statusBytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::strtoull(line.c_str() + n + 1, nullptr, 10) * 1024;
    return 0;
}

// Gives freed memory back and starts a new peak from the memory held now; that amount.
inline size_t startPeak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusBytes("VmRSS");
}

}  // namespace benchmem
