/*
 * Reads and writes host files for tests, and turns folders and registry keys into ordered maps of
 * text, so a whole state compares with one equality or one diff. Folder walks key entries by path
 * relative to the root with '/' separators. Registry dumps key entries by key path and by
 * "key|value". treeBelow snapshots a folder before and after a run, and treeChanges reports the
 * difference.
 */
#include "tests/support/host_state.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/strutil.h"

namespace ktest {

// A missing or unreadable file gives an empty string.
std::string readHostFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates an existing file, so the new content replaces it rather than overlaying it.
void writeHostFile(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

void writeFilesBelow(const std::filesystem::path& dir, const std::map<std::string, std::string>& files) {
    for (const auto& [rel, content] : files)
        writeHostFile(dir / rel, content);
}

// Only regular files are listed, so folders with no files leave no trace.
std::map<std::string, std::string> filesBelow(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(dir))
        return files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[std::filesystem::relative(e.path(), dir).generic_string()] = readHostFile(e.path());
    return files;
}

HostTree treeBelow(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& skip) {
    namespace fs = std::filesystem;
    HostTree tree;
    if (!fs::exists(dir))
        return tree;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        // A skip entry must equal the path exactly as the iterator spells it, that is dir joined
        // with the relative part. A matching entry is not recorded, and a matching folder's
        // contents are not visited.
        if (std::find(skip.begin(), skip.end(), p) != skip.end()) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string rel = fs::relative(p, dir).generic_string();
        // Links are tested first because is_directory and is_regular_file follow a link. A link is
        // recorded by its target text, and the iterator does not descend into a linked folder.
        if (it->is_symlink()) {
            tree[rel] = "link to " + fs::read_symlink(p).string();
        } else if (it->is_directory()) {
            tree[rel] = "folder";
        } else if (it->is_regular_file()) {
            // std::hash results need only be consistent within one execution, so trees compare
            // reliably only when made by the same process. Entries of other kinds, such as
            // sockets, are left out.
            const std::string content = readHostFile(p);
            tree[rel] =
                std::to_string(content.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(content));
        }
    }
    return tree;
}

// Walks after for additions and changes, then before for removals, so every '+' and '~' line
// precedes every '-' line, each group in path order. Example: before {a: folder} and after {a:
// folder, b: 3 bytes, hash 7} give "+ b (3 bytes, hash 7)\n".
std::string treeChanges(const HostTree& before, const HostTree& after) {
    std::string out;
    for (const auto& [path, what] : after) {
        const auto was = before.find(path);
        if (was == before.end())
            out += "+ " + path + " (" + what + ")\n";
        else if (was->second != what)
            out += "~ " + path + " (" + was->second + " -> " + what + ")\n";
    }
    for (const auto& [path, what] : before)
        if (!after.count(path))
            out += "- " + path + " (" + what + ")\n";
    return out;
}

// Names differing only in case collapse to one key, and the one later in map order wins: "A.txt"
// sorts before "a.txt", so the content of "a.txt" is kept.
std::map<std::string, std::string> lowerNames(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> out;
    for (const auto& [name, content] : files)
        out[plat::lowerAscii(name)] = content;
    return out;
}

// A key that does not open adds nothing, and values whose read fails are skipped. Each value
// becomes its type, text and dword, then the data bytes in decimal each followed by a comma, all
// joined by ':'. Subkeys are then walked depth first, each through a new Registry on the same
// root.
void dumpRegKey(plat::RegRoot root, const std::string& key, RegDump& out) {
    plat::Registry reg(root);
    if (!reg.openKeyReadOnly(key))
        return;
    out[key] = "<key>";
    for (const std::string& name : reg.valueNames()) {
        const auto v = reg.readValue(name);
        if (!v)
            continue;
        const uint32_t type = v->type == plat::REG_EXPAND_SZ ? plat::REG_SZ : v->type;
        std::string text = std::to_string(type) + ":" + v->text + ":" + std::to_string(v->dword) + ":";
        for (uint8_t b : v->data)
            text += std::to_string(b) + ",";
        out[key + "|" + name] = text;
    }
    for (const std::string& sub : reg.keyNames())
        dumpRegKey(root, key + "\\" + sub, out);
}

RegDump regDump(plat::RegRoot root, const std::string& key) {
    RegDump out;
    dumpRegKey(root, key, out);
    return out;
}

std::string regText(plat::RegRoot root, const std::string& key, const std::string& name) {
    plat::Registry reg(root);
    if (!reg.openKeyReadOnly(key))
        return "<no key>";
    return reg.readString(name).value_or("<no value>");
}

bool regValueExists(plat::RegRoot root, const std::string& key, const std::string& name) {
    plat::Registry reg(root);
    return reg.openKeyReadOnly(key) && reg.valueExists(name);
}

}  // namespace ktest
