// Helpers for the tests of the file-based client modules (favourites, Pegasus Mail, Eudora,
// The Bat!): check-list rows, the archive's entry names, the files below a folder and the
// registry values below a key. Header-only: only the engine suite includes it.
#pragma once
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/ArchiveQueue.h"
#include "engine/Catalogue.h"
#include "platform/registry.h"
#include "tests/support/oe_engine.h"

namespace ktest {

inline engine::TSelectedArray rows(const std::vector<std::pair<std::string, bool>>& list) {
    engine::TSelectedArray out;
    for (const auto& [name, ticked] : list) out.push_back({ticked, name});
    return out;
}

// The client's item rows with the given ones ticked.
inline engine::TSelectedArray itemRows(engine::TClientCode code, std::initializer_list<int> ticked) {
    engine::TSelectedArray out;
    for (const std::string& name : engine::ClientItems(code)) out.push_back({false, name});
    for (int k : ticked) out[static_cast<size_t>(k)].Checked = true;
    return out;
}

inline engine::TSelectedArray allItemRows(engine::TClientCode code) {
    engine::TSelectedArray out;
    for (const std::string& name : engine::ClientItems(code)) out.push_back({true, name});
    return out;
}

// Entry names of the archive, with how often each is stored.
inline std::map<std::string, int> archiveEntries(const std::string& archive) {
    engine::ListArchive(archive);
    std::map<std::string, int> names;
    for (int i = 1; i <= engine::Queue().ListingCount; ++i) names[engine::Queue().ListingNames[static_cast<size_t>(i)]]++;
    return names;
}

inline std::set<std::string> archiveNameSet(const std::string& archive) {
    std::set<std::string> out;
    for (const auto& [name, count] : archiveEntries(archive)) out.insert(name);
    return out;
}

// Relative paths ('/') and contents of every file below a host folder.
inline std::map<std::string, std::string> filesBelow(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(dir)) return files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[std::filesystem::relative(e.path(), dir).generic_string()] = readHostFile(e.path());
    return files;
}

// Every key and value below a key, as comparable text.
using RegDump = std::map<std::string, std::string>;
inline void dumpRegKey(plat::RegRoot root, const std::string& key, RegDump& out) {
    plat::Registry reg(root);
    if (!reg.openKeyReadOnly(key)) return;
    out[key] = "<key>";
    for (const std::string& name : reg.valueNames()) {
        const auto v = reg.readValue(name);
        if (!v) continue;
        const uint32_t type = v->type == plat::REG_EXPAND_SZ ? plat::REG_SZ : v->type;
        std::string text = std::to_string(type) + ":" + v->text + ":" + std::to_string(v->dword) + ":";
        for (uint8_t b : v->data) text += std::to_string(b) + ",";
        out[key + "|" + name] = text;
    }
    for (const std::string& sub : reg.keyNames()) dumpRegKey(root, key + "\\" + sub, out);
}
inline RegDump regDump(plat::RegRoot root, const std::string& key) {
    RegDump out;
    dumpRegKey(root, key, out);
    return out;
}

inline std::string regText(plat::RegRoot root, const std::string& key, const std::string& name) {
    plat::Registry reg(root);
    if (!reg.openKeyReadOnly(key)) return "<no key>";
    return reg.readString(name).value_or("<no value>");
}

} // namespace ktest
