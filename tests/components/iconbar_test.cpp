/*
 * Tests drive the icon taskbar component by calling its message window's notification handler
 * directly and checking which assigned callbacks fire, with which button, shift state and
 * position. They then check what Show copies into a freshly made message window: the handlers, the
 * hint cut to at most 63 UTF-16 units without splitting a surrogate pair, and the application
 * icon. Each Show makes a new window parented to the bar's owner, and Close acts only on the
 * latest one. The last test starts Xvfb, a QApplication on the xcb platform and a small tray
 * manager speaking the X11 system tray protocol, then counts the icon windows that dock and
 * survive.
 */
#include "components/gui/IconTBar.h"

#include "tests/components/qt_app.h"
#include "tests/support/xvfb_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using T = TIconTaskBar;
using Trace = std::vector<std::string>;

using comptest::app;

// Any button that is neither mbLeft nor mbRight is written as "middle", which keeps the trace
// strings short enough to compare as whole words.
std::string button(T::TMouseButton b) {
    return b == T::mbLeft ? "left" : b == T::mbRight ? "right" : "middle";
}

// Assigns every mouse event of `bar`, recording "name(args)" into `trace`.
void recordAll(T& bar, Trace& trace) {
    // Each lambda writes into the caller's trace, so the trace must outlive every notification
    // sent to the bar; in each test both live in the same scope.
    bar.OnEvent = [&](QObject*) { trace.push_back("event"); };
    bar.OnClick = [&](QObject*) { trace.push_back("click"); };
    bar.OnDblClick = [&](QObject*) { trace.push_back("dblclick"); };
    bar.OnMouseDown = [&](QObject*, T::TMouseButton b, T::TShiftState s, int x, int y) {
        // A left press with no shift at x 513 and y 0 is recorded as "down left 0 513,0", the
        // exact form the case table below compares against.
        trace.push_back("down " + button(b) + " " + std::to_string(s) + " " + std::to_string(x) + "," +
                        std::to_string(y));
    };
    bar.OnMouseUp = [&](QObject*, T::TMouseButton b, T::TShiftState s, int x, int y) {
        trace.push_back("up " + button(b) + " " + std::to_string(s) + " " + std::to_string(x) + "," +
                        std::to_string(y));
    };
    bar.OnMouseMove = [&](QObject*, T::TShiftState s, int x, int y) {
        trace.push_back("move " + std::to_string(s) + " " + std::to_string(x) + "," + std::to_string(y));
    };
}

// In every case OnEvent fires first and at most one more callback follows; x carries the lParam
// itself and y is 0, as "move 0 512,0" shows for 512.
TEST(IconTaskBar, NotificationsBecomeEvents) {
    app();
    T bar;
    Trace trace;
    recordAll(bar, trace);
    // Show must come before the notifications, because the handlers are copied into the message
    // window at Show and a bar never shown has no window to call.
    bar.Show();
    struct Case {
        intptr_t lParam;
        Trace events;
    };
    // Release notifications differ by button: 514 and 520 give "click", while 517 gives "up right"
    // and no click; 515, 518 and 521 all give "dblclick".
    const Case cases[] = {
        {512, {"event", "move 0 512,0"}},
        {513, {"event", "down left 0 513,0"}},
        {514, {"event", "click"}},
        {515, {"event", "dblclick"}},
        {516, {"event", "down right 0 516,0"}},
        {517, {"event", "up right 0 517,0"}},
        {518, {"event", "dblclick"}},
        {519, {"event", "down middle 0 519,0"}},
        {520, {"event", "click"}},
        {521, {"event", "dblclick"}},
        {0x00020201, {"event"}},  // an unknown message: only OnEvent
        {1024, {"event"}},
    };
    for (const auto& c : cases) {
        // The trace is cleared per case so each expectation sees only the callbacks of that one
        // notification.
        trace.clear();
        // A wParam of 0 carries no flags, which is why every shift state in the table is 0.
        bar.Window()->WMIconNotify(0, c.lParam);
        EXPECT_EQ(trace, c.events) << c.lParam;
    }
    bar.Close();
}

