/*
 * Starts the program: RunProgram picks the offscreen platform when no display is set, creates the
 * application object and hands the arguments to RunApplication. RunApplication creates the
 * windows, runs the command line or the event loop, and then destroys the windows whichever way
 * the run went. AppControl, reached through App(), carries the flags both steps read. Headless
 * chooses the seams and the no-display message, ShowMainForm and Terminated decide whether the
 * loop runs, and LoopRunning tells Terminate whether there is a loop to quit.
 */
#include "app/ProgramStart.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/ClientCheck.h"
#include "app/CommandLine.h"
#include "app/QtUi.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/Unit4.h"
#include "app/Unit5.h"
#include "app/WebLinks.h"
#include "app/passwordform.h"
#include "components/gui/FitText.h"
#include "components/gui/ItemText.h"
#include "engine/EngineState.h"

TForm11* Form11 = nullptr;

namespace {
std::vector<QWidget*> g_windows;
}

AppControl& App() {
    static AppControl app;
    return app;
}

void AppControl::Terminate() {
    Terminated = true;
    // Outside the loop only the flag is set, and RunApplication checks it before it would enter
    // the loop.
    if (LoopRunning)
        QCoreApplication::quit();
}

void AppControl::MainFormClosed() {
    Terminate();
}

void AppControl::Reset() {
    *this = AppControl();
}

TForm11::TForm11(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form11"));
}

const std::vector<QWidget*>& ApplicationWindows() {
    return g_windows;
}

bool CreateApplicationWindows() {
    InstallQtSeams(App().Headless);
    g_windows.clear();

    Form1 = new TForm1;
    g_windows.push_back(Form1);
    // Form1 learns the list while it holds only Form1 itself, before FormCreate runs; the full
    // list follows once every window exists.
    Form1->SetLanguageWindows(g_windows);
    Form1->FormCreate();

    Form2 = new TForm2(Form1);
    g_windows.push_back(Form2);
    Form3 = new TForm3(Form1);
    g_windows.push_back(Form3);
    Form4 = new TForm4(Form1);
    g_windows.push_back(Form4);
    passwordform1 = new Tpasswordform1(Form1);
    g_windows.push_back(passwordform1);
    // Form5 is reached only through SetCloseProgramsWindow and this list, with no global of its
    // own.
    auto* form5 = new TForm5(Form1);
    form5->setObjectName(QStringLiteral("Form5"));
    SetCloseProgramsWindow(form5);
    g_windows.push_back(form5);
    Form11 = new TForm11;
    g_windows.push_back(Form11);

    // From now on the language loader reaches every window created at start.
    Form1->SetLanguageWindows(g_windows);
    for (QWidget* window : g_windows) {
        FitText::FitCaptions(window);
        ItemText::ShowWholeTexts(window);
    }
    return Form1->StartupSucceeded;
}

void DestroyApplicationWindows() {
    // This is cleared first, so nothing reaches Form5 through it while windows are deleted.
    // Reverse order deletes the windows parented to Form1 before Form1 itself; deleting Form1
    // first would delete them as its children and leave their list entries dangling.
    SetCloseProgramsWindow(nullptr);
    for (auto it = g_windows.rbegin(); it != g_windows.rend(); ++it)
        delete *it;
    g_windows.clear();
    Form11 = nullptr;
    passwordform1 = nullptr;
    Form4 = nullptr;
    Form3 = nullptr;
    Form2 = nullptr;
    Form1 = nullptr;
    UninstallQtSeams();
}

void NameApplication() {
    QApplication::setQuitOnLastWindowClosed(false);
    // No display name: Qt would append it to every window's title ("About... — Kestrune").
    QApplication::setApplicationName(QString::fromStdString(App().Title));
}

int RunApplication(const QStringList& args) {
    NameApplication();

    const bool started = CreateApplicationWindows();
    // ShowMainForm is cleared before ProcessCommandLine, so after it the loop runs only if the
    // command line set it again.
    if (started && !args.isEmpty()) {
        App().ShowMainForm = false;
        std::vector<std::string> a;
        for (const QString& s : args)
            a.push_back(s.toStdString());
        ProcessCommandLine(*Form1, a);
    }

    // Without the archive library nothing ran: no run may end as if it had succeeded.
    int code = started ? App().ExitCode : cmdline::ExitStartupFailed;
    if (!App().Terminated && App().ShowMainForm && App().Headless) {
        std::fputs("Kestrune: no display to show the window on. Without one, run a command: "
                   "kestrune /b /c:<clients> /p:<folder> backs up, kestrune /r /f:<backup> /p:<folder> restores.\n",
                   stderr);
        code = 1;
    } else if (!App().Terminated && App().ShowMainForm) {
        Form1->show();
        App().LoopRunning = true;
        // The loop's result replaces the command-line exit code.
        code = QApplication::exec();
        App().LoopRunning = false;
    }
    // A run that shows no window, or that was told to end, ends here without the loop.
    DestroyApplicationWindows();
    return code;
}

namespace {
bool envSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}
}  // namespace

int RunProgram(int argc, char** argv) {
    if (!envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY") && !envSet("QT_QPA_PLATFORM")) {
        // This is set before QApplication is built, since the platform is chosen when the
        // application object is created.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        App().Headless = true;
    }
    QApplication app(argc, argv);
    engine::StopJobsOnTerminationSignals();
    // On a platform nobody can see a question would wait for ever: answer as without a display.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        App().Headless = true;
    DetachedDesktopLinks links;
    QStringList args = QApplication::arguments();
    if (!args.isEmpty())
        args.removeFirst();
    return RunApplication(args);
}
