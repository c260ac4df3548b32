// Shared pieces of the window tests: the application object, a scripted platform seam that
// answers message boxes and dialogs, and a fixture prefix with the windows of the program.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/JobWindow.h"
#include "app/ProgramStart.h"
#include "app/Unit1.h"
#include "engine/ArchiveQueue.h"
#include "engine/EngineState.h"
#include "platform/ui_seam.h"
#include "tests/support/fixture_prefix.h"

// Readable failure messages for Qt values.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QColor& c, std::ostream* os) {
    *os << c.name().toStdString();
}

namespace wtest {

inline QApplication& app() {
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "app_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

// Records every message box and answers from a script; dialogs answer from their own queues.
class ScriptedUi : public plat::UiSeam {
public:
    struct Box {
        std::string text, caption;
        plat::MsgButtons buttons;
        plat::MsgIcon icon;
    };
    std::vector<Box> boxes;
    std::deque<plat::MsgResult> answers;
    std::deque<std::string> saveAnswers;  // "" = cancel
    std::deque<std::string> folderAnswers;
    std::vector<std::string> saveStarts, folderStarts;

    plat::MsgResult messageBox(const std::string& text, const std::string& caption, plat::MsgButtons buttons,
                               plat::MsgIcon icon) override {
        boxes.push_back({text, caption, buttons, icon});
        if (answers.empty())
            return buttons == plat::MsgButtons::Yes || buttons == plat::MsgButtons::YesNo ||
                           buttons == plat::MsgButtons::YesNoCancel
                       ? plat::MsgResult::Yes
                       : plat::MsgResult::Ok;
        plat::MsgResult r = answers.front();
        answers.pop_front();
        return r;
    }
    std::string saveFileDialog(const std::string&, const std::string& initialPath, const std::string&) override {
        saveStarts.push_back(initialPath);
        if (saveAnswers.empty())
            return {};
        std::string r = saveAnswers.front();
        saveAnswers.pop_front();
        return r;
    }
    std::string folderDialog(const std::string&, const std::string& initialPath) override {
        folderStarts.push_back(initialPath);
        if (folderAnswers.empty())
            return {};
        std::string r = folderAnswers.front();
        folderAnswers.pop_front();
        return r;
    }
    void processEvents() override { QCoreApplication::processEvents(); }
    double now() override { return plat::HeadlessUi().now(); }

    std::vector<std::string> texts() const {
        std::vector<std::string> t;
        for (const Box& b : boxes)
            t.push_back(b.text);
        return t;
    }
};

// A fresh prefix, a scripted seam and, on demand, the program's windows created as the program
// start creates them (with the real archive library of the build).
class WindowsOnPrefix {
public:
    explicit WindowsOnPrefix(bool create = true) {
        app();
        App().Reset();
        engine::ResetEngineState();
        engine::ResetArchiveQueue();
        SetMsgLoaded(false);
        ui = std::make_shared<ScriptedUi>();
        plat::setUi(ui);
        TForm1::LibraryPath = std::string(KESTRUNE_BIN_DIR) + "/libsqx.so";
        if (create)
            Create();
    }
    ~WindowsOnPrefix() {
        DestroyApplicationWindows();
        plat::setUi(nullptr);
        TForm1::LibraryPath.clear();
        engine::ResetEngineState();
        engine::ResetArchiveQueue();
        App().Reset();
    }
    bool Create() { return CreateApplicationWindows(); }
    // Shows the main window as the event loop would (FormShow runs).
    void Show() {
        Form1->show();
        QCoreApplication::processEvents();
    }

    ktest::FixturePrefix prefix;
    std::shared_ptr<ScriptedUi> ui;
};

// Runs `body` from the event loop once it is running (for code that opens a modal window).
inline void later(std::function<void()> body) {
    QTimer::singleShot(0, qApp, std::move(body));
}

// Processes events until `done` or the time is up.
inline bool waitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Shows a progress window modally; `whenDone` sees it with its outcome once its job has
// returned, then Close is pressed.
inline void runJob(TJobWindow* window, const std::function<void()>& whenDone = {}) {
    auto c = QObject::connect(window, &TJobWindow::jobFinished, [=] {
        if (whenDone)
            whenDone();
        later([=] {
            if (window->isVisible())
                window->Button1->click();
        });
    });
    window->ShowModal();
    QObject::disconnect(c);
}

inline std::filesystem::path screenshotDir() {
    std::filesystem::path d = std::filesystem::path(KESTRUNE_BIN_DIR).parent_path() / "screenshots";
    std::filesystem::create_directories(d);
    return d;
}

}  // namespace wtest
