#include "platform/ini.h"

#include "platform/capped_file.h"
#include "platform/codepage.h"
#include "platform/file_stamp.h"
#include "platform/paths.h"
#include "platform/strutil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace plat {

namespace {

const char kBom[] = "\xEF\xBB\xBF";

std::string_view trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return s.substr(b, e - b);
}

std::string_view unquoted(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

enum class Kind { Blank, Comment, Section, Entry };

// What a line is, with its name (a section's or a key's, trimmed) and an entry's value (trimmed,
// enclosing quotes removed).
struct LineParts {
    Kind kind = Kind::Blank;
    std::string_view name, value;
};

LineParts partsOf(std::string_view raw) {
    LineParts l;
    const std::string_view t = trimmed(raw);
    if (t.empty())
        return l;
    if (t[0] == ';') {
        l.kind = Kind::Comment;
        return l;
    }
    if (t[0] == '[') {
        const size_t close = t.rfind(']');
        if (close != std::string_view::npos) {
            l.kind = Kind::Section;
            l.name = trimmed(t.substr(1, close - 1));
            return l;
        }
    }
    l.kind = Kind::Entry;
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) {
        l.name = t;
    } else {
        l.name = trimmed(t.substr(0, eq));
        l.value = unquoted(trimmed(t.substr(eq + 1)));
    }
    return l;
}

// A name's hash without regard to ASCII case, seeded per process: a file cannot be made to pile
// its names onto one slot of the index.
uint64_t foldedHash(std::string_view s, uint64_t salt) {
    static const uint64_t seed = [] {
        std::random_device rd;
        return (uint64_t(rd()) << 32) ^ rd();
    }();
    uint64_t h = 1469598103934665603ull ^ seed;
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        h = (h ^ u) * 1099511628211ull;
    }
    h ^= salt * 0x9E3779B97F4A7C15ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

}  // namespace

// A file's text held once, with a record of 32 bits per section and key line (blank lines and
// comments cost nothing) and two open-addressed indexes of 32-bit slots, the one of keys sized by
// the distinct keys: a file of empty lines, of tiny keys or of one key repeated costs a small
// multiple of its size.
struct IniText {
    ReadStatus status = ReadStatus::Missing;
    bool bom = false;
    std::string text;  // without the byte order mark
    struct Rec {
        uint32_t bits;  // where the line begins in `text`; the top bit marks a section line
        size_t start() const { return bits & 0x7FFFFFFFu; }
        bool isSection() const { return (bits >> 31) != 0; }
    };
    std::vector<Rec> recs;                         // section and key lines, file order
    std::vector<uint32_t> firstOfName;             // the record of the first section of each name, file order
    std::vector<uint32_t> sectionSlots, keySlots;  // record + 1, 0 when free
    size_t keyCount = 0;                           // used key slots

    // The line of a record, without its line end.
    std::string_view raw(size_t r) const {
        const size_t s = recs[r].start();
        const void* nl = std::memchr(text.data() + s, '\n', text.size() - s);
        size_t e = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
        if (e > s && text[e - 1] == '\r')
            --e;
        return std::string_view(text).substr(s, e - s);
    }
    LineParts parts(size_t r) const { return partsOf(raw(r)); }

    // Ordinal (in firstOfName) of the first section of that name.
    std::optional<size_t> section(std::string_view name) const {
        if (sectionSlots.empty())
            return std::nullopt;
        const size_t n = sectionSlots.size();
        for (size_t i = foldedHash(name, 0) % n;; i = (i + 1) % n) {
            const uint32_t slot = sectionSlots[i];
            if (slot == 0)
                return std::nullopt;
            if (equalsNoCase(parts(slot - 1).name, name))
                return ordinalOf(slot - 1);
        }
    }

    // The records of a section's key lines: [first, end).
    std::pair<size_t, size_t> keyRange(size_t ordinal) const {
        size_t first = firstOfName[ordinal] + 1, end = first;
        while (end < recs.size() && !recs[end].isSection())
            ++end;
        return {first, end};
    }

    // The record of the first key of that name in the section.
    std::optional<size_t> entry(size_t ordinal, std::string_view key) const {
        if (keySlots.empty())
            return std::nullopt;
        const size_t n = keySlots.size();
        for (size_t i = foldedHash(key, ordinal + 1) % n;; i = (i + 1) % n) {
            const uint32_t slot = keySlots[i];
            if (slot == 0)
                return std::nullopt;
            if (equalsNoCase(parts(slot - 1).name, key) && sectionOfKey(slot - 1) == ordinal)
                return slot - 1;
        }
    }

