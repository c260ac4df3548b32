// TWinList: the top-level windows with the process and executable behind each, and change
// detection between scans. The windows come from platform/xwindows.h (the X server, or one
// pseudo window per process of our prefix without a display); a window's executable is looked up
// among the processes of our user and prefix only, so windows of other prefixes have none.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {
struct WindowEntry;
struct ProcessEntry;
}  // namespace plat

enum TFind_ID { id_All = 0, id_VisOnly = 1, id_InvisOnly = 2 };

// Windows style bits that X window facts are mapped to (see TWinList::StyleOf).
constexpr uint32_t WS_POPUP = 0x80000000u;
constexpr uint32_t WS_VISIBLE = 0x10000000u;
constexpr uint32_t WS_DISABLED = 0x08000000u;
constexpr uint32_t WS_CAPTION = 0x00C00000u;
constexpr uint32_t WS_SYSMENU = 0x00080000u;
constexpr uint32_t WS_THICKFRAME = 0x00040000u;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000u;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000u;
constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080u;

struct TWinInfo {
    uint32_t ParentHandle = 0;  // owner window (WM_TRANSIENT_FOR), 0 when none
    uint32_t Handle = 0;        // X window id; the pid for a pseudo window (no display)
    uint32_t ThreadID = 0;      // the process id: X knows no threads
    std::string ParentCaption;  // caption of the owner; "Desktop" without one; "NoName" if empty
    std::string WindowClass;    // class part of WM_CLASS
    std::string ExeFile;        // argv[0] of the window's process; "" when not a process of ours
    std::string Icon;           // host path of that executable; "" when none
    uint32_t ProcessID = 0;     // _NET_WM_PID, 0 when unknown
    uint32_t Style = 0;
    uint32_t ExStyle = 0;
};

struct TWinItem {
    std::string Caption;
    TWinInfo Info;
};

// The polling timer's state. A GUI drives it (components/gui/WinListTimer.h): it watches
// OnStateChange and calls TWinList::TimerTick at the interval while Enabled.
struct TWinListTimer {
    bool Enabled = false;
    int Interval = 500;
    std::function<void()> OnStateChange;
    std::shared_ptr<bool> Alive = std::make_shared<bool>(true);  // false once the list is gone
};

class TWinList {
public:
    // Resets the change detection shared by every TWinList: the next scan rebuilds.
    TWinList();
    virtual ~TWinList();
    TWinList(const TWinList&) = delete;
    TWinList& operator=(const TWinList&) = delete;

    TFind_ID WhatDoFind = id_VisOnly;
    std::vector<TWinItem> WindowList;  // in the order the windows were listed
    bool EmptyNames = false;           // take windows with an empty caption too
    bool TaskBarSty = true;            // only windows that would stand on a task bar
    std::function<void(TWinList* Sender)> OnChanged;

    int TimerIntval() const { return timerIntval_; }
    bool EnableTimer() const { return enableTimer_; }
    void SetTimerIntval(int Value);
    void SetEnableTimer(bool Value);
    TWinListTimer& Timer() { return timer_; }

    // Scans the top-level windows; rebuilds WindowList only when the set of taken window
    // handles changed since the previous scan of any TWinList.
    virtual void Refresh();
    // Whether the last scan of any TWinList rebuilt its list.
    static bool Changed();

    // Entry Index's process and executable; 0 and "" for an index out of range.
    uint32_t GetProcessID(int Index) const;
    std::string GetExeFileName(int Index) const;
    int Count() const { return static_cast<int>(WindowList.size()); }

    // One timer tick: Refresh, pump events, OnChanged when the scan found a change.
    void TimerTick();

    // Windows-like style of an X window: visible -> WS_VISIBLE; normal -> overlapped with caption,
    // system menu and minimize box; dialog -> popup with caption and system menu; other -> popup.
    static uint32_t StyleOf(const plat::WindowEntry& w);
    static uint32_t ExStyleOf(const plat::WindowEntry& w);
    // Not a popup, or a popup with minimize box and system menu that is not disabled.
    static bool IsTaskBarWindow(uint32_t style);
    // Whether a window passes the filters (caption, visibility, task-bar rule).
    static bool Qualifies(const plat::WindowEntry& w, TFind_ID whatDoFind, bool emptyNames, bool taskBarSty);

private:
    void AddWindowInfo(const plat::WindowEntry& w, const std::vector<plat::ProcessEntry>& snapshot);
    int timerIntval_ = 500;
    bool enableTimer_ = false;
    TWinListTimer timer_;
};
