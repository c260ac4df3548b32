#include "engine/EngineUi.h"

#include "engine/ArchiveQueue.h"
#include "platform/paths.h"
#include "platform/strutil.h"

namespace engine {

namespace {
std::shared_ptr<EngineUi>& installed()
{
    static std::shared_ptr<EngineUi> ui = std::make_shared<HeadlessEngineUi>();
    return ui;
}

void searchFolder(const std::string& folder, const std::vector<std::string>& masks, int depth)
{
    if (depth > 64)   // a safety net against links that loop
        return;
    const std::string base = folder + "\\";
    for (const plat::FindEntry& e : plat::findFiles(base + "*.*")) {
        if (e.name == "." || e.name == "..")
            continue;
        for (const std::string& m : masks) {
            if (plat::matchesMask(e.name, m)) {
                AddFoundFolder(base);
                break;
            }
        }
        if (e.isDirectory)
            searchFolder(base + e.name, masks, depth + 1);
    }
}
} // namespace

EngineUi& Ui() { return *installed(); }

void SetUi(std::shared_ptr<EngineUi> ui)
{
    installed() = ui ? std::move(ui) : std::make_shared<HeadlessEngineUi>();
}

void SearchFoldersForEngine(const std::string& searchFile)
{
    size_t slash = searchFile.rfind('\\');
    if (slash == std::string::npos)
        return;
    std::string folder = searchFile.substr(0, slash);
    std::vector<std::string> masks;
    for (const std::string& m : plat::split(searchFile.substr(slash + 1), ';'))
        if (!plat::trim(m).empty())
            masks.push_back(plat::trim(m));
    if (folder.empty() || masks.empty() || !plat::directoryExists(folder))
        return;
    searchFolder(folder, masks, 0);
}

void HeadlessEngineUi::processEvents() { plat::ui().processEvents(); }

plat::MsgResult HeadlessEngineUi::messageBox(const std::string& text, const std::string& caption,
                                             plat::MsgButtons buttons, plat::MsgIcon icon)
{
    return plat::ui().messageBox(text, caption, buttons, icon);
}

void HeadlessEngineUi::runFileSearch(const std::string& searchFile) { SearchFoldersForEngine(searchFile); }

void RecordingEngineUi::processEvents()
{
    ++pumps;
    if (onPump)
        onPump(pumps);
}

plat::MsgResult RecordingEngineUi::messageBox(const std::string& text, const std::string& caption,
                                              plat::MsgButtons buttons, plat::MsgIcon icon)
{
    boxes.push_back({text, caption, buttons, icon});
    if (answers.empty())
        return defaultAnswer;
    plat::MsgResult r = answers.front();
    answers.pop_front();
    return r;
}

void RecordingEngineUi::runFileSearch(const std::string& searchFile)
{
    searches.push_back(searchFile);
    if (onSearch)
        onSearch(searchFile);
    else
        SearchFoldersForEngine(searchFile);
}

int RecordingEngineUi::lastProgress(ProgressBar bar) const
{
    auto it = progress.find(bar);
    return it == progress.end() || it->second.empty() ? -1 : it->second.back();
}

} // namespace engine
