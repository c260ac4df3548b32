/*
 * Lists the top-level windows and keeps those that pass the caption, visibility and task-bar
 * filters. It rebuilds WindowList, with each window's process and executable, only when the 32-bit
 * wrapping sum of the kept handles differs from the previous scan's sum. That sum state is a
 * single static shared by every TWinList, so constructing any list resets it for all of them.
 * Refresh turns the timer off for the length of a scan and back on only while enableTimer_ is set,
 * calling OnStateChange so the GUI driver follows. TimerTick runs Refresh, pumps UI events, then
 * calls OnChanged if the scan rebuilt.
 */
#include "components/FindWin.h"

#include "platform/process.h"
#include "platform/ui_seam.h"
#include "platform/xwindows.h"

namespace {

// Change detection shared by every TWinList of the process: the windows taken by the current
// scan and the sum of their handles, the previous scan's sum, and whether the last scan changed.
struct ScanState {
    std::vector<plat::WindowEntry> taken;
    uint32_t sum = 0;
    uint32_t previousSum = 0;
    bool changed = true;
};

// A function-local static, created on first use and shared by every list.
ScanState& scanState() {
    static ScanState state;
    return state;
}

// The first `count` characters of a UTF-8 text.
std::string utf8Prefix(const std::string& s, size_t count) {
    size_t i = 0, chars = 0;
    while (i < s.size() && chars < count) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
        // 11110xxx is 4. A stray continuation byte counts as one character; for example, 0xC3 >> 5
        // == 6 means a 2-byte character.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i += len;
        ++chars;
    }
    // A sequence cut off at the end can push i past the size, so it is clamped.
    return s.substr(0, std::min(i, s.size()));
}

}  // namespace

TWinList::TWinList() {
    timer_.Interval = timerIntval_;
    // With previousSum at 0, the next scan rebuilds unless its own handle sum is also 0.
    scanState().previousSum = 0;
    scanState().changed = true;
}

TWinList::~TWinList() {
    // The GUI driver is told the timer stopped before the callback is dropped; clearing Alive
    // tells a driver still holding the shared flag that the list is gone.
    timer_.Enabled = false;
    if (timer_.OnStateChange)
        timer_.OnStateChange();
    timer_.OnStateChange = nullptr;
    *timer_.Alive = false;
}

void TWinList::SetEnableTimer(bool Value) {
    if (Value == enableTimer_)
        return;
    enableTimer_ = Value;
    timer_.Enabled = Value;
    if (timer_.OnStateChange)
        timer_.OnStateChange();
}

void TWinList::SetTimerIntval(int Value) {
    // A value below 1 turns the timer off, but it is still stored below.
    if (Value < 1)
        SetEnableTimer(false);
    if (Value == timerIntval_)
        return;
    timerIntval_ = Value;
    timer_.Interval = Value;
    if (timer_.OnStateChange)
        timer_.OnStateChange();
}

uint32_t TWinList::StyleOf(const plat::WindowEntry& w) {
    uint32_t style = w.visible ? WS_VISIBLE : 0;
    switch (w.kind) {
        case plat::WindowKind::Normal:
            style |= WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
            break;
        case plat::WindowKind::Dialog:
            style |= WS_POPUP | WS_CAPTION | WS_SYSMENU;
            break;
        case plat::WindowKind::Other:
            style |= WS_POPUP;
            break;
    }
    return style;
}

uint32_t TWinList::ExStyleOf(const plat::WindowEntry& w) {
    return w.skipTaskbar ? WS_EX_TOOLWINDOW : 0;
}

bool TWinList::IsTaskBarWindow(uint32_t style) {
    // Every non-popup window counts as a task-bar window.
    if (!(style & WS_POPUP))
        return true;
    return (style & WS_MINIMIZEBOX) && !(style & WS_DISABLED) && (style & WS_SYSMENU);
}

