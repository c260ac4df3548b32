#include "platform/ini.h"

#include "platform/codepage.h"
#include "platform/file_stamp.h"
#include "platform/paths.h"
#include "platform/strutil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace fs = std::filesystem;

namespace plat {
namespace {

const char kBom[] = "\xEF\xBB\xBF";

struct Line {
    enum Kind { Blank, Comment, Section, Entry } kind = Blank;
    std::string raw;
    std::string name;   // section or key name, trimmed
    std::string value;  // entry value, trimmed, enclosing quotes removed
};

struct Doc {
    bool bom = false;
    std::vector<Line> lines;
};

std::string unquote(std::string v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

Line parseLine(std::string raw) {
    Line l;
    l.raw = std::move(raw);
    const std::string t = trim(l.raw);
    if (t.empty())
        return l;
    if (t[0] == ';') {
        l.kind = Line::Comment;
        return l;
    }
    if (t[0] == '[') {
        const size_t close = t.rfind(']');
        if (close != std::string::npos) {
            l.kind = Line::Section;
            l.name = trim(std::string_view(t).substr(1, close - 1));
            return l;
        }
    }
    l.kind = Line::Entry;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) {
        l.name = t;
    } else {
        l.name = trim(std::string_view(t).substr(0, eq));
        l.value = unquote(trim(std::string_view(t).substr(eq + 1)));
    }
    return l;
}

bool readText(const fs::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
}

Doc parse(std::string text) {
    Doc doc;
    if (text.compare(0, 3, kBom) == 0) {
        doc.bom = true;
        text.erase(0, 3);
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        std::string raw = text.substr(pos, nl - pos);
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        doc.lines.push_back(parseLine(std::move(raw)));
        pos = nl + 1;
    }
    return doc;
}

// The file as it is now, parsed afresh (writers change this copy and save it).
Doc load(const fs::path& path) {
    std::string text;
    if (path.empty() || !readText(path, text))
        return Doc{};
    return parse(std::move(text));
}

void forget(const fs::path& path);

// Writes the whole file under a temporary name beside it and renames it over the old one.
bool save(const fs::path& path, const Doc& doc) {
    if (path.empty())
        return false;
    std::string text = doc.bom ? kBom : "";
    for (const Line& l : doc.lines)
        text += l.raw + "\r\n";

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

// The first section of that name: [header index, end index).
std::optional<std::pair<size_t, size_t>> findSection(const Doc& doc, const std::string& section) {
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        if (doc.lines[i].kind == Line::Section && equalsNoCase(doc.lines[i].name, section)) {
            size_t end = i + 1;
            while (end < doc.lines.size() && doc.lines[end].kind != Line::Section)
                ++end;
            return std::make_pair(i, end);
        }
    }
    return std::nullopt;
}

// Adds `name` unless `seen` has it already, without regard to case.
void addOnce(std::vector<std::string>& out, std::unordered_map<std::string, bool>& seen, const std::string& name) {
    if (seen.emplace(lowerAscii(name), true).second)
        out.push_back(name);
}

// A parsed file with its lookups indexed, so that reading every key of a file is linear.
struct Indexed {
    Doc doc;
    struct Section {
        size_t header = 0, end = 0;
        std::unordered_map<std::string, size_t> firstKey;  // lower-case key -> line
    };
    std::unordered_map<std::string, Section> sections;  // the first section of each name
    std::vector<std::string> sectionOrder;              // each name once, file order

    explicit Indexed(Doc d) : doc(std::move(d)) {
        Section* current = nullptr;
        for (size_t i = 0; i < doc.lines.size(); ++i) {
            const Line& l = doc.lines[i];
            if (l.kind == Line::Section) {
                if (current)
                    current->end = i;
                auto [it, fresh] = sections.try_emplace(lowerAscii(l.name));
                current = fresh ? &it->second : nullptr;
                if (fresh) {
                    it->second.header = i;
                    sectionOrder.push_back(l.name);
                }
            } else if (l.kind == Line::Entry && current) {
                current->firstKey.emplace(lowerAscii(l.name), i);
            }
        }
        if (current)
            current->end = doc.lines.size();
    }

    const Section* section(const std::string& name) const {
        auto it = sections.find(lowerAscii(name));
        return it == sections.end() ? nullptr : &it->second;
    }

