// The hive in memory: Wine's hive text parsed into keys (a tree of names over the file's key
// sections, each parsed on first use) and values (found through a name index per section),
// changed in place and written back with every line it did not change kept as read.
// Uses the text codec (hive_text.h) and the string helpers; never touches a file.
#include "platform/hive.h"

#include "platform/hive_text.h"
#include "platform/strutil.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <unordered_set>
#include <utility>

namespace plat {

using namespace hive_text;

namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('\\', i);
        if (j == std::string_view::npos)
            j = path.size();
        if (j > i)
            parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}
// FILETIME now (100 ns ticks since 1601).
uint64_t fileTimeNow() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return static_cast<uint64_t>(ns / 100) + 116444736000000000ULL;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The parsed hive

namespace {

struct Span {
    size_t off = 0;
    size_t len = 0;
};

// A value keeps its lines alone: its data are read from them when asked for, so that a value is
// never held both as text and as data. Lines we wrote are kept together in the hive's `lines`
// (no allocation per value), long ones on their own.
struct Item {
    enum Kind : uint8_t { Value, Option, Other, Blank, Gone };  // Gone: a deleted value, written as nothing
    Kind kind = Other;
    bool owned = false;       // the lines are ours: `big`, or `span` in the hive's `lines`;
                              // else `span` in the source
    bool badKeyLine = false;  // a key line that did not parse: what follows belongs nowhere
    uint32_t type = 0;        // Value: its type
    Span span;
    std::string name;  // Value: its name
    std::unique_ptr<std::string> big;
};

// The value items of a section by name, without regard to (ASCII) case: open addressing over
// the items' own names, so that a value costs a few bytes here and no copy of its name.
class NameIndex {
public:
    // The item named `name` (any case), or SIZE_MAX.
    size_t find(std::string_view name, const std::vector<Item>& items) const {
        if (slots_.empty())
            return SIZE_MAX;
        for (size_t k = hashName(name) & mask();; k = (k + 1) & mask()) {
            const uint32_t at = slots_[k];
            if (at == kEmpty)
                return SIZE_MAX;
            if (at != kGone && equalsNoCase(items[at].name, name))
                return at;
        }
    }
    // Makes `name` stand for `item`; false when it stood for another item before.
    bool set(std::string_view name, size_t item, const std::vector<Item>& items) {
        if ((used_ + 1) * 4 > slots_.size() * 3)
            grow(items);
        size_t free = SIZE_MAX;
        for (size_t k = hashName(name) & mask();; k = (k + 1) & mask()) {
            const uint32_t at = slots_[k];
            if (at == kGone) {
                if (free == SIZE_MAX)
                    free = k;
                continue;
            }
            if (at == kEmpty) {
                if (free == SIZE_MAX) {
                    free = k;
                    ++used_;
                }
                slots_[free] = static_cast<uint32_t>(item);
                return true;
            }
            if (equalsNoCase(items[at].name, name)) {
                slots_[k] = static_cast<uint32_t>(item);
                return false;
            }
        }
    }
    // Drops `name` (before its item loses the name).
    void erase(std::string_view name, const std::vector<Item>& items) {
        if (slots_.empty())
            return;
        for (size_t k = hashName(name) & mask();; k = (k + 1) & mask()) {
            const uint32_t at = slots_[k];
            if (at == kEmpty)
                return;
            if (at != kGone && equalsNoCase(items[at].name, name)) {
                slots_[k] = kGone;
                return;
            }
        }
    }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX, kGone = UINT32_MAX - 1;
    std::vector<uint32_t> slots_;
    size_t used_ = 0;  // slots not empty (names and gaps)

