// The polling timer of a TWinList on Qt: follows the list's timer state and ticks it.
#pragma once
#include <QObject>
#include <QTimer>

#include <memory>

class TWinList;

class TWinListTimerDriver : public QObject {
    Q_OBJECT
public:
    // Binds to `list`, whose timer it runs; stops for good when the list is destroyed first.
    explicit TWinListTimerDriver(TWinList& list, QObject* parent = nullptr);
    ~TWinListTimerDriver() override;

    const QTimer& timer() const { return timer_; }

private:
    void sync();
    TWinList& list_;
    std::shared_ptr<bool> listAlive_;
    QTimer timer_;
};