// Only a wParam holding exactly one recognised flag gives a shift state; 6 is 2 plus 4 and 18 is
// 16 plus 2, and each gives 0 although its parts alone give ssRight, ssShift or ssMiddle.
TEST(IconTaskBar, ShiftComesFromSingleFlagsOfWParam) {
    app();
    T bar;
    // 99 is a value no case expects, so a passing case also proves the handler ran and overwrote
    // it.
    T::TShiftState got = 99;
    bar.OnMouseDown = [&](QObject*, T::TMouseButton, T::TShiftState s, int, int) { got = s; };
    bar.Show();
    struct Case {
        uintptr_t wParam;
        T::TShiftState shift;
    };
    const Case cases[] = {{2, T::ssRight}, {4, T::ssShift}, {8, T::ssCtrl}, {16, T::ssMiddle},
                          {6, 0},          {0, 0},          {1, 0},         {18, 0}};
    for (const auto& c : cases) {
        // lParam 513 is the notification that reaches OnMouseDown, as in the table of the previous
        // test.
        bar.Window()->WMIconNotify(c.wParam, 513);
        EXPECT_EQ(got, c.shift) << c.wParam;
    }
    bar.Close();
}

TEST(IconTaskBar, RightReleaseIsNoClick) {
    app();
    T bar;
    int clicks = 0, ups = 0;
    bar.OnClick = [&](QObject*) { ++clicks; };
    bar.Show();
    // Only OnClick is assigned when the first window is made, and a right release (517) must not
    // count as a click.
    bar.Window()->WMIconNotify(0, 517);
    EXPECT_EQ(clicks, 0);
    bar.OnMouseUp = [&](QObject* sender, T::TMouseButton b, T::TShiftState, int, int) {
        EXPECT_EQ(b, T::mbRight);
        EXPECT_EQ(sender, bar.Window());  // the message window is the sender
        ++ups;
    };
    // The second Show makes a new window holding both OnClick and the new OnMouseUp, so the
    // release is now seen as an up but still not as a click.
    bar.Show();  // events are copied into the window at Show
    bar.Window()->WMIconNotify(0, 517);
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(clicks, 0);
    bar.Close();
}

TEST(IconTaskBar, EventsAssignedAfterShowWaitForTheNextShow) {
    app();
    T bar;
    bar.Show();
    int clicks = 0;
    bar.OnClick = [&](QObject*) { ++clicks; };
    // The window from the earlier Show was made before OnClick was assigned, so this release
    // reaches no click handler.
    bar.Window()->WMIconNotify(0, 514);
    EXPECT_EQ(clicks, 0);
    bar.Show();
    bar.Window()->WMIconNotify(0, 514);
    EXPECT_EQ(clicks, 1);
    bar.Close();
}

TEST(IconTaskBar, ShowAndCloseWithoutANotificationArea) {
    app();
    // The owner lives on the stack and keeps the message windows after the bar is deleted; the bar
    // itself is made on the heap so the test can delete it first.
    QObject owner;
    auto* bar = new T(&owner);
    bar->Hint = "Brisquel";
    Trace trace;
    bar->OnShow = [&](QObject* sender) {
        EXPECT_EQ(sender, bar);
        trace.push_back(bar->Visible ? "show visible" : "show hidden");
    };
    bar->OnClose = [&](QObject*) { trace.push_back(bar->Visible ? "close visible" : "close hidden"); };
    EXPECT_FALSE(bar->Visible);
    bar->Close();  // before any Show: no window to name, nothing breaks
    // A Close before any Show leaves Window() null: the window is made only by Show.
    EXPECT_EQ(bar->Window(), nullptr);
    bar->Show();
    ASSERT_NE(bar->Window(), nullptr);
    EXPECT_EQ(bar->Window()->parent(), &owner);
    EXPECT_EQ(bar->Window()->Tip(), "Brisquel");
    // Without a notification area the icon cannot be added; with one, IconAdded depends on the
    // tray and is not checked here.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_FALSE(bar->Window()->IconAdded());
    }
    TWinIconTaskBar* first = bar->Window();
    bar->Show();
    EXPECT_NE(bar->Window(), first);  // a new message window per Show; the old one stays
    EXPECT_EQ(first->parent(), &owner);
    bar->Close();
    EXPECT_FALSE(bar->Visible);
    EXPECT_NE(bar->Window(), nullptr);  // the window stays after Close
    // The trace shows the order of state and callback: Show sets Visible before OnShow runs, while
    // OnClose runs before Visible is cleared, and a Close before any Show still calls OnClose.
    EXPECT_EQ(trace, (Trace{"close hidden", "show visible", "show visible", "close visible"}));
    delete bar;  // the windows belong to the owner
    // The two children are the message windows made by the two Shows; deleting the bar does not
    // remove them.
    EXPECT_EQ(owner.children().size(), 2);
}

