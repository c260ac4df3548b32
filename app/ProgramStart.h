// The program start: the application object's settings, the windows in their fixed order, the
// hand-over to the command line and the event loop.
#pragma once
#include <QStringList>
#include <QWidget>
#include <string>
#include <vector>

// What the class library's application object tracked: whether the main window is shown by the
// loop, and whether the program was told to end. A Terminate before the loop runs only sets the
// flag (RunApplication reads it and never enters the loop).
struct AppControl {
    std::string Title = "Kestrune";
    std::string HelpFile = "Kestrune Help.chm";
    bool ShowMainForm = true;
    bool Terminated = false;
    bool LoopRunning = false;
    bool Headless = false;  // no display, or one nobody sees (offscreen, minimal): messages go to
                            // stderr and no window can be shown
    int ExitCode = 0;       // status of a command-line run that ends without the loop

    void Terminate();       // ends the loop when it runs
    void MainFormClosed();  // closing the main window ends the program
    void Reset();           // back to the start values (tests)
};
AppControl& App();

// An empty spare window, created last.
class TForm11 : public QWidget {
public:
    explicit TForm11(QWidget* parent = nullptr);
};
extern TForm11* Form11;

// The windows of the program in creation order (the language loader's order).
const std::vector<QWidget*>& ApplicationWindows();

// Installs the Qt seams, then creates Form1, Form2, Form3, Form4, passwordform1, Form5, Form11
// in this order. Returns Form1's StartupSucceeded.
bool CreateApplicationWindows();
// Deletes the windows (reverse order) and clears the list and the global pointers.
void DestroyApplicationWindows();

// Steps after the application object exists: windows, command line, event loop. args without
// the program name. Returns the exit code.
int RunApplication(const QStringList& args);
// The application's name and quit rule, as RunApplication sets them.
void NameApplication();

// The whole program: the application object, then RunApplication. Without a display (neither
// DISPLAY nor WAYLAND_DISPLAY, and no platform chosen) it runs on the offscreen platform with the
// headless message seam, so command-line modes work; a run that would show the window ends with
// a message instead.
int RunProgram(int argc, char** argv);