    void build();

private:
    size_t ordinalOf(size_t sectionRec) const {
        return static_cast<size_t>(std::lower_bound(firstOfName.begin(), firstOfName.end(), sectionRec) -
                                   firstOfName.begin());
    }
    // The section (ordinal) an indexed key line belongs to: the last first-of-name section before it.
    size_t sectionOfKey(size_t rec) const {
        return static_cast<size_t>(std::upper_bound(firstOfName.begin(), firstOfName.end(), rec) -
                                   firstOfName.begin()) -
               1;
    }
    // Puts key record `r` of section `ordinal` into the index unless a key of its name is there.
    void indexKey(uint32_t r, std::string_view name, size_t ordinal);
};

namespace {

// Calls `f(start, rawLength, nextLineStart)` for each line of `text` from `from` to `to`.
template <class F>
void forEachLine(std::string_view text, size_t from, size_t to, F&& f) {
    size_t pos = from;
    while (pos < to) {
        const void* nl = std::memchr(text.data() + pos, '\n', to - pos);
        const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : to;
        size_t len = end - pos;
        if (len > 0 && text[pos + len - 1] == '\r')
            --len;
        const size_t next = nl ? end + 1 : to;
        f(pos, len, next);
        pos = next;
    }
}

}  // namespace

void IniText::indexKey(uint32_t r, std::string_view name, size_t ordinal) {
    // Grown by doubling as distinct keys come (a file of one key repeated keeps a small index).
    if ((keyCount + 1) * 3 > keySlots.size() * 2) {
        std::vector<uint32_t> old(std::max<size_t>(16, keySlots.size() * 2), 0);
        old.swap(keySlots);
        const size_t n = keySlots.size();
        for (uint32_t slot : old) {
            if (slot == 0)
                continue;
            size_t i = foldedHash(parts(slot - 1).name, sectionOfKey(slot - 1) + 1) % n;
            while (keySlots[i] != 0)
                i = (i + 1) % n;
            keySlots[i] = slot;
        }
    }
    const size_t n = keySlots.size();
    for (size_t i = foldedHash(name, ordinal + 1) % n;; i = (i + 1) % n) {
        const uint32_t slot = keySlots[i];
        if (slot == 0) {
            keySlots[i] = r + 1;
            ++keyCount;
            return;
        }
        if (equalsNoCase(parts(slot - 1).name, name) && sectionOfKey(slot - 1) == ordinal)
            return;  // the first duplicate wins
    }
}

void IniText::build() {
    if (text.compare(0, 3, kBom) == 0) {
        bom = true;
        text.erase(0, 3);
    }
    if (text.size() > 0x7FFFFFFFu)
        text.clear();  // beyond what a record can point at (far above the cap)
    // Counted first, so that nothing grows by doubling.
    size_t sections = 0, keys = 0;
    forEachLine(text, 0, text.size(), [&](size_t start, size_t len, size_t) {
        const Kind k = partsOf(std::string_view(text).substr(start, len)).kind;
        sections += k == Kind::Section;
        keys += k == Kind::Entry;
    });
    recs.reserve(sections + keys);
    firstOfName.reserve(sections);
    if (sections > 0)
        sectionSlots.assign(sections + sections / 2 + 1, 0);
    constexpr size_t kNone = SIZE_MAX;
    size_t current = kNone;  // the ordinal of the section whose keys are indexed
    forEachLine(text, 0, text.size(), [&](size_t start, size_t len, size_t) {
        const LineParts l = partsOf(std::string_view(text).substr(start, len));
        if (l.kind == Kind::Blank || l.kind == Kind::Comment)
            return;
        const uint32_t r = static_cast<uint32_t>(recs.size());
        recs.push_back(Rec{static_cast<uint32_t>(start) | (l.kind == Kind::Section ? 0x80000000u : 0u)});
        if (l.kind == Kind::Section) {
            current = kNone;
            const size_t n = sectionSlots.size();
            for (size_t i = foldedHash(l.name, 0) % n;; i = (i + 1) % n) {
                if (sectionSlots[i] == 0) {
                    sectionSlots[i] = r + 1;
                    current = firstOfName.size();
                    firstOfName.push_back(r);
                    break;
                }
                if (equalsNoCase(parts(sectionSlots[i] - 1).name, l.name))
                    break;  // a later section of a name already seen: its keys are never read
            }
            return;
        }
        if (current != kNone)  // not a key before any section, or in a later section of a seen name
            indexKey(r, l.name, current);
    });
}

