/*
 * Shows an icon in the desktop's notification area and turns its activations into mouse events.
 * TIconTaskBar keeps the settings and handlers. Each Show creates a new TWinIconTaskBar under the
 * owner, copies the current handlers into it and adds the icon there, so handlers assigned after
 * Show reach only later windows. QSystemTrayIcon activations are replayed as the mouse-message
 * codes of the shell callback, and WMIconNotify maps those codes to the click, double-click,
 * button and move events.
 */
#include "components/gui/IconTBar.h"

#include <QApplication>
#include <QStyle>
#include <QSystemTrayIcon>

namespace {

// Mouse messages of the notification callback.
constexpr intptr_t kMouseMove = 512, kLDown = 513, kLUp = 514, kLDbl = 515, kRDown = 516, kRUp = 517, kRDbl = 518,
                   kMDown = 519, kMUp = 520, kMDbl = 521;

QString cutHint(const QString& hint) {
    // Cuts to kMaxHint UTF-16 units. When the 63rd unit is the first half of a surrogate pair, the
    // cut falls at 62, so the tip never ends in a lone half.
    if (hint.size() <= TIconTaskBar::kMaxHint)
        return hint;
    int n = TIconTaskBar::kMaxHint;
    if (hint.at(n - 1).isHighSurrogate())
        --n;  // never half a character
    return hint.left(n);
}

}  // namespace

TIconTaskBar::TIconTaskBar(QObject* owner) : QObject(owner) {}

TIconTaskBar::~TIconTaskBar() = default;

void TIconTaskBar::Show() {
    // Without an owner, the window is parented to this component and is freed with it.
    QObject* owner = parent() ? parent() : this;
    // Each Show makes another window, and window_ points only at the latest one.
    auto* w = new TWinIconTaskBar(owner);
    w->OnClick = OnClick;
    w->OnDblClick = OnDblClick;
    w->OnMouseMove = OnMouseMove;
    w->OnMouseDown = OnMouseDown;
    w->OnMouseUp = OnMouseUp;
    w->OnEvent = OnEvent;
    window_ = w;
    // The icon is chosen once; later Shows reuse icon_.
    if (icon_.isNull()) {
        icon_ = QApplication::windowIcon();
        // The notification area shows nothing without an image: a generic one then.
        if (icon_.isNull() && qobject_cast<QApplication*>(QCoreApplication::instance()))
            icon_ = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    }
    w->AddIcon(icon_, Hint);  // a failed add still counts as shown
    Visible = true;
    if (OnShow)
        OnShow(this);
}

void TIconTaskBar::Close() {
    if (OnClose)
        OnClose(this);
    // window_ is a QPointer, so if the window was already destroyed with its owner, nothing is
    // removed.
    if (window_)
        window_->RemoveIcon();
    Visible = false;
}

TWinIconTaskBar::TWinIconTaskBar(QObject* owner) : QObject(owner) {}

// Hides the tray icon; the QSystemTrayIcon is a child of this object and is destroyed with it.
TWinIconTaskBar::~TWinIconTaskBar() {
    RemoveIcon();
}

bool TWinIconTaskBar::AddIcon(const QIcon& icon, const QString& hint) {
    tip_ = cutHint(hint);
    // Without a GUI application there is no desktop to ask.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    // The tray icon and its connection are made once per window; later calls only update the icon
    // and the tip.
    if (!tray_) {
        tray_ = new QSystemTrayIcon(this);
        // Each activation becomes the messages a shell click would send. A click gives
        // OnMouseDown(mbLeft) then OnClick; a context request gives right down then OnMouseUp; a
        // middle click gives down then OnClick; a double click gives only OnDblClick. Because
        // wParam is 0, the shift state from the tray is always empty.
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // The identifier (0) travels as wParam, as with the shell's callback.
            switch (reason) {
                case QSystemTrayIcon::Trigger:
                    WMIconNotify(0, kLDown);
                    WMIconNotify(0, kLUp);
                    break;
                case QSystemTrayIcon::DoubleClick:
                    WMIconNotify(0, kLDbl);
                    break;
                case QSystemTrayIcon::MiddleClick:
                    WMIconNotify(0, kMDown);
                    WMIconNotify(0, kMUp);
                    break;
                case QSystemTrayIcon::Context:
                    WMIconNotify(0, kRDown);
                    WMIconNotify(0, kRUp);
                    break;
                default:
                    break;
            }
        });
    }
    tray_->setIcon(icon);
    tray_->setToolTip(tip_);
    tray_->show();
    // The result is whether the tray icon actually became visible. tip_ is stored even when an
    // earlier check returns false.
    added_ = tray_->isVisible();
    return added_;
}

void TWinIconTaskBar::RemoveIcon() {
    if (tray_)
        tray_->hide();
    added_ = false;
}

void TWinIconTaskBar::WMIconNotify(uintptr_t wParam, intptr_t lParam) {
    if (OnEvent)
        OnEvent(this);
    TIconTaskBar::TShiftState shift = 0;
    // wParam is matched as a whole value, so 6 (two flags together) gives an empty shift state.
    switch (wParam) {  // one flag alone; combinations give the empty set
        case 2:
            shift = TIconTaskBar::ssRight;
            break;
        case 4:
            shift = TIconTaskBar::ssShift;
            break;
        case 8:
            shift = TIconTaskBar::ssCtrl;
            break;
        case 16:
            shift = TIconTaskBar::ssMiddle;
            break;
        default:
            break;
    }
    const int x = static_cast<int>(static_cast<uintptr_t>(lParam) & 0xFFFF);
    const int y = static_cast<int>((static_cast<uintptr_t>(lParam) >> 16) & 0xFFFF);
    // Left and middle releases both report OnClick and a right release reports OnMouseUp. All
    // three double clicks report OnDblClick, and any other code raises only OnEvent.
    switch (lParam) {
        case kMouseMove:
            if (OnMouseMove)
                OnMouseMove(this, shift, x, y);
            break;
        case kLDown:
            if (OnMouseDown)
                OnMouseDown(this, TIconTaskBar::mbLeft, shift, x, y);
            break;
        case kRDown:
            if (OnMouseDown)
                OnMouseDown(this, TIconTaskBar::mbRight, shift, x, y);
            break;
        case kMDown:
            if (OnMouseDown)
                OnMouseDown(this, TIconTaskBar::mbMiddle, shift, x, y);
            break;
        case kRUp:
            if (OnMouseUp)
                OnMouseUp(this, TIconTaskBar::mbRight, shift, x, y);
            break;
        case kLUp:
        case kMUp:
            if (OnClick)
                OnClick(this);
            break;
        case kLDbl:
        case kRDbl:
        case kMDbl:
            if (OnDblClick)
                OnDblClick(this);
            break;
        default:
            break;
    }
}