bool TWinList::Qualifies(const plat::WindowEntry& w, TFind_ID whatDoFind, bool emptyNames, bool taskBarSty) {
    if (!emptyNames && w.title.empty())
        return false;
    if (whatDoFind == id_VisOnly && !w.visible)
        return false;
    if (whatDoFind == id_InvisOnly && w.visible)
        return false;
    if (taskBarSty) {
        // Owned (transient) windows never count for the task bar.
        if (w.owner != 0)
            return false;
        return IsTaskBarWindow(StyleOf(w));
    }
    return true;
}

void TWinList::Refresh() {
    ScanState& s = scanState();
    s.sum = 0;
    const bool wasEnabled = timer_.Enabled;
    // The driver sees the timer off for the whole scan; a notification is sent only if it was on.
    timer_.Enabled = false;
    if (wasEnabled && timer_.OnStateChange)
        timer_.OnStateChange();
    s.taken.clear();

    for (auto& w : plat::listTopLevelWindows()) {
        if (!Qualifies(w, WhatDoFind, EmptyNames, TaskBarSty))
            continue;
        // The sum is the only change test: handles {3,5} and {1,7} both sum to 8, so swapping one
        // set for the other leaves the list unrebuilt.
        s.sum += w.handle;  // 32-bit, wrapping
        s.taken.push_back(std::move(w));
    }

    if (s.sum == s.previousSum) {
        s.changed = false;
    } else {
        s.previousSum = s.sum;
        WindowList.clear();
        // A single process snapshot serves every window of this rebuild.
        const auto snapshot = plat::listProcesses();
        for (const auto& w : s.taken)
            AddWindowInfo(w, snapshot);
        s.changed = true;
    }

    if (enableTimer_) {
        timer_.Enabled = true;
        if (timer_.OnStateChange)
            timer_.OnStateChange();
    }
}

bool TWinList::Changed() {
    return scanState().changed;
}

void TWinList::AddWindowInfo(const plat::WindowEntry& w, const std::vector<plat::ProcessEntry>& snapshot) {
    TWinInfo info;
    info.Handle = w.handle;
    info.ProcessID = static_cast<uint32_t>(w.pid);
    // X has no thread ids, so the pid fills this field too.
    info.ThreadID = info.ProcessID;
    info.Style = StyleOf(w);
    info.ExStyle = ExStyleOf(w);
    info.ParentHandle = w.owner;
    info.WindowClass = utf8Prefix(w.windowClass, 99);
    // Captions are cut to 254 characters and classes to 99, counted as UTF-8 characters rather
    // than bytes.
    info.ParentCaption = w.owner ? utf8Prefix(w.ownerTitle, 254) : std::string("Desktop");
    if (info.ParentCaption.empty())
        info.ParentCaption = "NoName";
    if (w.pid > 0) {
        for (const auto& p : snapshot) {
            if (p.pid != w.pid)
                continue;
            info.ExeFile = p.exePath;
            // The first process with the window's pid wins.
            info.Icon = plat::executableFile(p).string();
            break;
        }
    }
    WindowList.push_back(TWinItem{utf8Prefix(w.title, 254), std::move(info)});
}

uint32_t TWinList::GetProcessID(int Index) const {
    if (Index < 0 || Index >= Count())
        return 0;
    return WindowList[static_cast<size_t>(Index)].Info.ProcessID;
}

std::string TWinList::GetExeFileName(int Index) const {
    if (Index < 0 || Index >= Count())
        return {};
    return WindowList[static_cast<size_t>(Index)].Info.ExeFile;
}

void TWinList::TimerTick() {
    // The tick still scans, and Refresh turns the timer back on only if enableTimer_ is set.
    if (timerIntval_ < 1) {
        timer_.Enabled = false;
        if (timer_.OnStateChange)
            timer_.OnStateChange();
    }
    Refresh();
    plat::ui().processEvents();
    // changed is the shared flag, just set by this tick's Refresh.
    if (scanState().changed && OnChanged)
        OnChanged(this);
}
