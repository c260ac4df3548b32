/*
 * Runs a command through popen and reads its standard output in 4096-byte chunks; a failing popen
 * gives an empty string.
 */
#include "tests/support/run_capture.h"

#include <cstdio>

namespace ktest {

std::string runCapture(const std::string& command) {
    std::string out;
    if (FILE* f = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

}  // namespace ktest
