/*
 * Runs a real X window in a child process and drives it over two pipes: a ready pipe from child to
 * parent and a command pipe from parent to child. The child is either a plain fork that calls
 * windowLoop, or an exec'd program whose runXWindowChildIfAsked reads the pipe numbers and spec
 * from KTEST_XWINDOW_ environment variables. In the exec case only title, type and closesOnRequest
 * are passed, so the other spec fields keep their defaults. The child builds the window, writes
 * its 32-bit id on the ready pipe, then serves newline-ended commands and answers each title
 * change with 'k'. Closing the command pipe ends it with status 0, and stop reaps it.
 */
#include "tests/support/xvfb_window.h"

#include <xcb/xcb.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ktest {
namespace {

// Creates the atom if it does not exist yet, and costs one round trip. A failed reply gives
// XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto ck = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, ck, nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The same bytes go to WM_NAME typed STRING and, when netName is set, to _NET_WM_NAME typed
// UTF8_STRING.
void setTitleProps(xcb_connection_t* c, xcb_window_t w, const std::string& title, bool netName) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.data());
    if (netName)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                            static_cast<uint32_t>(title.size()), title.data());
}

// The server handles requests in order, so this reply arrives only after every earlier request on
// c has been processed.
void sync(xcb_connection_t* c) {
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Exit codes are 3 when it cannot connect, 4 when the id cannot be sent, 7 on a close request, and
// 0 when the command pipe closes. It leaves through _exit so the forked copy runs none of the
// parent's exit handlers.
[[noreturn]] void windowLoop(const XWindowSpec& spec, int readyFd, int cmdFd) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c))
        ::_exit(3);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 10, 10, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    setTitleProps(c, w, spec.title, spec.netName);
    // WM_CLASS holds instance and class as two NUL-ended strings; sizeof counts both NULs, which
    // makes 18 bytes.
    static const char cls[] = "ktest\0KTestWindow";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof cls, cls);
    if (spec.setPid) {
        uint32_t pid = static_cast<uint32_t>(::getpid());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    }
    // For example, the type "dialog" becomes the atom _NET_WM_WINDOW_TYPE_DIALOG.
    if (!spec.type.empty()) {
        std::string name = "_NET_WM_WINDOW_TYPE_";
        for (char ch : spec.type)
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        xcb_atom_t t = atom(c, name.c_str());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &t);
    }
    if (spec.transientFor)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                            &spec.transientFor);
    // deleteWindow stays NONE unless requested, which keeps closeRequest false for every client
    // message.
    xcb_atom_t deleteWindow = XCB_ATOM_NONE;
    if (spec.closesOnRequest) {
        deleteWindow = atom(c, "WM_DELETE_WINDOW");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1, &deleteWindow);
    }
    if (spec.map)
        xcb_map_window(c, w);
    // Syncing first means that once the parent has the id, the window and its properties already
    // exist on the server.
    sync(c);
    uint32_t id = w;
    if (::write(readyFd, &id, sizeof id) != sizeof id)
        ::_exit(4);

    std::string line;
    char ch;
    for (;;) {
        // A close request ends the program as a well-behaved one would.
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            // Masking clears the bit that marks events delivered by SendEvent, which is how
            // WM_DELETE_WINDOW messages arrive.
            const bool closeRequest = (ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                                      deleteWindow != XCB_ATOM_NONE &&
                                      reinterpret_cast<xcb_client_message_event_t*>(ev)->data.data32[0] == deleteWindow;
            std::free(ev);
            if (closeRequest) {
                xcb_disconnect(c);
                ::_exit(7);
            }
        }
        // Also wakes on X traffic, so pending events get drained at the top of the next pass.
        pollfd fds[2] = {{cmdFd, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        // POLLHUP lets a closed writer through, so read returns 0 and the loop ends.
        if (!(fds[0].revents & (POLLIN | POLLHUP)))
            continue;
        if (::read(cmdFd, &ch, 1) != 1)
            break;
        if (ch != '\n') {
            line += ch;
            continue;
        }
        // Only the "title " command is acted on; any other line is dropped. The 'k' ack is what
        // setTitle waits for.
        if (line.rfind("title ", 0) == 0) {
            setTitleProps(c, w, line.substr(6), spec.netName);
            sync(c);
            char ack = 'k';
            if (::write(readyFd, &ack, 1) != 1)
                break;
        }
        line.clear();
    }
    xcb_disconnect(c);
    ::_exit(0);
}

// Reads exactly size bytes, allowing up to ms for each wait, so several partial reads can take
// longer than ms in total. It returns false on timeout, error or EOF.
bool readWithin(int fd, void* data, size_t size, int ms) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, ms) <= 0)
            return false;
        ssize_t n = ::read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool runXWindowChildIfAsked() {
    const char* fds = std::getenv("KTEST_XWINDOW_FDS");
    if (!fds || !*fds)
        return false;
    XWindowSpec spec;
    if (const char* t = std::getenv("KTEST_XWINDOW_TITLE"))
        spec.title = t;
    if (const char* t = std::getenv("KTEST_XWINDOW_TYPE"))
        spec.type = t;
    if (const char* t = std::getenv("KTEST_XWINDOW_CLOSES"))
        spec.closesOnRequest = *t == '1';
    int readyFd = -1, cmdFd = -1;
    // For example, "5,8" gives readyFd 5 and cmdFd 8; a malformed value exits with 2.
    if (std::sscanf(fds, "%d,%d", &readyFd, &cmdFd) != 2)
        ::_exit(2);
    windowLoop(spec, readyFd, cmdFd);
}

