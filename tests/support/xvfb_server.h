// A private X server for tests: Xvfb on a free display, DISPLAY pointed at it while it lives.
#pragma once
#include <string>

namespace ktest {

class XvfbServer {
public:
    XvfbServer();   // starts Xvfb; check ok()
    ~XvfbServer();  // stops it and restores DISPLAY
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ok() const { return pid_ > 0 && !display_.empty(); }
    const std::string& display() const { return display_; }  // ":N"
    const std::string& error() const { return error_; }

    static bool installed();  // an Xvfb program is on PATH

private:
    int pid_ = -1;
    std::string display_;
    std::string error_;
    std::string oldDisplay_;
    bool hadDisplay_ = false;
};

}  // namespace ktest
