// Top-level windows of the X server, with the facts a window list needs.
//
// The display is $DISPLAY. The top-level windows are the children of the root window, topmost
// first; where a window manager has put a frame around a client window (found by its WM_STATE),
// the client stands in for its frame. Title from _NET_WM_NAME, else WM_NAME; the owning process
// from _NET_WM_PID (0 when a program does not set it).
//
// Without a display (DISPLAY empty, or no connection), each process of our prefix counts as one
// visible, normal window: its handle is the pid, its title the process name.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat {

enum class WindowKind {
    Normal,  // _NET_WM_WINDOW_TYPE_NORMAL or no type
    Dialog,  // _NET_WM_WINDOW_TYPE_DIALOG
    Other    // any other type (utility, menu, tooltip, dock...) and override-redirect windows
};

struct WindowEntry {
    uint32_t handle = 0;      // X window id (pid for a pseudo window)
    uint32_t owner = 0;       // WM_TRANSIENT_FOR, 0 when none
    std::string title;        // UTF-8
    std::string ownerTitle;   // title of `owner` ("" when none or empty)
    std::string windowClass;  // class part of WM_CLASS
    int pid = 0;              // _NET_WM_PID, 0 when unknown
    bool visible = false;     // mapped and viewable, or minimized (iconic)
    WindowKind kind = WindowKind::Normal;
    bool skipTaskbar = false;  // _NET_WM_STATE_SKIP_TASKBAR
    bool pseudo = false;       // stands for a process, there is no display
};

// True when $DISPLAY is set and the X server accepts a connection.
bool displayAvailable();

// The top-level windows of $DISPLAY; the pseudo windows when there is no display.
std::vector<WindowEntry> listTopLevelWindows();

// The top-level windows of the named display; nullopt when it cannot be reached.
std::optional<std::vector<WindowEntry>> listXWindows(const std::string& display);

// Asks a top-level window of $DISPLAY to close, as a window manager's close button does: a
// WM_DELETE_WINDOW message when the window takes part in that protocol, and a _NET_CLOSE_WINDOW
// request to the root window for a window manager that runs. Returns false when there is no
// display or no such window; the window's program decides what to do with the request.
bool requestWindowClose(uint32_t window);

// One pseudo window per process of our prefix.
std::vector<WindowEntry> pseudoWindows();

}  // namespace plat