    size_t mask() const { return slots_.size() - 1; }
    static size_t hashName(std::string_view name) {
        uint64_t h = 1469598103934665603ULL;
        for (char c : name)
            h = (h ^ static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c)) * 1099511628211ULL;
        return static_cast<size_t>(h ^ (h >> 29));
    }
    void grow(const std::vector<Item>& items) {
        std::vector<uint32_t> old = std::move(slots_);
        size_t live = 0;
        for (uint32_t at : old)
            live += at < kGone;
        size_t n = 16;
        while (n * 3 < (live + 1) * 8)
            n *= 2;  // at most about a third full after growing
        slots_.assign(n, kEmpty);
        used_ = 0;
        for (uint32_t at : old) {
            if (at >= kGone)
                continue;
            size_t k = hashName(items[at].name) & mask();
            while (slots_[k] != kEmpty)
                k = (k + 1) & mask();
            slots_[k] = at;
            ++used_;
        }
    }
};

// What a section holds once parsed: its lines as items, and once changed its key line.
struct SectionBody {
    // When changed: the key line up to ']' (where it stands in the source, or ours in the hive's
    // `lines`) and the rest of it.
    Span head;
    std::string tail;
    uint64_t time = 0;  // ownTime: the stamp of its "#time=" line
    std::vector<Item> items;
    // The values by name in any case (the last item of each name), the "#time=" options and the
    // first broken key line, so that a change to one value of a key costs the same however many
    // values it holds. Built on first use; kept up to date by every change.
    NameIndex index;
    std::vector<size_t> timeItems;
    size_t firstBad = SIZE_MAX;
    uint32_t broken = 0;  // lines kept without being understood (counted up to 2^32-1)
    bool headOwned = false;
    bool ownTime = false;  // a section we made: its "#time=" line is written from `time`
    bool indexed = false;
    bool duplicates = false;  // some name stands twice: deletions look at every item
};

// One key section: its key line and the lines up to the next key line. Sections are parsed
// on first use (a hive of many keys costs little for the keys never looked into); a section that
// was never changed is written back as its source text.
struct Section {
    Span span;             // the whole section in the source
    size_t headLen = 0;    // key line up to and including ']'
    size_t lineLen = 0;    // the whole key line with its '\n'
    bool parsed = false;   // `body` is there
    bool changed = false;  // written from head/tail/items
    bool deleted = false;
    std::unique_ptr<SectionBody> body;
};

struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return compareNoCase(a, b) < 0; }
};

// The sections of one key: nearly always one, held without a block of its own.
class SectionRefs {
public:
    using const_reverse_iterator = std::reverse_iterator<Section* const*>;
    Section* const* begin() const { return many_ ? many_->data() : &one_; }
    Section* const* end() const { return many_ ? many_->data() + many_->size() : &one_ + (one_ ? 1 : 0); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    size_t size() const { return static_cast<size_t>(end() - begin()); }
    bool empty() const { return begin() == end(); }
    Section* front() const { return *begin(); }
    Section* back() const { return *(end() - 1); }
    void push_back(Section* s) {
        if (!one_ && !many_) {
            one_ = s;
            return;
        }
        if (!many_)
            many_ = std::make_unique<std::vector<Section*>>(1, one_);
        many_->push_back(s);
    }

private:
    Section* one_ = nullptr;
    std::unique_ptr<std::vector<Section*>> many_;
};

struct Node {
    std::map<std::string, std::unique_ptr<Node>, NameLess> children;  // keyed by spelling
    SectionRefs sections;
};
}  // namespace

struct Hive::Impl {
    std::string source;      // the text read, ending with '\n'
    size_t preambleLen = 0;  // lines before the first key line
    bool hasHeader = false;
    size_t preambleBroken = 0;
    std::string relativeTo;
    std::vector<std::unique_ptr<Section>> sections;
    Node root;
    std::string lines;       // the short lines of the items we wrote, one after the other
    size_t linesUnused = 0;  // bytes of `lines` that no item uses any more

    static constexpr size_t kBigLines = 4096;  // longer lines are kept on their own

    std::string_view src(Span s) const { return std::string_view(source).substr(s.off, s.len); }
    std::string_view itemText(const Item& it) const {
        if (!it.owned)
            return src(it.span);
        if (it.big)
            return *it.big;
        return std::string_view(lines).substr(it.span.off, it.span.len);
    }