namespace {

// Whole files are read within the cap of settings files; a larger one reads as empty and is
// never written.
constexpr uint64_t kIniCap = SettingsFileCap;

std::shared_ptr<const IniText> parseText(std::string text, ReadStatus status) {
    auto p = std::make_shared<IniText>();
    p->status = status;
    p->text = std::move(text);
    p->build();
    return p;
}

// The file as it is now, parsed afresh (writers work on this copy).
std::shared_ptr<const IniText> load(const fs::path& path) {
    std::string text;
    const ReadStatus status = path.empty() ? ReadStatus::Missing : readCappedFile(path, kIniCap, text);
    return parseText(std::move(text), status);
}

void forget(const fs::path& path);

// Appends the lines of `text` from `from` to `to` (both at line starts), each ending with CR LF.
void appendLines(std::string& out, std::string_view text, size_t from, size_t to) {
    forEachLine(text, from, to, [&](size_t start, size_t len, size_t) {
        out.append(text, start, len);
        out += "\r\n";
    });
}

// The start of the line after the one record `r` stands on.
size_t lineAfter(const IniText& p, size_t r) {
    size_t e = p.recs[r].start() + p.raw(r).size();
    if (e < p.text.size() && p.text[e] == '\r')
        ++e;
    if (e < p.text.size() && p.text[e] == '\n')
        ++e;
    return e;
}

// Writes the whole file under a temporary name beside it and renames it over the old one.
bool save(const fs::path& path, const std::string& text) {
    if (path.empty())
        return false;
    std::string tmp = path.string() + ".XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0)
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        fchmod(fd, st.st_mode & 07777);
    else
        fchmod(
            fd, 0666 & ~[] {
                mode_t m = umask(0);
                umask(m);
                return m;
            }());
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(tmp.c_str());
    forget(path);
    return ok;
}

// The new text of a file: its byte order mark, then its lines each ending with CR LF, with the
// given ranges of lines left out and text put in at given line starts.
struct Rewrite {
    struct Cut {
        size_t from, to;     // lines left out (from == to: none)
        std::string insert;  // put in at `from`
    };
    std::vector<Cut> cuts;  // in file order, not overlapping