TEST(IconTaskBar, HintReachesTheTipUpTo63Characters) {
    app();
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");  // one character, two UTF-16 units
    struct Case {
        QString hint;
        QString tip;
    };
    // Lengths count UTF-16 units: 62 'h' plus the clef is 64 units, so the clef is dropped whole
    // and the tip holds 62; with 61 'h' the total is 63 and all of it fits.
    const Case cases[] = {
        {"", ""},
        {QString(63, 'h'), QString(63, 'h')},
        {QString(64, 'h'), QString(63, 'h')},
        {QString(200, 'h'), QString(63, 'h')},
        {QString(62, 'h') + clef, QString(62, 'h')},  // never half a character
        {QString(61, 'h') + clef, QString(61, 'h') + clef},
    };
    for (const auto& c : cases) {
        T bar;
        bar.Hint = c.hint;
        bar.Show();
        // The hint length streamed on failure identifies the case in UTF-16 units.
        EXPECT_EQ(bar.Window()->Tip(), c.tip) << c.hint.size();
        EXPECT_EQ(bar.Hint, c.hint);  // the property keeps the whole text
        bar.Close();
    }
}

TEST(IconTaskBar, TakesTheApplicationIcon) {
    app();
    {
        T bar;
        bar.Show();
        EXPECT_FALSE(bar.Icon().isNull());  // a generic image when the application has none
        bar.Close();
    }
    QPixmap red(16, 16);
    red.fill(Qt::red);
    // The window icon is application-wide, so it is reset at the end of the test and later tests
    // start without this red image.
    QApplication::setWindowIcon(QIcon(red));
    T bar;
    bar.Show();
    // Pixel (3,3) lies inside the 16x16 image filled red, so a red colour there shows the bar took
    // the application's icon.
    EXPECT_EQ(bar.Icon().pixmap(16, 16).toImage().pixelColor(3, 3), QColor(Qt::red));
    bar.Close();
    QApplication::setWindowIcon(QIcon());
}

// ---- A real notification area on Xvfb ----

// A minimal tray manager: owns the tray selection and records dock requests.
class TrayManager {
public:
    // Connects to the display named by DISPLAY, makes a 1x1 window on the first screen's root,
    // takes the screen-0 tray selection and announces itself with a MANAGER message on the root
    // window.
    TrayManager() {
        c_ = xcb_connect(nullptr, nullptr);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        win_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, screen_->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen_->root_visual, 0, nullptr);
        selection_ = atom("_NET_SYSTEM_TRAY_S0");
        opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
        // The selection is owned before the announcement goes out, because a client that sees
        // MANAGER looks up the selection owner to find the tray.
        xcb_set_selection_owner(c_, win_, selection_, XCB_CURRENT_TIME);
        // Announce the new manager, as tray managers do.
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = screen_->root;
        ev.type = atom("MANAGER");
        // The data words follow the tray protocol's MANAGER layout: a timestamp, the selection
        // atom and the window that now owns it.
        ev.data.data32[0] = XCB_CURRENT_TIME;
        ev.data.data32[1] = selection_;
        ev.data.data32[2] = win_;
        // Sent to the root with the StructureNotify mask, the message reaches every client
        // listening for structure changes there, which is how tray clients watch for a new
        // manager.
        xcb_send_event(c_, 0, screen_->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&ev));
        // Nothing else flushes the connection until docked() is called, so without this flush the
        // selection and the announcement might never reach the server.
        xcb_flush(c_);
    }
    ~TrayManager() { xcb_disconnect(c_); }

    // Icon windows that asked to dock so far (a program may dock a new window for an icon).
    const std::vector<uint32_t>& docked() {
        // Drains the event queue without blocking; client messages of the tray opcode type whose
        // second word is 0 are dock requests, and their third word is the icon window.
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            // Masking with 0x7F clears the bit X sets on events delivered through SendEvent, so
            // client messages sent by other programs match as well.
            if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->type == opcode_ && m->data.data32[1] == 0) {
                    // Embed it: into our window, shown.
                    const uint32_t icon = m->data.data32[2];
                    // The icon is reparented into the manager's window and mapped, as an embedding
                    // tray would do, so the client sees itself docked.
                    xcb_reparent_window(c_, icon, win_, 0, 0);
                    xcb_map_window(c_, icon);
                    xcb_flush(c_);
                    docked_.push_back(icon);
                }
            }
            // xcb returns each event in malloc'd memory, so every event is freed, whatever its
            // type.
            std::free(e);
        }
        return docked_;
    }

    // Docked icon windows that still exist.
    int liveIcons() {
        // Calling docked() first means every count also handles new dock requests; ids stay in the
        // list after their windows are gone, so only windows that still exist are counted.
        int n = 0;
        for (auto w : docked())
            if (windowExists(w))
                ++n;
        return n;
    }

    // A GetWindowAttributes round trip gives a reply only for a window that exists; for a missing
    // one the reply is null and the error is set, and both are freed either way.
    bool windowExists(uint32_t w) {
        xcb_generic_error_t* err = nullptr;
        auto* r = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), &err);
        bool exists = r != nullptr;
        std::free(r);
        std::free(err);
        return exists;
    }