    // Gives the item our own lines `text` (empty for a deleted value). Views of item texts taken
    // before may no longer be valid.
    void setText(Item& it, std::string text) {
        if (it.owned && !it.big && it.span.len == text.size() && !text.empty()) {
            lines.replace(it.span.off, text.size(), text);  // same length (a new time): in place
            return;
        }
        if (it.owned && !it.big)
            linesUnused += it.span.len;
        it.owned = true;
        it.big.reset();
        it.span = Span{};
        compactLines();  // before the new lines go in: `it` may not be in a section yet
        if (text.size() > kBigLines) {
            it.big = std::make_unique<std::string>(std::move(text));
        } else if (!text.empty()) {
            it.span = Span{lines.size(), text.size()};
            lines += text;
        }
    }

    // Copies the lines still in use into a new `lines` once most of it is unused.
    void compactLines() {
        if (linesUnused < (size_t(1) << 20) || linesUnused < lines.size() / 2)
            return;
        std::string kept;
        kept.reserve(lines.size() - std::min(linesUnused, lines.size()));
        auto keep = [&](Span& span) {
            const size_t off = kept.size();
            kept.append(lines, span.off, span.len);
            span.off = off;
        };
        for (const auto& sec : sections) {
            if (!sec->body)
                continue;
            if (sec->body->headOwned)
                keep(sec->body->head);
            for (Item& it : sec->body->items)
                if (it.owned && !it.big && it.span.len)
                    keep(it.span);
        }
        lines = std::move(kept);
        linesUnused = 0;
    }

    Node* find(std::string_view path) const {
        const Node* n = &root;
        for (std::string_view part : splitPath(path)) {
            auto it = n->children.find(part);
            if (it == n->children.end())
                return nullptr;
            n = it->second.get();
        }
        return const_cast<Node*>(n);
    }

    Node* make(std::string_view path) {
        Node* n = &root;
        for (std::string_view part : splitPath(path)) {
            auto it = n->children.find(part);
            if (it == n->children.end())
                it = n->children.emplace(std::string(part), std::make_unique<Node>()).first;
            n = it->second.get();
        }
        return n;
    }

    // The path of `path` with the spelling of the existing keys.
    std::string spelledPath(std::string_view path) const {
        std::string p;
        const Node* n = &root;
        for (std::string_view part : splitPath(path)) {
            auto it = n->children.find(part);
            if (it == n->children.end())
                return {};
            n = it->second.get();
            if (!p.empty())
                p += '\\';
            p += it->first;
        }
        return p;
    }