    std::string apply(const IniText& p) const {
        std::string out = p.bom ? kBom : "";
        out.reserve(out.size() + p.text.size() + 256);
        size_t at = 0;
        for (const Cut& c : cuts) {
            appendLines(out, p.text, at, c.from);
            out += c.insert;
            at = c.to;
        }
        appendLines(out, p.text, at, p.text.size());
        return out;
    }
};

// Parsed files cached by identity (device, inode, size, change and modification times): a file
// is parsed once per change, however many keys are read from it. A file changed within the
// file clock's grain may change again without its identity showing it: its text is compared
// until that moment has passed. The cache holds a few files and a bounded amount of text.
using FileId = FileStamp;

struct CacheEntry {
    FileId id;
    bool racy = false;
    size_t hash = 0;
    uint64_t used = 0;
    std::shared_ptr<const IniText> parsed;
};

constexpr size_t kCachedFiles = 32;
constexpr size_t kCachedBytes = 32u << 20;
std::mutex g_cacheMutex;
std::map<std::string, CacheEntry> g_cache;
uint64_t g_useClock = 0;
uint64_t g_parses = 0;

bool statId(const fs::path& path, FileId& id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    id = stampOf(st);
    return true;
}

void forget(const fs::path& path) {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    g_cache.erase(path.string());
}

size_t cachedBytes() {
    size_t n = 0;
    for (const auto& [k, e] : g_cache)
        n += e.parsed->text.size();
    return n;
}

// The parsed file as it is now; a missing file reads as an empty one, and so does one that cannot
// be read or is above the cap (with that status).
std::shared_ptr<const IniText> cached(const fs::path& path) {
    static const auto missing = parseText({}, ReadStatus::Missing);
    FileId id;
    if (path.empty() || !statId(path, id))
        return missing;
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    const std::string key = path.string();
    std::string text;
    auto it = g_cache.find(key);
    ReadStatus status = ReadStatus::Ok;
    if (it != g_cache.end() && it->second.id == id) {
        CacheEntry& e = it->second;
        e.used = ++g_useClock;
        if (!e.racy)
            return e.parsed;
        status = readCappedFile(path, kIniCap, text);
        if (status == ReadStatus::Ok && std::hash<std::string>{}(text) == e.hash) {
            e.racy = changedJustNow(id.ctime);
            return e.parsed;
        }
    } else {
        status = readCappedFile(path, kIniCap, text);
    }
    if (status != ReadStatus::Ok)
        return parseText({}, status);
    FileId after;
    const bool stable = statId(path, after) && after == id;
    CacheEntry e;
    e.id = id;
    e.racy = !stable || changedJustNow(id.ctime);
    e.hash = std::hash<std::string>{}(text);
    e.used = ++g_useClock;
    e.parsed = parseText(std::move(text), ReadStatus::Ok);
    ++g_parses;
    auto parsed = e.parsed;
    g_cache[key] = std::move(e);
    // The least recently used files go first; the one just read stays.
    while (g_cache.size() > 1 && (g_cache.size() > kCachedFiles || cachedBytes() > kCachedBytes)) {
        auto oldest = g_cache.end();
        for (auto i = g_cache.begin(); i != g_cache.end(); ++i)
            if (i->first != key && (oldest == g_cache.end() || i->second.used < oldest->second.used))
                oldest = i;
        g_cache.erase(oldest);
    }
    return parsed;
}

std::optional<int> parseInt(std::string_view text) {
    const std::string_view t = trimmed(text);
    if (t.empty())
        return std::nullopt;
    size_t i = 0;
    bool neg = false;
    if (t[i] == '+' || t[i] == '-')
        neg = t[i++] == '-';
    int base = 10;
    if (t.compare(i, 1, "$") == 0) {
        base = 16;
        i += 1;
    } else if (t.compare(i, 2, "0x") == 0 || t.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    }
    if (i >= t.size())
        return std::nullopt;
    long long v = 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            return std::nullopt;
        v = v * base + d;
        if (v > 0xFFFFFFFFLL)
            return std::nullopt;
    }
    if (neg)
        v = -v;
    if (base == 10 && (v > INT32_MAX || v < INT32_MIN))
        return std::nullopt;
    // Hexadecimal text covers the full 32 bits ("$FFFFFFFF" is -1).
    return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(v)));
}

// The value of a key as the reader gives it; nullopt when the key is not there.
std::optional<std::string_view> valueOf(const IniText& p, const std::string& section, const std::string& key) {
    const std::optional<size_t> s = p.section(section);
    if (!s)
        return std::nullopt;
    const std::optional<size_t> r = p.entry(*s, key);
    if (!r)
        return std::nullopt;
    return p.parts(*r).value;
}

}  // namespace

size_t IniSectionLines::size() const {
    return end_ - first_;
}

std::string IniSectionLines::line(size_t i) const {
    if (i >= size())
        return {};
    const std::string_view raw = text_->raw(first_ + i);
    return codePage_ == 0 || text_->bom ? std::string(raw) : ansiToUtf8(std::string(raw), codePage_);
}

IniFile::IniFile(fs::path hostPath) : path_(std::move(hostPath)) {}

IniFile::IniFile(fs::path hostPath, unsigned ansiCodePage) : path_(std::move(hostPath)), codePage_(ansiCodePage) {}

IniFile IniFile::fromWindowsPath(const std::string& winPath) {
    return IniFile(resolvePath(winPath).value_or(fs::path()));
}

IniFile IniFile::forWindowsProgram(const std::string& winPath) {
    return IniFile(resolvePath(winPath).value_or(fs::path()), ansiCodePage());
}

std::string IniFile::decoded(std::string_view bytes, bool utf8File) const {
    return codePage_ == 0 || utf8File ? std::string(bytes) : ansiToUtf8(std::string(bytes), codePage_);
}

std::optional<std::string> IniFile::encoded(const std::string& text, bool utf8File) const {
    if (codePage_ == 0 || utf8File)
        return text;
    return utf8ToAnsi(text, codePage_);
}

