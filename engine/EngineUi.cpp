/*
 * Holds the one installed engine seam and implements the headless and recording seams. Ui()
 * returns whatever SetUi last installed, starting from a headless seam made on first use. The
 * headless seam forwards pumps and message boxes to the platform seam and runs the folder search
 * itself, while the recording seam logs each call and answers boxes from its script.
 */
#include "engine/EngineUi.h"

#include "components/FileFind.h"
#include "engine/ArchiveQueue.h"

namespace engine {

namespace {
std::shared_ptr<EngineUi>& installed() {
    // A function-local static, so the default seam exists before any caller of Ui() can run.
    static std::shared_ptr<EngineUi> ui = std::make_shared<HeadlessEngineUi>();
    return ui;
}

}  // namespace

EngineUi& Ui() {
    return *installed();
}

void SetUi(std::shared_ptr<EngineUi> ui) {
    // Null falls back to a fresh headless seam, so Ui() never dereferences an empty pointer.
    installed() = ui ? std::move(ui) : std::make_shared<HeadlessEngineUi>();
}

void SearchFoldersForEngine(const std::string& searchFile) {
    TFileSearch search;
    search.SearchFile = searchFile;
    // Only the match's full path reaches AddFoundFolder; the search record is ignored.
    search.OnFileFind = [](const std::string& fullpath, const TSearchRec&) { AddFoundFolder(fullpath); };
    search.Execute();
}

void HeadlessEngineUi::processEvents() {
    plat::ui().processEvents();
}

plat::MsgResult HeadlessEngineUi::messageBox(const std::string& text, const std::string& caption,
                                             plat::MsgButtons buttons, plat::MsgIcon icon) {
    return plat::ui().messageBox(text, caption, buttons, icon);
}

void HeadlessEngineUi::runFileSearch(const std::string& searchFile) {
    SearchFoldersForEngine(searchFile);
}

void RecordingEngineUi::processEvents() {
    ++pumps;
    if (onPump)
        onPump(pumps);
}

plat::MsgResult RecordingEngineUi::messageBox(const std::string& text, const std::string& caption,
                                              plat::MsgButtons buttons, plat::MsgIcon icon) {
    boxes.push_back({text, caption, buttons, icon});
    // Each box is recorded first; once the scripted answers run out, every further box gets
    // defaultAnswer.
    if (answers.empty())
        return defaultAnswer;
    plat::MsgResult r = answers.front();
    answers.pop_front();
    return r;
}

void RecordingEngineUi::runFileSearch(const std::string& searchFile) {
    searches.push_back(searchFile);
    // A set onSearch replaces the real folder walk entirely.
    if (onSearch)
        onSearch(searchFile);
    else
        SearchFoldersForEngine(searchFile);
}

int RecordingEngineUi::lastProgress(ProgressBar bar) const {
    auto it = progress.find(bar);
    // Returns -1 both for a bar never set and for an empty position list.
    return it == progress.end() || it->second.empty() ? -1 : it->second.back();
}

}  // namespace engine