    static std::string joinParts(const std::vector<std::string_view>& parts) {
        std::string p;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i)
                p += '\\';
            p += parts[i];
        }
        return p;
    }

    void ensureParsed(Section& sec) const;
    void parseAll() const {
        for (const auto& sec : sections)
            ensureParsed(*sec);
    }

    // Makes the section writable from its parts.
    void own(Section& sec) const {
        ensureParsed(sec);
        if (sec.changed)
            return;
        std::string_view whole = src(sec.span);
        sec.body->head = Span{sec.span.off, sec.headLen};
        sec.body->headOwned = false;
        sec.body->tail = std::string(whole.substr(sec.headLen, sec.lineLen - sec.headLen));
        sec.changed = true;
    }

    void touch(Section& sec) {
        own(sec);
        uint64_t ft = fileTimeNow();
        // The time after the key name is renewed only where it is a plain number.
        if (sec.body->tail.find_first_not_of(" \t\r\n0123456789") == std::string::npos)
            sec.body->tail = " " + std::to_string((ft - 116444736000000000ULL) / 10000000ULL) + "\n";
        ensureIndexed(sec);
        for (size_t i : sec.body->timeItems)
            setText(sec.body->items[i], "#time=" + hexNumber(ft) + "\n");
        if (sec.body->ownTime)
            sec.body->time = ft;
    }

    void ensureIndexed(Section& sec) const {
        ensureParsed(sec);
        if (sec.body->indexed)
            return;
        sec.body->indexed = true;
        for (size_t i = 0; i < sec.body->items.size(); ++i) {
            const Item& it = sec.body->items[i];
            if (it.kind == Item::Value) {
                if (!sec.body->index.set(it.name, i, sec.body->items))
                    sec.body->duplicates = true;
            } else if (it.kind == Item::Option && itemText(it).substr(0, 6) == "#time=") {
                sec.body->timeItems.push_back(i);
            } else if (it.badKeyLine && sec.body->firstBad == SIZE_MAX) {
                sec.body->firstBad = i;
            }
        }
    }

    // The last value item named `name` (in any case) in `sec`, or nullptr.
    Item* findValue(Section& sec, std::string_view name) const {
        ensureIndexed(sec);
        const size_t at = sec.body->index.find(name, sec.body->items);
        return at == SIZE_MAX ? nullptr : &sec.body->items[at];
    }

    Section* newSection(Node* node, std::string_view path) {
        auto sec = std::make_unique<Section>();
        sec->parsed = true;
        sec->changed = true;
        sec->body = std::make_unique<SectionBody>();
        Section* raw = sec.get();
        sections.push_back(std::move(sec));  // in place before its lines go in (see compactLines)
        node->sections.push_back(raw);
        std::string head = "\n[";  // escaped straight from UTF-8: a long name is not copied over
        appendWineEscapedFrom(head, Utf8Units{spelledPath(path)}, "[]");
        head += ']';
        compactLines();
        raw->body->head = Span{lines.size(), head.size()};
        raw->body->headOwned = true;
        lines += head;
        raw->body->ownTime = true;  // the "#time=" line comes first, as Wine writes it
        touch(*raw);
        return raw;
    }

    // New values go after the last line of the key's own, before trailing blank lines and
    // before a broken key line (whatever follows that would not be read as this key's).
    void insertValue(Section& sec, Item item) const {
        ensureIndexed(sec);
        size_t at = std::min(sec.body->firstBad, sec.body->items.size());
        while (at > 0 && sec.body->items[at - 1].kind == Item::Blank)
            --at;
        // Only blank lines, options and lines that belong to no key follow `at`: no value moves.
        const std::string name = item.name;
        sec.body->items.insert(sec.body->items.begin() + static_cast<long>(at), std::move(item));
        sec.body->index.set(name, at, sec.body->items);
        for (size_t& i : sec.body->timeItems)
            if (i >= at)
                ++i;
        if (sec.body->firstBad != SIZE_MAX)
            ++sec.body->firstBad;
    }

    static void markDeleted(Node* n) {
        for (Section* s : n->sections)
            s->deleted = true;
        for (auto& [name, child] : n->children)
            markDeleted(child.get());
    }

    // The data of a value item, read again from its lines.
    bool itemData(const Item& it, std::vector<uint8_t>& data) const;
    // The text of a string value item as decodeRegString() gives it, without its bytes.
    std::string itemString(const Item& it) const;
    // Sets a value whose lines `textFor(name as spelled)` gives; `holds(data)`: whether an
    // existing value's data are the same.
    bool set(std::string_view path, std::string_view name, uint32_t type,
             const std::function<std::string(const std::string&)>& textFor,
             const std::function<bool(const std::vector<uint8_t>&)>& holds);

    void load(std::string text);
    // Parses the lines of [from, to) into `items`; `orphan` when they follow no usable key line.
    size_t parseLines(size_t from, size_t to, bool orphan, std::vector<Item>& items) const;
};

namespace {

// The next line of `text` from `pos`: raw (with '\n') and content (without line end).
bool nextLine(std::string_view text, size_t& pos, size_t end, std::string_view& raw, std::string_view& content) {
    if (pos >= end)
        return false;
    const void* nl = std::memchr(text.data() + pos, '\n', end - pos);
    size_t stop = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1 : end;
    raw = text.substr(pos, stop - pos);
    content = raw;
    if (!content.empty() && content.back() == '\n')
        content.remove_suffix(1);
    if (!content.empty() && content.back() == '\r')
        content.remove_suffix(1);
    pos = stop;
    return true;
}

}  // namespace