ReadStatus IniFile::status() const {
    return cached(path_)->status;
}

std::string IniFile::readString(const std::string& section, const std::string& key, const std::string& def) const {
    const auto ini = cached(path_);
    const auto s = encoded(section, ini->bom);
    const auto k = encoded(key, ini->bom);
    const std::optional<std::string_view> v = s && k ? valueOf(*ini, *s, *k) : std::nullopt;
    return v ? decoded(*v, ini->bom) : def;
}

bool IniFile::hasKey(const std::string& section, const std::string& key) const {
    const auto ini = cached(path_);
    const auto s = encoded(section, ini->bom);
    const auto k = encoded(key, ini->bom);
    return s && k && valueOf(*ini, *s, *k).has_value();
}

int IniFile::readInteger(const std::string& section, const std::string& key, int def) const {
    const auto ini = cached(path_);
    const auto s = encoded(section, ini->bom);
    const auto k = encoded(key, ini->bom);
    const std::optional<std::string_view> v = s && k ? valueOf(*ini, *s, *k) : std::nullopt;
    return v ? parseInt(*v).value_or(def) : def;
}

bool IniFile::readBool(const std::string& section, const std::string& key, bool def) const {
    return readInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::writeString(const std::string& section8, const std::string& key8, const std::string& value8) {
    // A line break, or a bracket or '=' in a name, would change other entries of the file.
    auto breaks = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
    if (trim(section8).empty() || trim(key8).empty() || breaks(section8) || breaks(key8) || breaks(value8) ||
        section8.find(']') != std::string::npos || key8.find('=') != std::string::npos || trim(key8)[0] == '[' ||
        trim(key8)[0] == ';')
        return false;
    const auto p = load(path_);
    if (p->status != ReadStatus::Ok && p->status != ReadStatus::Missing)
        return false;  // a file that cannot be read whole is never rewritten
    const auto encSection = encoded(section8, p->bom);
    const auto encKey = encoded(key8, p->bom);
    const auto encValue = encoded(value8, p->bom);
    if (!encSection || !encKey || !encValue)
        return false;
    const std::string& section = *encSection;
    const std::string& key = *encKey;
    const std::string& value = *encValue;
    Rewrite w;
    const std::optional<size_t> s = p->section(section);
    if (!s) {
        // A new section at the end, after a blank line unless the last line is one.
        std::string add;
        bool lastBlank = true;
        forEachLine(p->text, 0, p->text.size(), [&](size_t start, size_t len, size_t) {
            lastBlank = trimmed(std::string_view(p->text).substr(start, len)).empty();
        });
        if (!p->text.empty() && !lastBlank)
            add += "\r\n";
        add += "[" + section + "]\r\n" + key + "=" + value + "\r\n";
        w.cuts.push_back({p->text.size(), p->text.size(), std::move(add)});
        return save(path_, w.apply(*p));
    }
    if (const std::optional<size_t> r = p->entry(*s, key)) {
        const std::string line = std::string(p->parts(*r).name) + "=" + value + "\r\n";
        w.cuts.push_back({p->recs[*r].start(), lineAfter(*p, *r), line});
        return save(path_, w.apply(*p));
    }
    // New keys go after the section's last line that is not blank.
    const auto [first, end] = p->keyRange(*s);
    const size_t from = p->recs[first - 1].start();
    const size_t to = end < p->recs.size() ? p->recs[end].start() : p->text.size();
    size_t at = lineAfter(*p, first - 1);
    forEachLine(p->text, from, to, [&](size_t start, size_t len, size_t next) {
        if (!trimmed(std::string_view(p->text).substr(start, len)).empty())
            at = next;
    });
    w.cuts.push_back({at, at, key + "=" + value + "\r\n"});
    return save(path_, w.apply(*p));
}

bool IniFile::writeInteger(const std::string& section, const std::string& key, int value) {
    return writeString(section, key, std::to_string(value));
}

bool IniFile::writeBool(const std::string& section, const std::string& key, bool value) {
    return writeString(section, key, value ? "1" : "0");
}

std::vector<std::string> IniFile::sectionNames() const {
    const auto ini = cached(path_);
    std::vector<std::string> out;
    out.reserve(ini->firstOfName.size());
    for (uint32_t r : ini->firstOfName)
        out.push_back(decoded(ini->parts(r).name, ini->bom));
    return out;
}

bool IniFile::sectionExists(const std::string& section) const {
    const auto ini = cached(path_);
    const auto s = encoded(section, ini->bom);
    return s && ini->section(*s).has_value();
}

IniSectionLines IniFile::sectionLineList(const std::string& section) const {
    IniSectionLines lines;
    const auto ini = cached(path_);
    const auto s = encoded(section, ini->bom);
    if (const std::optional<size_t> o = s ? ini->section(*s) : std::nullopt) {
        std::tie(lines.first_, lines.end_) = ini->keyRange(*o);
        lines.text_ = ini;
        lines.codePage_ = codePage_;
    }
    return lines;
}

std::vector<std::string> IniFile::sectionKeys(const std::string& section) const {
    std::vector<std::string> out;
    const auto ini = cached(path_);
    const auto encSection = encoded(section, ini->bom);
    const std::optional<size_t> s = encSection ? ini->section(*encSection) : std::nullopt;
    if (!s)
        return out;
    const auto [first, end] = ini->keyRange(*s);
    // The first key of each name is the one the index holds.
    for (size_t r = first; r < end; ++r)
        if (const std::string_view name = ini->parts(r).name; ini->entry(*s, name) == r)
            out.push_back(decoded(name, ini->bom));
    return out;
}

std::vector<std::pair<std::string, std::string>> IniFile::sectionValues(const std::string& section) const {
    std::vector<std::pair<std::string, std::string>> out;
    const auto ini = cached(path_);
    const auto encSection = encoded(section, ini->bom);
    const std::optional<size_t> s = encSection ? ini->section(*encSection) : std::nullopt;
    if (!s)
        return out;
    const auto [first, end] = ini->keyRange(*s);
    for (size_t r = first; r < end; ++r) {
        const LineParts l = ini->parts(r);
        out.emplace_back(decoded(l.name, ini->bom), decoded(l.value, ini->bom));
    }
    return out;
}

std::vector<std::string> IniFile::sectionLines(const std::string& section) const {
    std::vector<std::string> out;
    const IniSectionLines lines = sectionLineList(section);
    for (size_t i = 0; i < lines.size(); ++i)
        out.push_back(lines.line(i));
    return out;
}

uint64_t iniParseCount() {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    return g_parses;
}

bool IniFile::eraseSection(const std::string& section8) {
    const auto p = load(path_);
    if (p->status != ReadStatus::Ok)
        return p->status == ReadStatus::Missing;
    const auto encSection = encoded(section8, p->bom);
    if (!encSection)
        return true;
    const std::string& section = *encSection;
    Rewrite w;
    for (size_t r = 0; r < p->recs.size(); ++r) {
        if (!p->recs[r].isSection() || !equalsNoCase(p->parts(r).name, section))
            continue;
        size_t end = r + 1;
        while (end < p->recs.size() && !p->recs[end].isSection())
            ++end;
        w.cuts.push_back({p->recs[r].start(), end < p->recs.size() ? p->recs[end].start() : p->text.size(), {}});
        r = end - 1;
    }
    return w.cuts.empty() || save(path_, w.apply(*p));
}

bool IniFile::deleteKey(const std::string& section8, const std::string& key8) {
    const auto p = load(path_);
    if (p->status != ReadStatus::Ok)
        return p->status == ReadStatus::Missing;
    const auto section = encoded(section8, p->bom);
    const auto key = encoded(key8, p->bom);
    if (!section || !key)
        return true;
    const std::optional<size_t> s = p->section(*section);
    if (!s)
        return true;
    Rewrite w;
    const auto [first, end] = p->keyRange(*s);
    for (size_t r = first; r < end; ++r)
        if (equalsNoCase(p->parts(r).name, *key))
            w.cuts.push_back({p->recs[r].start(), lineAfter(*p, r), {}});
    return w.cuts.empty() || save(path_, w.apply(*p));
}

std::string IniValueAsRead(std::string_view raw) {
    return std::string(unquoted(trimmed(raw)));
}

std::string IniValueToWrite(const std::string& value) {
    return IniValueAsRead(value) == value ? value : "\"" + value + "\"";
}

std::string IniLineValue(std::string_view line) {
    const size_t eq = line.find('=');
    return IniValueAsRead(eq == std::string_view::npos ? line : line.substr(eq + 1));
}

}  // namespace plat
