// TIconTaskBar: an icon with a tool tip in the desktop's notification area (QSystemTrayIcon),
// reporting mouse actions through events. Where the desktop has no notification area, Show and
// Close still run their state changes and events; no icon appears.
#pragma once
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

class QSystemTrayIcon;
class TWinIconTaskBar;

class TIconTaskBar : public QObject {
    Q_OBJECT
public:
    enum TMouseButton { mbLeft, mbRight, mbMiddle };
    enum TShiftFlag : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32 };
    using TShiftState = unsigned;  // TShiftFlag bits
    using TNotifyEvent = std::function<void(QObject* Sender)>;
    using TMouseEvent = std::function<void(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
    using TMouseMoveEvent = std::function<void(QObject* Sender, TShiftState Shift, int X, int Y)>;

    static constexpr int kMaxHint = 63;  // characters of Hint that reach the tool tip

    explicit TIconTaskBar(QObject* owner = nullptr);
    ~TIconTaskBar() override;  // frees the icon; does not remove it from the notification area

    QString Hint;
    bool Visible = false;  // True from Show to Close; setting it shows or hides nothing
    TNotifyEvent OnEvent;  // every notification, before the mouse events
    TNotifyEvent OnShow;
    TNotifyEvent OnClose;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnClick;   // release of the left or middle button
    TMouseEvent OnMouseUp;  // release of the right button
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;

    // Creates a new message window (owned by this component's owner) with copies of the mouse
    // events, takes the application's icon when it has none, adds the icon, then Visible := True
    // and OnShow.
    void Show();
    // OnClose, removes the icon of the latest message window, Visible := False.
    void Close();

    TWinIconTaskBar* Window() const { return window_; }
    const QIcon& Icon() const { return icon_; }

private:
    QIcon icon_;
    QPointer<TWinIconTaskBar> window_;
};

// The message window of one Show: holds that Show's copies of the events and its tray icon, and
// turns the notifications into events.
class TWinIconTaskBar : public QObject {
    Q_OBJECT
public:
    explicit TWinIconTaskBar(QObject* owner);
    ~TWinIconTaskBar() override;

    TIconTaskBar::TNotifyEvent OnDblClick;
    TIconTaskBar::TNotifyEvent OnClick;
    TIconTaskBar::TNotifyEvent OnEvent;
    TIconTaskBar::TMouseEvent OnMouseUp;
    TIconTaskBar::TMouseEvent OnMouseDown;
    TIconTaskBar::TMouseMoveEvent OnMouseMove;

    // One notification: wParam carries the shift flags (2 right, 4 shift, 8 ctrl, 16 middle,
    // taken only alone), lParam the mouse message (512 move, 513..515 left down/up/double,
    // 516..518 right, 519..521 middle). X is lParam's low word, Y its high word.
    void WMIconNotify(uintptr_t wParam, intptr_t lParam);

    // Adds the icon with the tool tip (cut to TIconTaskBar::kMaxHint characters); returns whether
    // the desktop took it.
    bool AddIcon(const QIcon& icon, const QString& hint);
    void RemoveIcon();
    bool IconAdded() const { return added_; }
    const QString& Tip() const { return tip_; }
    QSystemTrayIcon* TrayIcon() const { return tray_; }

private:
    QSystemTrayIcon* tray_ = nullptr;
    QString tip_;
    bool added_ = false;
};