namespace {

// A key path up to its closing ']', as UTF-8; plain ASCII paths skip the UTF-16 round trip.
bool unescapeKeyPath(std::string_view line, size_t& pos, std::string& out) {
    size_t p = pos;
    out.clear();
    while (p < line.size() && line[p] != ']') {
        char c = line[p];
        if (static_cast<unsigned char>(c) >= 0x80)
            break;
        if (c == '\\') {
            if (p + 1 >= line.size())
                break;
            char e = line[p + 1];
            if (e != '\\' && e != '[' && e != ']' && e != '"')
                break;
            out += e;
            p += 2;
            continue;
        }
        out += c;
        ++p;
    }
    if (p < line.size() && line[p] == ']') {
        pos = p + 1;
        return true;
    }
    size_t q = pos;
    auto path16 = unescapeWineString(line, q, ']');
    if (!path16)
        return false;
    out = utf16ToUtf8(*path16);
    pos = q;
    return true;
}

}  // namespace

size_t Hive::Impl::parseLines(size_t from, size_t to, bool orphan, std::vector<Item>& items) const {
    std::string_view text(source);
    size_t pos = from, broken = 0;
    std::string_view raw, line;
    while (nextLine(text, pos, to, raw, line)) {
        Item it;
        it.span = Span{static_cast<size_t>(raw.data() - text.data()), raw.size()};
        size_t p = 0;
        while (p < line.size() && isBlank(line[p]))
            ++p;
        char c = p < line.size() ? line[p] : '\0';
        if (c == '\0') {
            it.kind = Item::Blank;
        } else if (c == '#') {
            it.kind = Item::Option;
        } else if (c == ';') {
            it.kind = Item::Other;
        } else if (c == '[') {
            // Only a key line that did not parse gets here: what follows it belongs nowhere.
            it.kind = Item::Other;
            it.badKeyLine = true;
            orphan = true;
            ++broken;
        } else if ((c == '"' || c == '@') && !orphan) {
            bool ok = parseValueLine(line, p, &it.name, it.type, nullptr, [&]() -> std::optional<std::string_view> {
                // A continuation line: indented, and never one that starts a key or a value.
                size_t save = pos;
                std::string_view r2, l2;
                if (!nextLine(text, pos, to, r2, l2))
                    return std::nullopt;
                size_t k = 0;
                while (k < l2.size() && isBlank(l2[k]))
                    ++k;
                if (k == 0 || (k < l2.size() && (l2[k] == '[' || l2[k] == '"' || l2[k] == '@'))) {
                    pos = save;
                    return std::nullopt;
                }
                return l2;
            });
            it.span.len = pos - it.span.off;
            if (ok) {
                it.kind = Item::Value;
            } else {
                it.kind = Item::Other;
                it.name.clear();
                ++broken;
            }
        } else {
            it.kind = Item::Other;
            ++broken;
        }
        items.push_back(std::move(it));
    }
    return broken;
}

bool Hive::Impl::itemData(const Item& it, std::vector<uint8_t>& data) const {
    const std::string_view text = itemText(it);
    size_t pos = 0;
    std::string_view raw, line;
    if (!nextLine(text, pos, text.size(), raw, line))
        return false;
    size_t p = 0;
    while (p < line.size() && isBlank(line[p]))
        ++p;
    uint32_t type = 0;
    // The item holds its continuation lines and nothing else.
    return parseValueLine(line, p, nullptr, type, &data, [&]() -> std::optional<std::string_view> {
        std::string_view r2, l2;
        if (!nextLine(text, pos, text.size(), r2, l2))
            return std::nullopt;
        return l2;
    });
}

