// The windows' titles as the X server holds them: on xcb Qt would append the application's
// display name to each title; the program's own naming must leave them exactly as designed.
#include <QApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <map>
#include <string>

#include "app/ProgramStart.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/Unit4.h"
#include "app/Unit5.h"
#include "app/passwordform.h"
#include "platform/xwindows.h"
#include "tests/app/ui_test_support.h"
#include "tests/support/xvfb_server.h"

namespace {

// This test's application runs on the X server; the environment is put back afterwards.
struct XcbApplication {
    std::string oldPlatform;
    bool hadPlatform = false;
    XcbApplication() {
        if (const char* p = std::getenv("QT_QPA_PLATFORM")) {
            hadPlatform = true;
            oldPlatform = p;
        }
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QT_QPA_PLATFORM must be set before the application is constructed, because Qt picks its
        // platform plugin at that moment.
        wtest::app();
    }
    // The application is deleted before the variable is restored, so the xcb connection is closed
    // while the environment still names xcb.
    ~XcbApplication() {
        delete qApp;
        if (hadPlatform)
            ::setenv("QT_QPA_PLATFORM", oldPlatform.c_str(), 1);
        else
            ::unsetenv("QT_QPA_PLATFORM");
    }
};

}  // namespace

TEST(WindowTitlesX11, EveryWindowReadsExactlyItsOwnTitle) {
    if (!ktest::XvfbServer::installed())
        GTEST_SKIP() << "Xvfb is not installed";
    // Qt allows one application per process, and an existing one keeps its platform, so xcb cannot
    // be switched on here.
    if (QApplication::instance())
        GTEST_SKIP() << "needs its own process (an application already runs)";
    ktest::XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    XcbApplication xcb;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    NameApplication();
    {
        wtest::WindowsOnPrefix w;
        w.Show();
        Form4->show();
        passwordform1->show();
        // Form5 is found by its object name among the application's windows.
        QWidget* form5 = nullptr;
        for (QWidget* window : ApplicationWindows())
            if (window->objectName() == QStringLiteral("Form5"))
                form5 = window;
        ASSERT_NE(form5, nullptr);
        // The progress windows run their job when shown: their native windows are enough.
        const std::map<QWidget*, std::string> expected = {{Form1, "Kestrune"},         {Form2, "Backing Up"},
                                                          {Form3, "Restoring"},        {Form4, "About..."},
                                                          {passwordform1, "Password"}, {form5, "Active windows..."}};
        // winId() creates the native X window without showing it, so Form2, Form3 and Form5 get a
        // title on the server without starting their job.
        for (const auto& [window, title] : expected)
            (void)window->winId();

        std::map<uint32_t, std::string> titles;
        QElapsedTimer t;
        t.start();
        // Each call rebuilds the map from a fresh server listing; titles[] inserts an empty string
        // for a handle not yet listed, so a missing window counts as not matching.
        auto allThere = [&] {
            titles.clear();
            if (auto windows = plat::listXWindows(server.display()))
                for (const plat::WindowEntry& e : *windows)
                    titles[e.handle] = e.title;
            for (const auto& [window, title] : expected)
                if (titles[static_cast<uint32_t>(window->winId())] != title)
                    return false;
            return true;
        };
        // Polls for up to 10 s, processing events in 50 ms slices so Qt can send pending title
        // changes to the server.
        while (!allThere() && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // titles still holds the last listing, so a failure shows what the server actually had.
        for (const auto& [window, title] : expected)
            EXPECT_EQ(titles[static_cast<uint32_t>(window->winId())], title) << window->objectName().toStdString();
        passwordform1->hide();
        Form4->hide();
    }
}
