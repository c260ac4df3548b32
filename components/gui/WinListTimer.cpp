/*
 * Drives a TWinList's polling timer with a QTimer. sync copies the list timer's Enabled and
 * Interval whenever its state changes, and each timeout calls TimerTick. The shared Alive flag
 * lets the driver stop touching the list once the list is gone.
 */
#include "components/gui/WinListTimer.h"

#include "components/FindWin.h"

TWinListTimerDriver::TWinListTimerDriver(TWinList& list, QObject* parent)
    : QObject(parent), list_(list), listAlive_(list.Timer().Alive) {
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (*listAlive_)
            list_.TimerTick();
    });
    // Replaces any earlier OnStateChange handler. The destructor clears it only while the list is
    // still alive.
    list_.Timer().OnStateChange = [this] { sync(); };
    sync();
}

TWinListTimerDriver::~TWinListTimerDriver() {
    if (*listAlive_)
        list_.Timer().OnStateChange = nullptr;
    timer_.stop();
}

void TWinListTimerDriver::sync() {
    if (!*listAlive_) {
        timer_.stop();
        return;
    }
    const auto& t = list_.Timer();
    // An interval of 0 or less stops the timer even when it is enabled; the stored interval never
    // drops below 1.
    timer_.setInterval(t.Interval > 0 ? t.Interval : 1);
    if (t.Enabled && t.Interval > 0) {
        if (!timer_.isActive())
            timer_.start();
    } else {
        timer_.stop();
    }
}