std::string Hive::Impl::itemString(const Item& it) const {
    const std::string_view text = itemText(it);
    size_t pos = 0;
    std::string_view raw, line, rest;
    uint32_t type = 0;
    size_t at = std::string_view::npos;
    if (nextLine(text, pos, text.size(), raw, line)) {
        size_t p = 0;
        while (p < line.size() && isBlank(line[p]))
            ++p;
        if (p < line.size() && splitValue(line, p, nullptr, rest))
            at = stringFormAt(rest, type);
    }
    if (at == std::string_view::npos || type != it.type) {
        std::vector<uint8_t> data;  // another form (hex): through its bytes
        itemData(it, data);
        return decodeRegString(it.type, data);
    }
    // Straight from the escapes to UTF-8, pairing surrogates as utf16ToUtf8() does.
    std::string out;
    out.reserve(rest.size() - at);
    Utf8Out put{out};
    size_t r = at;
    unescapeWine(rest, r, '"', [&](char16_t u) { put(u); });
    put.finish();
    if (it.type == 7)
        while (!out.empty() && out.back() == '\0')
            out.pop_back();  // as the bytes lose their zeros
    return out;
}

void Hive::Impl::ensureParsed(Section& sec) const {
    if (sec.parsed)
        return;
    sec.parsed = true;
    sec.body = std::make_unique<SectionBody>();
    const size_t broken = parseLines(sec.span.off + sec.lineLen, sec.span.off + sec.span.len, false, sec.body->items);
    sec.body->broken = static_cast<uint32_t>(std::min<size_t>(broken, UINT32_MAX));
}

void Hive::Impl::load(std::string text) {
    source = std::move(text);
    if (!source.empty() && source.back() != '\n')
        source += '\n';
    std::string_view all(source);

    size_t pos = 0;
    std::string_view raw, line;
    if (nextLine(all, pos, all.size(), raw, line) && line == kHeader)
        hasHeader = true;

    // Find the key lines; the values of each section are parsed when first used.
    pos = 0;
    Section* current = nullptr;
    std::vector<std::pair<const std::string*, Node*>> lastChain;
    while (pos < all.size()) {
        size_t start = pos;
        nextLine(all, pos, all.size(), raw, line);
        size_t p = 0;
        while (p < line.size() && isBlank(line[p]))
            ++p;
        if (p >= line.size() || line[p] != '[')
            continue;
        size_t q = p + 1;
        std::string path;
        if (!unescapeKeyPath(line, q, path))
            continue;  // stays a line of the section before it
        if (current)
            current->span.len = start - current->span.off;
        else
            preambleLen = start;

        auto sec = std::make_unique<Section>();
        sec->span.off = start;
        sec->headLen = q;
        sec->lineLen = raw.size();
        // Keys come mostly in order: start from the longest part shared with the key before.
        std::vector<std::string_view> parts = splitPath(path);
        size_t k = 0;
        while (k < parts.size() && k < lastChain.size() && parts[k] == *lastChain[k].first)
            ++k;
        Node* n = k ? lastChain[k - 1].second : const_cast<Node*>(&root);
        lastChain.resize(k);
        for (size_t i = k; i < parts.size(); ++i) {
            auto it = n->children.find(parts[i]);
            if (it == n->children.end())
                it = n->children.emplace(std::string(parts[i]), std::make_unique<Node>()).first;
            n = it->second.get();
            lastChain.emplace_back(&it->first, n);
        }
        n->sections.push_back(sec.get());
        current = sec.get();
        sections.push_back(std::move(sec));
    }
    if (current)
        current->span.len = all.size() - current->span.off;
    else
        preambleLen = all.size();

    std::vector<Item> pre;
    preambleBroken = parseLines(hasHeader ? std::min(preambleLen, all.find('\n') + 1) : 0, preambleLen, true, pre);
}

Hive::Hive() : d_(std::make_unique<Impl>()) {}
Hive::Hive(std::string text) : d_(std::make_unique<Impl>()) {
    d_->load(std::move(text));
}
Hive::~Hive() = default;
Hive::Hive(Hive&&) noexcept = default;
Hive& Hive::operator=(Hive&&) noexcept = default;

void Hive::setRelativeTo(std::string_view registryPath) {
    d_->relativeTo = std::string(registryPath);
}

std::string Hive::text() const {
    std::string out;
    out.reserve(d_->source.size() + 4096);
    write([&](std::string_view piece) { out += piece; });
    return out;
}

