// The engine's seam to the windows. The engine never calls a window: it pumps events, moves
// progress bars, asks questions and runs the main window's file search through this interface.
// The program installs its Qt implementation; command-line runs without windows use the
// headless one; tests use the recording one.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui_seam.h"

namespace engine {

// The progress bars the archive progress handler moves on every progress event.
enum class ProgressBar {
    BackupOverall,   // the backup progress window's ProgressBar1
    RestoreOverall,  // the restore progress window's ProgressBar1
    HiddenOverall,   // ProgressBar2 on the main window's hidden page TabSheet10
    HiddenGroup,     // ProgressBar1 on TabSheet10 (progress of the current item)
};

class EngineUi {
public:
    virtual ~EngineUi() = default;
    // Pumps pending window messages once (repaints, the Abort buttons).
    virtual void processEvents() = 0;
    virtual void setProgress(ProgressBar bar, int position) = 0;
    // Label46 on the hidden page TabSheet10: the name of the current item.
    virtual void setProgressLabel(const std::string& text) = 0;
    virtual plat::MsgResult messageBox(const std::string& text, const std::string& caption, plat::MsgButtons buttons,
                                       plat::MsgIcon icon) = 0;
    // Runs the main window's file search (FileSearch1) with `searchFile` as its mask text; the
    // folder of every match (with a trailing '\') reaches the engine through AddFoundFolder.
    virtual void runFileSearch(const std::string& searchFile) = 0;
    // False when nobody can answer a question (command-line runs without a window): prompts
    // that would repeat until answered give up instead.
    virtual bool interactive() const { return true; }
};

// The installed seam (a HeadlessEngineUi until one is set).
EngineUi& Ui();
// Installs a seam; null restores the headless one.
void SetUi(std::shared_ptr<EngineUi> ui);

// Without windows: message boxes and the pump go to the platform seam (plat::ui()), progress is
// dropped, the file search walks the folders itself.
class HeadlessEngineUi : public EngineUi {
public:
    void processEvents() override;
    void setProgress(ProgressBar, int) override {}
    void setProgressLabel(const std::string&) override {}
    plat::MsgResult messageBox(const std::string& text, const std::string& caption, plat::MsgButtons buttons,
                               plat::MsgIcon icon) override;
    void runFileSearch(const std::string& searchFile) override;
    bool interactive() const override { return false; }
};

// Records everything and answers message boxes from a script (tests).
class RecordingEngineUi : public EngineUi {
public:
    struct Box {
        std::string text, caption;
        plat::MsgButtons buttons;
        plat::MsgIcon icon;
    };
    std::vector<Box> boxes;
    std::deque<plat::MsgResult> answers;  // answered in order; then the default answer
    plat::MsgResult defaultAnswer = plat::MsgResult::Ok;
    int pumps = 0;
    std::map<ProgressBar, std::vector<int>> progress;  // every position set, per bar
    std::vector<std::string> labels;
    std::vector<std::string> searches;  // the mask texts of every file search
    // Called on each pump (e.g. to press Abort while the library works).
    std::function<void(int pumpNumber)> onPump;
    // Runs for each file search; by default the search walks the folders like the headless one.
    std::function<void(const std::string& searchFile)> onSearch;
    bool isInteractive = true;

    void processEvents() override;
    void setProgress(ProgressBar bar, int position) override { progress[bar].push_back(position); }
    void setProgressLabel(const std::string& text) override { labels.push_back(text); }
    plat::MsgResult messageBox(const std::string& text, const std::string& caption, plat::MsgButtons buttons,
                               plat::MsgIcon icon) override;
    void runFileSearch(const std::string& searchFile) override;
    bool interactive() const override { return isInteractive; }

    int lastProgress(ProgressBar bar) const;  // -1 when never set
};

// The search the headless seam runs: a file search (TFileSearch, no depth limit) with
// `searchFile` as its masks; each match passes the folder it was found in, with a trailing '\',
// to AddFoundFolder.
void SearchFoldersForEngine(const std::string& searchFile);

}  // namespace engine
