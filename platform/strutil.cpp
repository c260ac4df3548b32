#include "platform/strutil.h"

#include <algorithm>

namespace plat {

namespace {
char upc(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
char lowc(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
size_t lastDelimiter(std::string_view path) {
    size_t p = path.find_last_of("\\:");
    return p;
}
} // namespace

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

int compareNoCase(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(upc(a[i]));
        unsigned char y = static_cast<unsigned char>(upc(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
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
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return std::string(s.substr(b, e - b));
}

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

std::string includeTrailingBackslash(std::string_view path) {
    std::string r(path);
    if (r.empty() || r.back() != '\\') r.push_back('\\');
    return r;
}

std::string excludeTrailingBackslash(std::string_view path) {
    std::string r(path);
    if (!r.empty() && r.back() == '\\') r.pop_back();
    return r;
}

std::string extractFilePath(std::string_view path) {
    size_t p = lastDelimiter(path);
    return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

std::string extractFileName(std::string_view path) {
    size_t p = lastDelimiter(path);
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string extractFileExt(std::string_view path) {
    size_t p = path.find_last_of(".\\:");
    if (p == std::string_view::npos || path[p] != '.') return {};
    return std::string(path.substr(p));
}

std::string changeFileExt(std::string_view path, std::string_view ext) {
    size_t p = path.find_last_of(".\\:");
    std::string base(path);
    if (p != std::string_view::npos && path[p] == '.') base = std::string(path.substr(0, p));
    return base + std::string(ext);
}

} // namespace plat
