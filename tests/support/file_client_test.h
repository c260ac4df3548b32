// Helpers for the tests of the client modules: check-list rows and the archive's entry names,
// with the host files and registry readers of host_state.h. Header-only: only the engine suite
// includes it.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/ArchiveQueue.h"
#include "engine/Catalogue.h"
#include "engine/Dispatch.h"
#include "platform/registry.h"
#include "platform/strutil.h"
#include "tests/support/host_state.h"
#include "tests/support/oe_engine.h"

namespace ktest {

inline engine::TSelectedArray rows(const std::vector<std::pair<std::string, bool>>& list) {
    engine::TSelectedArray out;
    for (const auto& [name, ticked] : list)
        out.push_back({ticked, name});
    return out;
}

// The client's item rows with the given ones ticked.
inline engine::TSelectedArray itemRows(engine::TClientCode code, std::initializer_list<int> ticked) {
    engine::TSelectedArray out;
    for (const std::string& name : engine::ClientItems(code))
        out.push_back({false, name});
    for (int k : ticked)
        out[static_cast<size_t>(k)].Checked = true;
    return out;
}

inline engine::TSelectedArray allItemRows(engine::TClientCode code) {
    engine::TSelectedArray out;
    for (const std::string& name : engine::ClientItems(code))
        out.push_back({true, name});
    return out;
}

// The dispatch routines, with the row counts of the arrays.
inline bool runBackup(const std::string& archive, engine::TClientCode code, const engine::TSelectedArray& ids,
                      const engine::TSelectedArray& items) {
    return engine::BackupEmailClient(archive, code, ids, items, static_cast<int>(ids.size()),
                                     static_cast<int>(items.size()));
}
inline bool runRestore(const std::string& archive, engine::TClientCode code, const engine::TSelectedArray& ids,
                       const engine::TSelectedArray& items) {
    return engine::RestoreEmailClient(archive, code, ids, items, static_cast<int>(ids.size()),
                                      static_cast<int>(items.size()));
}
inline bool runRestoreTo(const std::string& archive, const std::string& target, engine::TClientCode code,
                         const engine::TSelectedArray& ids, const engine::TSelectedArray& items) {
    return engine::RestoreToCustomPath(archive, target, code, ids, items, static_cast<int>(ids.size()),
                                       static_cast<int>(items.size()));
}

// Entry names of the listing the engine holds (the last ListArchive), with how often each is stored.
inline std::map<std::string, int> listedEntries() {
    std::map<std::string, int> names;
    for (int i = 1; i <= engine::Queue().ListingCount; ++i)
        names[engine::Queue().ListingNames[static_cast<size_t>(i)]]++;
    return names;
}

inline std::set<std::string> listedNames() {
    std::set<std::string> out;
    for (const auto& [name, count] : listedEntries())
        out.insert(name);
    return out;
}

// The same of an archive, listed first.
inline std::map<std::string, int> archiveEntries(const std::string& archive) {
    EXPECT_TRUE(engine::ListArchive(archive).ok());
    return listedEntries();
}

inline std::set<std::string> archiveNameSet(const std::string& archive) {
    EXPECT_TRUE(engine::ListArchive(archive).ok());
    return listedNames();
}

// The entry name of a file stored by its path relative to a folder ('/' becomes '\').
inline std::string entryName(std::string rel) {
    std::replace(rel.begin(), rel.end(), '/', '\\');
    return rel;
}

// Whether a key named without its leading backslash holds the value.
inline bool hasValue(plat::RegRoot root, const std::string& key, const std::string& name) {
    return regValueExists(root, "\\" + key, name);
}

// The text of a .reg file of the given sections.
inline std::string regFile(const std::vector<std::string>& sections) {
    std::string s = "REGEDIT4\r\n";
    for (const std::string& sec : sections)
        s += "\r\n" + sec + "\r\n";
    return s;
}

// Presses Abort (AbortRequested) as soon as the library works on an extraction whose first
// queued entry begins with `prefix` (without regard to case).
inline void stopWhenExtracting(engine::RecordingEngineUi& ui, const std::string& prefix) {
    ui.onPump = [prefix](int) {
        const engine::ArchiveQueueState& q = engine::Queue();
        if (q.QueueCount > 0 && q.QueueFiles.size() > 1 && plat::startsWithNoCase(q.QueueFiles[1], prefix))
            engine::Engine().AbortRequested = 1;
    };
}

// Rewrites entries of a ZIP archive on the host (stored name with '/' -> new content), keeping
// the others, with the zip tool: a backup file someone changed.
inline void rewriteZipEntries(const std::filesystem::path& zipFile,
                              const std::vector<std::pair<std::string, std::string>>& changed) {
    const std::filesystem::path dir = makeTempDir("rezip");
    EXPECT_EQ(std::system(("cd '" + dir.string() + "' && unzip -q '" + zipFile.string() + "'").c_str()), 0);
    for (const auto& [name, content] : changed)
        writeHostFile(dir / name, content);
    std::filesystem::remove(zipFile);
    EXPECT_EQ(std::system(("cd '" + dir.string() + "' && zip -q -r -X '" + zipFile.string() + "' .").c_str()), 0);
    std::filesystem::remove_all(dir);
}

// One byte of `text` replaced: the first occurrence of `from` becomes `to`.
inline std::string withChange(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace ktest