void Hive::write(const std::function<void(std::string_view)>& put) const {
    char last[2] = {0, 0};  // the last two characters put
    size_t count = 0;
    auto emit = [&](std::string_view piece) {
        if (piece.empty())
            return;
        last[0] = piece.size() >= 2 ? piece[piece.size() - 2] : last[1];
        last[1] = piece.back();
        count += piece.size();
        put(piece);
    };
    if (!d_->hasHeader) {
        emit(kHeader);
        emit("\n");
        if (d_->source.empty() && !d_->relativeTo.empty())
            emit(";; All keys relative to " + escapeWineString(utf8ToUtf16(d_->relativeTo), "") + "\n");
    }
    emit(std::string_view(d_->source).substr(0, d_->preambleLen));
    for (const auto& s : d_->sections) {
        if (s->deleted)
            continue;
        if (!s->changed) {
            emit(d_->src(s->span));
            continue;
        }
        // A new section brings its own blank line; do not double one already there.
        const std::string_view head = s->body->headOwned
                                          ? std::string_view(d_->lines).substr(s->body->head.off, s->body->head.len)
                                          : d_->src(s->body->head);
        const bool skip = !head.empty() && head[0] == '\n' && count >= 2 && last[0] == '\n' && last[1] == '\n';
        emit(head.substr(skip ? 1 : 0));
        emit(s->body->tail);
        if (s->body->ownTime)
            emit("#time=" + hexNumber(s->body->time) + "\n");
        for (const Item& it : s->body->items)
            emit(d_->itemText(it));
    }
}

bool Hive::keyExists(std::string_view path) const {
    return d_->find(path) != nullptr;
}

std::vector<std::string> Hive::subkeyNames(std::string_view path) const {
    std::vector<std::string> names;
    if (const Node* n = d_->find(path)) {
        names.reserve(n->children.size());
        for (const auto& [name, child] : n->children)
            names.push_back(name);
    }
    return names;
}

std::vector<std::string> Hive::valueNames(std::string_view path) const {
    std::vector<std::string> names;
    const Node* n = d_->find(path);
    if (!n)
        return names;
    if (n->sections.size() == 1) {
        // One section whose names each stand once (the usual key): no set of names beside them.
        Section& s = *n->sections.front();
        d_->ensureIndexed(s);
        if (!s.body->duplicates) {
            for (const Item& it : s.body->items)
                if (it.kind == Item::Value)
                    names.push_back(it.name);
            return names;
        }
    }
    std::unordered_set<std::string> seen;
    for (Section* s : n->sections) {
        d_->ensureParsed(*s);
        for (const Item& it : s->body->items)
            if (it.kind == Item::Value && seen.insert(upperAscii(it.name)).second)
                names.push_back(it.name);
    }
    return names;
}

std::optional<HiveValue> Hive::value(std::string_view path, std::string_view name) const {
    const Node* n = d_->find(path);
    if (!n)
        return std::nullopt;
    // A later section of the same key wins, as when Wine loads the file.
    for (auto s = n->sections.rbegin(); s != n->sections.rend(); ++s)
        if (const Item* it = d_->findValue(**s, name)) {
            HiveValue v{it->name, it->type, {}};
            d_->itemData(*it, v.data);
            return v;
        }
    return std::nullopt;
}

bool Hive::stringValue(std::string_view path, std::string_view name, uint32_t& type, std::string& text) const {
    const Node* n = d_->find(path);
    if (!n)
        return false;
    for (auto s = n->sections.rbegin(); s != n->sections.rend(); ++s)
        if (const Item* it = d_->findValue(**s, name)) {
            type = it->type;
            if (type == 1 || type == 2 || type == 7)
                text = d_->itemString(*it);
            return true;
        }
    return false;
}

bool Hive::createKey(std::string_view path) {
    if (splitPath(path).empty() || d_->find(path))
        return false;
    Node* n = d_->make(path);
    d_->newSection(n, path);
    return true;
}

