// The Qt side of the seams: message boxes and dialogs of the platform seam, and the engine's
// seam (event pump, progress bars and label of the windows, the main window's file search).
#pragma once
#include <string>

#include "engine/EngineUi.h"
#include "platform/ui_seam.h"

class QtUi : public plat::UiSeam {
public:
    plat::MsgResult messageBox(const std::string& text, const std::string& caption, plat::MsgButtons buttons,
                               plat::MsgIcon icon) override;
    std::string saveFileDialog(const std::string& title, const std::string& initialPath,
                               const std::string& filter) override;
    std::string folderDialog(const std::string& title, const std::string& initialPath) override;
    void processEvents() override;
    double now() override;
};

// Moves the bars of Form2, Form3 and the main window's hidden page; questions go to plat::ui(),
// so scripted platform seams answer them in tests.
class QtEngineUi : public engine::EngineUi {
public:
    void processEvents() override;
    void setProgress(engine::ProgressBar bar, int position) override;
    void setProgressLabel(const std::string& text) override;
    plat::MsgResult messageBox(const std::string& text, const std::string& caption, plat::MsgButtons buttons,
                               plat::MsgIcon icon) override;
    void runFileSearch(const std::string& searchFile) override;
};

// Installs QtEngineUi always and QtUi unless a seam other than the headless one is installed
// already (a test's scripted seam stays) or the program runs without a display.
void InstallQtSeams(bool headless = false);
void UninstallQtSeams();
