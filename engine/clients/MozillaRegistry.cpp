/*
 * Reads and writes a binary profile registry: a 128-byte header giving the root's offset, then
 * 32-byte records for keys and entries, each linking by file offset to its first subkey, its first
 * entry (or, for an entry, its value) and its next sibling. ParseProfileRegistry follows these
 * links recursively through Reader into a RegNode tree, refusing the whole file on any
 * out-of-range offset, revisited record or excess. WriteProfileRegistry lays the tree out again in
 * one pass, each record followed by its name and value. The lookups match names without regard to
 * case, and ProfilesKey uses them to reach Common\Profiles.
 */
#include "engine/clients/MozillaRegistry.h"

#include <unordered_set>

#include "platform/strutil.h"

namespace engine::mozilla {

namespace {

constexpr uint32_t kMagic = 0x76644441;
constexpr size_t kHeaderSize = 128;
constexpr size_t kRecordSize = 32;
constexpr int kMaxDepth = 64;
// These caps bound the recursion and the size of the seen set, whatever the links in the file say.
constexpr size_t kMaxRecords = 200000;

// Little-endian: the bytes 01 02 00 00 read as 0x201 (513); callers make sure all four bytes lie
// inside the buffer.
uint32_t get32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

uint16_t get16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

void put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put16(std::string& b, size_t at, uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

struct Reader {
    const std::string& bytes;
    // Offsets of the records read so far; a second visit means a link loops back or two parents
    // share a record, and the parse fails.
    std::unordered_set<uint32_t> seen;
    // The bytes of names and values copied so far: each record's lie apart in a real file, so
    // more than the file holds means records share them, and the tree would outgrow the file.
    uint64_t copied = 0;

    // Written as a subtraction so that at + length cannot overflow: with 200 bytes, at 190 and
    // length 20 fails because 20 > 10.
    bool inside(uint64_t at, uint64_t length) const { return at <= bytes.size() && length <= bytes.size() - at; }
    bool copy(uint64_t length) {
        copied += length;
        return copied <= bytes.size();
    }

    // The record at `at` with its subtree; false when anything is out of place.
    bool read(uint32_t at, int depth, RegNode& node) {
        // Each record holds its own offset in its first field, so a link into the middle of other
        // data is refused.
        if (depth > kMaxDepth || at < kHeaderSize || !inside(at, kRecordSize) || seen.size() >= kMaxRecords ||
            !seen.insert(at).second || get32(bytes, at) != at)
            return false;
        const uint32_t name = get32(bytes, at + 4);
        const uint16_t nameLen = get16(bytes, at + 8);
        node.type = get16(bytes, at + 10);
        const uint32_t down = get32(bytes, at + 16);
        const uint32_t value = get32(bytes, at + 20);
        const uint32_t valueLen = get32(bytes, at + 24);
        if (!inside(name, nameLen) || !copy(nameLen))
            return false;
        node.name = bytes.substr(name, nameLen);
        // Names are stored with a terminating zero, which the tree drops and write adds back.
        if (!node.name.empty() && node.name.back() == '\0')
            node.name.pop_back();
        if (!node.isKey()) {
            if (!inside(value, valueLen) || !copy(valueLen))
                return false;
            node.value = bytes.substr(value, valueLen);
            return true;
        }
        // Subkeys hang from the down link and entries from the value link; each chain goes on
        // through the +12 field of the record just read, which read has already found inside the
        // file, and a zero link ends it.
        for (uint32_t k = down; k != 0;) {
            RegNode child;
            if (!read(k, depth + 1, child))
                return false;
            k = get32(bytes, k + 12);
            node.keys.push_back(std::move(child));
        }
        for (uint32_t e = value; e != 0;) {
            RegNode child;
            // An entry chain may hold only entries.
            if (!read(e, depth + 1, child) || child.isKey())
                return false;
            e = get32(bytes, e + 12);
            node.entries.push_back(std::move(child));
        }
        return true;
    }
};

// Appends the record of `node` with its name and value, then its entries and subkeys; returns
// its offset. `left` of the record is set by the caller.
uint32_t write(const RegNode& node, std::string& out) {
    // Example: the first record of a written file lands at 128 with its name at 160, so a key
    // named "a" (2 bytes with its zero) starts its first child at 162.
    const size_t at = out.size();
    out.append(kRecordSize, '\0');
    const std::string name = node.name + '\0';
    put32(out, at, static_cast<uint32_t>(at));
    put32(out, at + 4, static_cast<uint32_t>(out.size()));
    put16(out, at + 8, static_cast<uint16_t>(name.size()));
    put16(out, at + 10, node.type);
    out += name;
    if (!node.isKey()) {
        put32(out, at + 20, static_cast<uint32_t>(out.size()));
        put32(out, at + 24, static_cast<uint32_t>(node.value.size()));
        // The value length goes to both +24 and +28; read uses only +24.
        put32(out, at + 28, static_cast<uint32_t>(node.value.size()));
        out += node.value;
        return static_cast<uint32_t>(at);
    }
    // The first child's offset goes into the parent's link field, each later one into the +12
    // field of the child before it; the last keeps the zero it was appended with, which ends the
    // chain. An offset is never 0, since records start at 128 or later.
    auto chain = [&](const std::vector<RegNode>& children, size_t field) {
        size_t previous = 0;
        for (const RegNode& child : children) {
            const uint32_t c = write(child, out);
            put32(out, previous == 0 ? at + field : previous + 12, c);
            previous = c;
        }
    };
    // Entries are written before subkeys; each chain keeps the order of its vector, so a parse
    // gives the same order back.
    chain(node.entries, 20);
    chain(node.keys, 16);
    return static_cast<uint32_t>(at);
}

template <typename Node>
Node* find(std::vector<Node>& nodes, const std::string& name) {
    for (Node& n : nodes)
        if (plat::equalsNoCase(n.name, name))
            return &n;
    return nullptr;
}

}  // namespace

RegNode* RegNode::key(const std::string& keyName) {
    return find(keys, keyName);
}

const RegNode* RegNode::key(const std::string& keyName) const {
    for (const RegNode& n : keys)
        if (plat::equalsNoCase(n.name, keyName))
            return &n;
    return nullptr;
}

const RegNode* RegNode::entry(const std::string& entryName) const {
    for (const RegNode& n : entries)
        if (plat::equalsNoCase(n.name, entryName))
            return &n;
    return nullptr;
}

std::string RegNode::text(const std::string& entryName) const {
    const RegNode* e = entry(entryName);
    if (!e)
        return {};
    // The value up to its first zero; a missing entry gives an empty text and a value without a
    // zero is returned whole.
    const size_t zero = e->value.find('\0');
    return zero == std::string::npos ? e->value : e->value.substr(0, zero);
}

void RegNode::setText(const std::string& entryName, const std::string& text) {
    RegNode* e = find(entries, entryName);
    if (!e) {
        // A missing entry is created with this type; an existing one keeps its type and only gets
        // the new text, zero-terminated.
        entries.push_back(RegNode{entryName, 0x11, {}, {}, {}});
        e = &entries.back();
    }
    e->value = text + '\0';
}

std::optional<RegNode> ParseProfileRegistry(const std::string& bytes) {
    if (bytes.size() < kHeaderSize || get32(bytes, 0) != kMagic || get16(bytes, 4) != 1)
        return std::nullopt;
    // The copied count starts at 0 for each parse.
    Reader reader{bytes, {}};
    RegNode root;
    if (!reader.read(get32(bytes, 12), 0, root) || !root.isKey())
        return std::nullopt;
    return root;
}

std::string WriteProfileRegistry(const RegNode& root) {
    std::string out(kHeaderSize, '\0');
    put32(out, 0, kMagic);
    put16(out, 4, 1);
    put16(out, 6, 2);
    const uint32_t rootAt = write(root, out);
    // The end of the file goes into the header only once the whole tree is written.
    put32(out, 8, static_cast<uint32_t>(out.size()));
    put32(out, 12, rootAt);
    return out;
}

// Walks Common, then Profiles below the root, case-insensitively; a missing one gives null when
// create is false, else it is appended as a new key.
RegNode* ProfilesKey(RegNode& root, bool create) {
    RegNode* node = &root;
    for (const char* part : {"Common", "Profiles"}) {
        RegNode* next = node->key(part);
        if (!next) {
            if (!create)
                return nullptr;
            node->keys.push_back(RegNode{part, 1, {}, {}, {}});
            next = &node->keys.back();
        }
        node = next;
    }
    return node;
}

}  // namespace engine::mozilla
