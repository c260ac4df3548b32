// The profile list of Netscape 6/7 and Mozilla, "registry.dat": a tree of keys and entries in
// the client's binary registry form (a 128-byte header, then 32-byte records with their names
// and values). Read whole, changed as a tree and written back, so that a restore can add its
// profiles to the list the client already keeps.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace engine::mozilla {

struct RegNode {
    std::string name;
    uint16_t type = 1;             // 1 a key; entries carry 0x10 (0x11 a string)
    std::string value;             // an entry's data as stored (a string with its zero byte)
    std::vector<RegNode> keys;     // subkeys, in file order
    std::vector<RegNode> entries;  // entries, in file order

    bool isKey() const { return (type & 0x10) == 0; }
    // The subkey or entry of that name (compared without regard to case); null when missing.
    RegNode* key(const std::string& keyName);
    const RegNode* key(const std::string& keyName) const;
    const RegNode* entry(const std::string& entryName) const;
    // A string entry's text without its zero byte; empty when missing.
    std::string text(const std::string& entryName) const;
    // Sets a string entry (added when missing).
    void setText(const std::string& entryName, const std::string& text);
};

// The tree of a profile list file; nullopt when the bytes are no such file or a record lies
// outside them, repeats or nests too deep.
std::optional<RegNode> ParseProfileRegistry(const std::string& bytes);

// The file of a tree: each record followed by its name and its value.
std::string WriteProfileRegistry(const RegNode& root);

// The profiles key, "Common/Profiles"; null when missing. `create` adds the missing keys.
RegNode* ProfilesKey(RegNode& root, bool create);

}  // namespace engine::mozilla