XWindowChild::XWindowChild(const XWindowSpec& spec) : XWindowChild(spec, std::string(), std::string()) {}

XWindowChild::XWindowChild(const XWindowSpec& spec, const std::string& program, const std::string& argv0) {
    int ready[2], cmd[2];
    // On a pipe failure the object keeps pid_ -1, so ok() is false.
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (::pipe2(cmd, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    // Built before fork: the exec branch only does async-signal-safe calls.
    std::vector<std::string> env;
    std::vector<char*> envp;
    std::string prog = program, a0 = argv0.empty() ? program : argv0;
    if (!program.empty()) {
        // Inherited KTEST_XWINDOW_ entries are dropped so that getenv in the child finds only the
        // fresh values added below.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "KTEST_XWINDOW_", 14) != 0)
                env.emplace_back(*e);
        env.push_back("KTEST_XWINDOW_FDS=" + std::to_string(ready[1]) + "," + std::to_string(cmd[0]));
        env.push_back("KTEST_XWINDOW_TITLE=" + spec.title);
        env.push_back("KTEST_XWINDOW_TYPE=" + spec.type);
        env.push_back(std::string("KTEST_XWINDOW_CLOSES=") + (spec.closesOnRequest ? "1" : "0"));
        for (auto& v : env)
            envp.push_back(v.data());
        envp.push_back(nullptr);
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(cmd[1]);
        if (program.empty())
            windowLoop(spec, ready[1], cmd[0]);
        ::fcntl(ready[1], F_SETFD, 0);
        ::fcntl(cmd[0], F_SETFD, 0);
        char* argv[] = {a0.data(), nullptr};
        ::execve(prog.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(ready[1]);
    ::close(cmd[0]);
    readyFd_ = ready[0];
    cmdFd_ = cmd[1];
    // On a failed fork, stop closes the parent's ends.
    if (pid < 0) {
        stop();
        return;
    }
    pid_ = pid;
    uint32_t id = 0;
    // Waits up to 20 s for the id. On timeout window_ stays 0 and ok() is false, but the child is
    // still tracked, so stop ends it.
    if (readWithin(readyFd_, &id, sizeof id, 20000))
        window_ = id;
}

bool XWindowChild::setTitle(const std::string& title) {
    if (cmdFd_ < 0)
        return false;
    std::string line = "title " + title + "\n";
    if (::write(cmdFd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return false;
    char ack = 0;
    return readWithin(readyFd_, &ack, 1, 10000) && ack == 'k';
}

// The status is cached in exit_ because the child has already been reaped. With ms 25, the child
// is checked at 0, 10, 20 and 30 ms before nullopt is returned.
std::optional<int> XWindowChild::waitExit(int ms) {
    if (exit_)
        return exit_;
    if (pid_ <= 0)
        return std::nullopt;
    for (int waited = 0;; waited += 10) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // A signal gives a negative value; SIGKILL, for instance, yields -9.
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            return exit_;
        }
        if (waited >= ms)
            return std::nullopt;
        ::usleep(10000);
    }
}

// The child sees the closed command pipe as EOF and leaves with 0. It gets about 1 s (100 × 10 ms)
// before SIGKILL and a blocking wait. Fields are reset, so calling stop again does nothing more.
void XWindowChild::stop() {
    if (cmdFd_ >= 0)
        ::close(cmdFd_);
    cmdFd_ = -1;
    if (pid_ > 0 && !exit_) {
        // Closing the command pipe makes the child leave; make sure of it.
        bool ended = false;
        for (int i = 0; i < 100 && !ended; ++i) {
            ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!ended)
                ::usleep(10000);
        }
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    if (readyFd_ >= 0)
        ::close(readyFd_);
    readyFd_ = -1;
    window_ = 0;
}

XWindowChild::~XWindowChild() {
    stop();
}

}  // namespace ktest
