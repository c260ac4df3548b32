/*
 * ASCII case folding and comparison, trimming and splitting, UTF-8 checking that turns text into
 * something safe to show, and path text helpers on '\' and ':'. printableText relies on utf8Length
 * to walk the text one whole character at a time.
 */
#include "platform/strutil.h"

#include <algorithm>

namespace plat {

namespace {
// Only 'a'..'z' change; bytes of 0x80 and above pass unchanged, so UTF-8 sequences survive.
char upc(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}
char lowc(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}
size_t lastDelimiter(std::string_view path) {
    // ':' counts as a delimiter, so "C:file" splits after the drive.
    size_t p = path.find_last_of("\\:");
    return p;
}
}  // namespace

std::string upperAscii(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), upc);
    return r;
}

std::string lowerAscii(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), lowc);
    return r;
}

// Bytes are compared after upper-casing, as unsigned values, so non-ASCII bytes sort after ASCII
// ones. When one text is a prefix of the other, the shorter sorts first: "ab" < "ABC".
int compareNoCase(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(upc(a[i]));
        unsigned char y = static_cast<unsigned char>(upc(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && compareNoCase(a, b) == 0;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && equalsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    // Codes up to 32 cover the space and every C0 control; DEL and non-ASCII bytes are kept.
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return std::string(s.substr(b, e - b));
}

// Empty input gives one empty string. "a,,b" gives "a", "", "b", and a trailing separator gives a
// trailing empty string.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        if (p == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, p - start));
        start = p + 1;
    }
}

namespace {

// The length of the valid UTF-8 sequence at s[i], 0 when there is none.
size_t utf8Length(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    unsigned cp = 0;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0)
        n = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
        n = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
        n = 4, cp = c & 0x07;
    else
        return 0;
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // least[n] is the smallest code point that needs n bytes, which rejects overlong forms:
    // "\xC0\x80" decodes to 0, which is below 0x80, so it fails.
    const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// Characters that break a line in a window (U+2028, U+2029) or turn the text after them around
// (the directional marks, embeddings, overrides and isolates): a name could show a message that
// is not there.
bool lineOrDirectionControl(std::string_view ch) {
    if (ch == "\xd8\x9c")
        return true;  // U+061C
    if (ch.size() != 3 || static_cast<unsigned char>(ch[0]) != 0xE2)
        return false;
    const unsigned char b1 = static_cast<unsigned char>(ch[1]), b2 = static_cast<unsigned char>(ch[2]);
    if (b1 == 0x80)
        return b2 == 0x8E || b2 == 0x8F || (b2 >= 0xA8 && b2 <= 0xAE);  // U+200E/F, U+2028..202E
    return b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9;                      // U+2066..2069
}

}  // namespace

std::string printableText(std::string_view s, bool keepLineBreaks) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Dropping CR while keeping LF turns "\r\n" into "\n".
        if (keepLineBreaks && c == '\r') {
            ++i;
            continue;
        }
        if ((keepLineBreaks && c == '\n') || c == '\t') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // This covers the remaining C0 controls and DEL, including LF and CR when line breaks are
        // not kept.
        if (c < 0x20 || c == 0x7F) {
            out += '?';
            ++i;
            continue;
        }
        const size_t n = utf8Length(s, i);
        // C1 controls (U+0080..U+009F; U+009B starts a terminal command) count as one character.
        const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
        if (n == 0 || c1 || lineOrDirectionControl(s.substr(i, n))) {
            out += '?';
            i += n == 0 ? 1 : n;
            continue;
        }
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

std::string includeTrailingBackslash(std::string_view path) {
    std::string r(path);
    // An empty path becomes "\".
    if (r.empty() || r.back() != '\\')
        r.push_back('\\');
    return r;
}

std::string excludeTrailingBackslash(std::string_view path) {
    std::string r(path);
    if (!r.empty() && r.back() == '\\')
        r.pop_back();
    return r;
}

std::string extractFilePath(std::string_view path) {
    size_t p = lastDelimiter(path);
    // The delimiter is kept: "C:\a\b.txt" gives "C:\a\"; a path without '\' or ':' gives "".
    return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

std::string extractFileName(std::string_view path) {
    size_t p = lastDelimiter(path);
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string extractFileExt(std::string_view path) {
    // Searching for '.', '\' and ':' together means a dot counts only when it lies after the last
    // delimiter: "C:\a.b\c" gives "". The result includes the dot.
    size_t p = path.find_last_of(".\\:");
    if (p == std::string_view::npos || path[p] != '.')
        return {};
    return std::string(path.substr(p));
}

std::string changeFileExt(std::string_view path, std::string_view ext) {
    // Without an extension, `ext` is simply appended: "C:\a\b" with ".txt" gives "C:\a\b.txt".
    size_t p = path.find_last_of(".\\:");
    std::string base(path);
    if (p != std::string_view::npos && path[p] == '.')
        base = std::string(path.substr(0, p));
    return base + std::string(ext);
}

}  // namespace plat
