// Running a shell command line for what it prints.
#pragma once
#include <string>

namespace ktest {

// Runs a command line through the shell and returns its standard output.
std::string runCapture(const std::string& command);

}  // namespace ktest
