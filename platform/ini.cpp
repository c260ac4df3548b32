#include "platform/ini.h"

#include "platform/paths.h"
#include "platform/strutil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace plat {
namespace {

const char kBom[] = "\xEF\xBB\xBF";

struct Line {
    enum Kind { Blank, Comment, Section, Entry } kind = Blank;
    std::string raw;
    std::string name;     // section or key name, trimmed
    std::string value;    // entry value, trimmed, enclosing quotes removed
};

struct Doc {
    bool bom = false;
    std::vector<Line> lines;
};

std::string unquote(std::string v)
{
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

Line parseLine(std::string raw)
{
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

Doc load(const fs::path& path)
{
    Doc doc;
    if (path.empty())
        return doc;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return doc;
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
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

// Writes the whole file under a temporary name beside it and renames it over the old one.
bool save(const fs::path& path, const Doc& doc)
{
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
        fchmod(fd, 0666 & ~[] { mode_t m = umask(0); umask(m); return m; }());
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
    return ok;
}

// The first section of that name: [header index, end index).
std::optional<std::pair<size_t, size_t>> findSection(const Doc& doc, const std::string& section)
{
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

// Calls `f` with each key line of the first section of that name in the file, in file order.
template <class F>
void forEachEntry(const fs::path& path, const std::string& section, F&& f)
{
    const Doc doc = load(path);
    auto range = findSection(doc, section);
    if (!range)
        return;
    for (size_t i = range->first + 1; i < range->second; ++i)
        if (doc.lines[i].kind == Line::Entry)
            f(doc.lines[i]);
}

// Adds `name` unless the list has it already, without regard to case.
void addOnce(std::vector<std::string>& out, const std::string& name)
{
    for (const std::string& n : out)
        if (equalsNoCase(n, name))
            return;
    out.push_back(name);
}

const Line* findEntry(const Doc& doc, const std::string& section, const std::string& key)
{
    auto range = findSection(doc, section);
    if (!range)
        return nullptr;
    for (size_t i = range->first + 1; i < range->second; ++i)
        if (doc.lines[i].kind == Line::Entry && equalsNoCase(doc.lines[i].name, key))
            return &doc.lines[i];
    return nullptr;
}

std::optional<int> parseInt(const std::string& text)
{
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

} // namespace

IniFile::IniFile(fs::path hostPath) : path_(std::move(hostPath)) {}

IniFile IniFile::fromWindowsPath(const std::string& winPath)
{
    return IniFile(resolvePath(winPath).value_or(fs::path()));
}

std::string IniFile::readString(const std::string& section, const std::string& key, const std::string& def) const
{
    const Doc doc = load(path_);
    const Line* e = findEntry(doc, section, key);
    return e ? e->value : def;
}

int IniFile::readInteger(const std::string& section, const std::string& key, int def) const
{
    const Doc doc = load(path_);
    const Line* e = findEntry(doc, section, key);
    if (!e)
        return def;
    return parseInt(e->value).value_or(def);
}

bool IniFile::readBool(const std::string& section, const std::string& key, bool def) const
{
    return readInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::writeString(const std::string& section, const std::string& key, const std::string& value)
{
    // A line break, or a bracket or '=' in a name, would change other entries of the file.
    auto breaks = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
    if (trim(section).empty() || trim(key).empty() || breaks(section) || breaks(key) || breaks(value)
        || section.find(']') != std::string::npos || key.find('=') != std::string::npos
        || trim(key)[0] == '[' || trim(key)[0] == ';')
        return false;
    Doc doc = load(path_);
    auto range = findSection(doc, section);
    if (!range) {
        if (!doc.lines.empty() && doc.lines.back().kind != Line::Blank)
            doc.lines.push_back(parseLine(""));
        doc.lines.push_back(parseLine("[" + section + "]"));
        doc.lines.push_back(parseLine(key + "=" + value));
        return save(path_, doc);
    }
    for (size_t i = range->first + 1; i < range->second; ++i) {
        Line& l = doc.lines[i];
        if (l.kind == Line::Entry && equalsNoCase(l.name, key)) {
            l = parseLine(l.name + "=" + value);
            return save(path_, doc);
        }
    }
    // New keys go after the section's last non-blank line.
    size_t at = range->second;
    while (at > range->first + 1 && doc.lines[at - 1].kind == Line::Blank)
        --at;
    doc.lines.insert(doc.lines.begin() + static_cast<long>(at), parseLine(key + "=" + value));
    return save(path_, doc);
}

bool IniFile::writeInteger(const std::string& section, const std::string& key, int value)
{
    return writeString(section, key, std::to_string(value));
}

bool IniFile::writeBool(const std::string& section, const std::string& key, bool value)
{
    return writeString(section, key, value ? "1" : "0");
}

std::vector<std::string> IniFile::sectionNames() const
{
    const Doc doc = load(path_);
    std::vector<std::string> out;
    for (const Line& l : doc.lines)
        if (l.kind == Line::Section)
            addOnce(out, l.name);
    return out;
}

bool IniFile::sectionExists(const std::string& section) const
{
    return findSection(load(path_), section).has_value();
}

std::vector<std::string> IniFile::sectionKeys(const std::string& section) const
{
    std::vector<std::string> out;
    forEachEntry(path_, section, [&](const Line& l) { addOnce(out, l.name); });
    return out;
}

std::vector<std::pair<std::string, std::string>> IniFile::sectionValues(const std::string& section) const
{
    std::vector<std::pair<std::string, std::string>> out;
    forEachEntry(path_, section, [&](const Line& l) { out.emplace_back(l.name, l.value); });
    return out;
}

std::vector<std::string> IniFile::sectionLines(const std::string& section) const
{
    std::vector<std::string> out;
    forEachEntry(path_, section, [&](const Line& l) { out.push_back(l.raw); });
    return out;
}

bool IniFile::eraseSection(const std::string& section)
{
    Doc doc = load(path_);
    bool found = false;
    while (auto range = findSection(doc, section)) {
        doc.lines.erase(doc.lines.begin() + static_cast<long>(range->first),
                        doc.lines.begin() + static_cast<long>(range->second));
        found = true;
    }
    return !found || save(path_, doc);
}

bool IniFile::deleteKey(const std::string& section, const std::string& key)
{
    Doc doc = load(path_);
    auto range = findSection(doc, section);
    if (!range)
        return true;
    bool found = false;
    for (size_t i = range->second; i-- > range->first + 1;) {
        if (doc.lines[i].kind == Line::Entry && equalsNoCase(doc.lines[i].name, key)) {
            doc.lines.erase(doc.lines.begin() + static_cast<long>(i));
            found = true;
        }
    }
    return !found || save(path_, doc);
}

std::string IniValueAsRead(std::string_view raw) { return unquote(trim(raw)); }

std::string IniValueToWrite(const std::string& value)
{
    return IniValueAsRead(value) == value ? value : "\"" + value + "\"";
}

} // namespace plat
