// A real top-level X window with a known title, owned by a child process of the test.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace ktest {

struct XWindowSpec {
    std::string title;  // WM_NAME (bytes as given) and, when netName, _NET_WM_NAME
    bool netName = true;
    bool map = true;
    std::string type;              // "", "normal", "dialog" or "utility" (_NET_WM_WINDOW_TYPE)
    uint32_t transientFor = 0;     // WM_TRANSIENT_FOR
    bool setPid = true;            // _NET_WM_PID
    bool closesOnRequest = false;  // takes WM_DELETE_WINDOW and then ends with status 7

    static XWindowSpec titled(std::string t) {
        XWindowSpec s;
        s.title = std::move(t);
        return s;
    }
    XWindowSpec& wmNameOnly() {
        netName = false;
        return *this;
    }
    XWindowSpec& unmapped() {
        map = false;
        return *this;
    }
    XWindowSpec& ofType(std::string t) {
        type = std::move(t);
        return *this;
    }
    XWindowSpec& ownedBy(uint32_t owner) {
        transientFor = owner;
        return *this;
    }
    XWindowSpec& withoutPid() {
        setPid = false;
        return *this;
    }
    XWindowSpec& closingOnRequest() {
        closesOnRequest = true;
        return *this;
    }
};

class XWindowChild {
public:
    // Opens the window in a forked child of this process, on $DISPLAY.
    explicit XWindowChild(const XWindowSpec& spec);
    // Runs `program` with argv[0] `argv0`; the program must call runXWindowChildIfAsked() first
    // thing (the test binaries do, from a static initializer), so the window's process carries
    // the name of argv0.
    XWindowChild(const XWindowSpec& spec, const std::string& program, const std::string& argv0);
    ~XWindowChild();  // closes the window and ends the child
    XWindowChild(const XWindowChild&) = delete;
    XWindowChild& operator=(const XWindowChild&) = delete;

    bool ok() const { return pid_ > 0 && window_ != 0; }
    int pid() const { return pid_; }
    uint32_t window() const { return window_; }

    bool setTitle(const std::string& title);  // changes both names; waits until the server has it
    // The child's exit status once it ended by itself within `ms` (7: closed on request);
    // -signal when a signal ended it; nullopt while it runs.
    std::optional<int> waitExit(int ms);
    void stop();

private:
    int pid_ = -1;
    uint32_t window_ = 0;
    int readyFd_ = -1;
    int cmdFd_ = -1;
    std::optional<int> exit_;
};

// When the environment asks this process to be a window child, opens the window and never
// returns; otherwise returns false at once.
bool runXWindowChildIfAsked();

}  // namespace ktest