bool Hive::Impl::set(std::string_view path, std::string_view name, uint32_t type,
                     const std::function<std::string(const std::string&)>& textFor,
                     const std::function<bool(const std::vector<uint8_t>&)>& holds) {
    if (splitPath(path).empty())
        return false;  // values live in keys, never at the root
    Node* n = find(path);
    if (!n)
        n = make(path);
    for (auto s = n->sections.rbegin(); s != n->sections.rend(); ++s) {
        Item* it = findValue(**s, name);
        if (!it)
            continue;
        std::string text = textFor(it->name);
        if (it->type == type && itemText(*it) == text)
            return false;
        if (it->type == type) {
            std::vector<uint8_t> old;  // the same data spelled another way
            if (itemData(*it, old) && holds(old))
                return false;
        }
        own(**s);
        it->type = type;
        setText(*it, std::move(text));
        touch(**s);
        return true;
    }
    Section* sec = n->sections.empty() ? newSection(n, path) : n->sections.back();
    own(*sec);
    Item it;
    it.kind = Item::Value;
    it.name = std::string(name);
    it.type = type;
    setText(it, textFor(it.name));
    insertValue(*sec, std::move(it));
    touch(*sec);
    return true;
}

bool Hive::setValue(std::string_view path, std::string_view name, uint32_t type, std::vector<uint8_t> data) {
    return d_->set(
        path, name, type, [&](const std::string& spelled) { return wineValueText(spelled, type, data); },
        [&](const std::vector<uint8_t>& old) { return old == data; });
}

bool Hive::setString(std::string_view path, std::string_view name, uint32_t type, std::string_view text) {
    return d_->set(
        path, name, type, [&](const std::string& spelled) { return wineStringText(spelled, type, text); },
        [&](const std::vector<uint8_t>& old) { return old == encodeRegString(type, text); });
}

bool Hive::deleteValue(std::string_view path, std::string_view name) {
    Node* n = d_->find(path);
    if (!n)
        return false;
    bool changed = false;
    // A deleted value stays in its place as a gap, so that no other item moves.
    auto remove = [&](Item& it) {
        it.kind = Item::Gone;
        d_->setText(it, {});
        it.name.clear();
    };
    for (Section* s : n->sections) {
        Item* found = d_->findValue(*s, name);
        if (!found)
            continue;
        d_->own(*s);
        s->body->index.erase(name, s->body->items);  // while the item still has its name
        if (s->body->duplicates) {
            for (Item& it : s->body->items)
                if (it.kind == Item::Value && equalsNoCase(it.name, name))
                    remove(it);
        } else {
            remove(*found);
        }
        d_->touch(*s);
        changed = true;
    }
    return changed;
}

bool Hive::deleteKey(std::string_view path) {
    auto parts = splitPath(path);
    if (parts.empty())
        return false;
    Node* n = d_->find(path);
    if (!n)
        return false;
    Impl::markDeleted(n);
    std::string last(parts.back());
    parts.pop_back();
    std::string parentPath = Impl::joinParts(parts);
    Node* parent = d_->find(parentPath);
    parent->children.erase(parent->children.find(last));
    // The parent stays a key, as on Windows: give it a section when it had only its child.
    if (!parts.empty() && parent->sections.empty() && parent->children.empty())
        d_->newSection(parent, parentPath);
    std::erase_if(d_->sections, [&](const std::unique_ptr<Section>& s) {
        if (!s->deleted)
            return false;
        if (s->body) {
            if (s->body->headOwned)
                d_->linesUnused += s->body->head.len;
            for (const Item& it : s->body->items)
                if (it.owned && !it.big)
                    d_->linesUnused += it.span.len;
        }
        return true;
    });
    d_->compactLines();
    return true;
}

size_t Hive::keyCount() const {
    return d_->sections.size();
}

size_t Hive::brokenLines() const {
    d_->parseAll();
    size_t n = d_->preambleBroken;
    for (const auto& s : d_->sections)
        n += s->body ? s->body->broken : 0;
    return n;
}

}  // namespace plat