private:
    // Interns the atom with only_if_exists set to 0, so a missing atom is created; with no reply
    // the result is XCB_ATOM_NONE.
    xcb_atom_t atom(const char* name) {
        auto* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
    xcb_connection_t* c_;
    xcb_screen_t* screen_;
    xcb_window_t win_;
    xcb_atom_t selection_, opcode_;
    std::vector<uint32_t> docked_;
};

// Runs Qt events in slices of at most 20 ms until done() holds or 10 s pass, and tests done() once
// more so a condition that turns true at the deadline still counts.
template <typename F>
bool pumpUntil(F done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Runs events for a fixed time whatever happens, so a test can confirm a state still holds
// afterwards.
void pumpFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(IconTaskBarX11, IconsDockInARealNotificationArea) {
    if (!ktest::XvfbServer::installed())
        GTEST_SKIP() << "Xvfb is not installed";
    // The application must be created on the xcb platform with this test's environment; a
    // QApplication that already exists would keep its own platform.
    if (QApplication::instance())
        GTEST_SKIP() << "needs its own process (an application already runs)";
    ktest::XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    // This test's application runs on the X server; it ends before the server does, and the
    // environment is put back, so that later tests in the same process get their own.
    struct XcbApp {
        std::string oldPlatform, oldBus;
        bool hadPlatform = false;
        XcbApp() {
            if (const char* p = std::getenv("QT_QPA_PLATFORM")) {
                hadPlatform = true;
                oldPlatform = p;
            }
            if (const char* b = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
                oldBus = b;
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);  // the X11 tray, no bus
            app();
        }
        ~XcbApp() {
            // Deleting qApp leaves QApplication::instance() null again before the environment is
            // put back.
            delete qApp;
            // Whether QT_QPA_PLATFORM was set is tracked apart from its text, so a prior empty
            // value is set back as empty; for the bus address an empty old value is treated as
            // unset.
            if (hadPlatform)
                ::setenv("QT_QPA_PLATFORM", oldPlatform.c_str(), 1);
            else
                ::unsetenv("QT_QPA_PLATFORM");
            if (oldBus.empty())
                ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            else
                ::setenv("DBUS_SESSION_BUS_ADDRESS", oldBus.c_str(), 1);
        }
    } xcbApp;
    // Confirms that the environment change reached the application before any tray behaviour is
    // tested.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");

    {
        T bar;  // no notification area yet: shown as a state only
        bar.Show();
        // With no tray manager yet, Show still marks the bar visible, but no icon is added.
        EXPECT_FALSE(bar.Window()->IconAdded());
        EXPECT_TRUE(bar.Visible);
        bar.Close();
    }

    TrayManager tray;
    // Qt reports a tray only after it sees the new selection owner, so events are pumped until it
    // does.
    ASSERT_TRUE(pumpUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    T bar;
    // Seventy characters also prove the 63-unit cut on a real tray icon's tooltip.
    bar.Hint = QString(70, 'k');
    bar.Show();
    ASSERT_TRUE(bar.Window()->IconAdded());
    EXPECT_EQ(bar.Window()->TrayIcon()->toolTip(), QString(63, 'k'));
    // Dock requests are handled only while liveIcons polls, and pumpUntil calls it on every round.
    ASSERT_TRUE(pumpUntil([&] { return tray.liveIcons() == 1; }));
    TWinIconTaskBar* first = bar.Window();

    bar.Show();  // a second icon beside the first
    ASSERT_TRUE(pumpUntil([&] { return tray.liveIcons() == 2; }));

    bar.Close();  // removes the latest icon only
    EXPECT_FALSE(bar.Window()->IconAdded());
    // The icon of the window made by the first Show stays added after Close.
    EXPECT_TRUE(first->IconAdded());
    EXPECT_TRUE(pumpUntil([&] { return tray.liveIcons() == 1; }));
    // It stays so.
    pumpFor(1500);
    EXPECT_EQ(tray.liveIcons(), 1);
}

}  // namespace