    const Line* entry(const std::string& name, const std::string& key) const {
        const Section* s = section(name);
        if (!s)
            return nullptr;
        auto it = s->firstKey.find(lowerAscii(key));
        return it == s->firstKey.end() ? nullptr : &doc.lines[it->second];
    }
};

// Parsed files cached by identity (device, inode, size, change and modification times): a file
// is parsed once per change, however many keys are read from it. A file changed within the
// file clock's grain may change again without its identity showing it: its text is compared
// until that moment has passed.
using FileId = FileStamp;

struct CacheEntry {
    FileId id;
    bool racy = false;
    size_t hash = 0;
    uint64_t used = 0;
    std::shared_ptr<const Indexed> parsed;
};

constexpr size_t kCachedFiles = 32;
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

// The parsed file as it is now; a missing file reads as an empty one.
std::shared_ptr<const Indexed> cached(const fs::path& path) {
    static const auto empty = std::make_shared<const Indexed>(Doc{});
    FileId id;
    if (path.empty() || !statId(path, id))
        return empty;
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    const std::string key = path.string();
    std::string text;
    auto it = g_cache.find(key);
    if (it != g_cache.end() && it->second.id == id) {
        CacheEntry& e = it->second;
        e.used = ++g_useClock;
        if (!e.racy)
            return e.parsed;
        if (!readText(path, text))
            return empty;
        if (std::hash<std::string>{}(text) == e.hash) {
            e.racy = changedJustNow(id.ctime);
            return e.parsed;
        }
    } else if (!readText(path, text)) {
        return empty;
    }
    FileId after;
    const bool stable = statId(path, after) && after == id;
    CacheEntry e;
    e.id = id;
    e.racy = !stable || changedJustNow(id.ctime);
    e.hash = std::hash<std::string>{}(text);
    e.used = ++g_useClock;
    e.parsed = std::make_shared<const Indexed>(parse(std::move(text)));
    ++g_parses;
    if (g_cache.size() >= kCachedFiles && g_cache.find(key) == g_cache.end()) {
        auto oldest = g_cache.begin();
        for (auto i = g_cache.begin(); i != g_cache.end(); ++i)
            if (i->second.used < oldest->second.used)
                oldest = i;
        g_cache.erase(oldest);
    }
    auto parsed = e.parsed;
    g_cache[key] = std::move(e);
    return parsed;
}

std::optional<int> parseInt(const std::string& text) {
    const std::string t = trim(text);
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

}  // namespace

IniFile::IniFile(fs::path hostPath) : path_(std::move(hostPath)) {}

IniFile::IniFile(fs::path hostPath, unsigned ansiCodePage) : path_(std::move(hostPath)), codePage_(ansiCodePage) {}

IniFile IniFile::fromWindowsPath(const std::string& winPath) {
    return IniFile(resolvePath(winPath).value_or(fs::path()));
}

IniFile IniFile::forWindowsProgram(const std::string& winPath) {
    return IniFile(resolvePath(winPath).value_or(fs::path()), ansiCodePage());
}

std::string IniFile::decoded(const std::string& bytes, bool utf8File) const {
    return codePage_ == 0 || utf8File ? bytes : ansiToUtf8(bytes, codePage_);
}

std::optional<std::string> IniFile::encoded(const std::string& text, bool utf8File) const {
    if (codePage_ == 0 || utf8File)
        return text;
    return utf8ToAnsi(text, codePage_);
}

std::string IniFile::readString(const std::string& section, const std::string& key, const std::string& def) const {
    const auto ini = cached(path_);
    const auto s = encoded(section, ini->doc.bom);
    const auto k = encoded(key, ini->doc.bom);
    const Line* e = s && k ? ini->entry(*s, *k) : nullptr;
    return e ? decoded(e->value, ini->doc.bom) : def;
}

int IniFile::readInteger(const std::string& section, const std::string& key, int def) const {
    const auto ini = cached(path_);
    const auto s = encoded(section, ini->doc.bom);
    const auto k = encoded(key, ini->doc.bom);
    const Line* e = s && k ? ini->entry(*s, *k) : nullptr;
    if (!e)
        return def;
    return parseInt(e->value).value_or(def);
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
    Doc doc = load(path_);
    const auto section = encoded(section8, doc.bom);
    const auto key = encoded(key8, doc.bom);
    const auto value = encoded(value8, doc.bom);
    if (!section || !key || !value)
        return false;
    auto range = findSection(doc, *section);
    if (!range) {
        if (!doc.lines.empty() && doc.lines.back().kind != Line::Blank)
            doc.lines.push_back(parseLine(""));
        doc.lines.push_back(parseLine("[" + *section + "]"));
        doc.lines.push_back(parseLine(*key + "=" + *value));
        return save(path_, doc);
    }
    for (size_t i = range->first + 1; i < range->second; ++i) {
        Line& l = doc.lines[i];
        if (l.kind == Line::Entry && equalsNoCase(l.name, *key)) {
            l = parseLine(l.name + "=" + *value);
            return save(path_, doc);
        }
    }
    // New keys go after the section's last non-blank line.
    size_t at = range->second;
    while (at > range->first + 1 && doc.lines[at - 1].kind == Line::Blank)
        --at;
    doc.lines.insert(doc.lines.begin() + static_cast<long>(at), parseLine(*key + "=" + *value));
    return save(path_, doc);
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
    for (const std::string& name : ini->sectionOrder)
        out.push_back(decoded(name, ini->doc.bom));
    return out;
}

bool IniFile::sectionExists(const std::string& section) const {
    const auto ini = cached(path_);
    const auto s = encoded(section, ini->doc.bom);
    return s && ini->section(*s) != nullptr;
}

namespace {

// Calls `f` with each key line of the first section of that name (`section` in the file's
// text) in the file, in file order.
template <class F>
void forEachEntry(const Indexed& ini, const std::optional<std::string>& section, F&& f) {
    const Indexed::Section* s = section ? ini.section(*section) : nullptr;
    if (!s)
        return;
    for (size_t i = s->header + 1; i < s->end; ++i)
        if (ini.doc.lines[i].kind == Line::Entry)
            f(ini.doc.lines[i]);
}

}  // namespace

std::vector<std::string> IniFile::sectionKeys(const std::string& section) const {
    const auto ini = cached(path_);
    std::vector<std::string> out;
    std::unordered_map<std::string, bool> seen;
    forEachEntry(*ini, encoded(section, ini->doc.bom), [&](const Line& l) { addOnce(out, seen, l.name); });
    for (std::string& name : out)
        name = decoded(name, ini->doc.bom);
    return out;
}

std::vector<std::pair<std::string, std::string>> IniFile::sectionValues(const std::string& section) const {
    const auto ini = cached(path_);
    std::vector<std::pair<std::string, std::string>> out;
    forEachEntry(*ini, encoded(section, ini->doc.bom), [&](const Line& l) {
        out.emplace_back(decoded(l.name, ini->doc.bom), decoded(l.value, ini->doc.bom));
    });
    return out;
}

std::vector<std::string> IniFile::sectionLines(const std::string& section) const {
    const auto ini = cached(path_);
    std::vector<std::string> out;
    forEachEntry(*ini, encoded(section, ini->doc.bom),
                 [&](const Line& l) { out.push_back(decoded(l.raw, ini->doc.bom)); });
    return out;
}

uint64_t iniParseCount() {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    return g_parses;
}

bool IniFile::eraseSection(const std::string& section8) {
    Doc doc = load(path_);
    const auto section = encoded(section8, doc.bom);
    if (!section)
        return true;
    bool found = false;
    while (auto range = findSection(doc, *section)) {
        doc.lines.erase(doc.lines.begin() + static_cast<long>(range->first),
                        doc.lines.begin() + static_cast<long>(range->second));
        found = true;
    }
    return !found || save(path_, doc);
}

bool IniFile::deleteKey(const std::string& section8, const std::string& key8) {
    Doc doc = load(path_);
    const auto section = encoded(section8, doc.bom);
    const auto key = encoded(key8, doc.bom);
    if (!section || !key)
        return true;
    auto range = findSection(doc, *section);
    if (!range)
        return true;
    bool found = false;
    for (size_t i = range->second; i-- > range->first + 1;) {
        if (doc.lines[i].kind == Line::Entry && equalsNoCase(doc.lines[i].name, *key)) {
            doc.lines.erase(doc.lines.begin() + static_cast<long>(i));
            found = true;
        }
    }
    return !found || save(path_, doc);
}

std::string IniValueAsRead(std::string_view raw) {
    return unquote(trim(raw));
}

std::string IniValueToWrite(const std::string& value) {
    return IniValueAsRead(value) == value ? value : "\"" + value + "\"";
}

}  // namespace plat
