/*
 * Normalises, compares and checks entry names as plain byte strings, with '/' and '\' both
 * counting as separators. Stored names are built by splitting a name into non-empty parts and
 * joining them again with '/'. For comparison, ASCII case is lowered, separators become '\' and
 * leading ones are stripped; then either plain equality or a backtracking wildcard match decides.
 */
#include "archive/entry_names.h"

#include "platform/strutil.h"

#include <vector>

namespace sqx {
namespace {

bool isSep(char c) {
    return c == '/' || c == '\\';
}

// Runs of separators yield no empty parts: "a//b\c" gives a, b and c.
std::vector<std::string_view> parts(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isSep(s[i]))
            ++i;
        size_t j = i;
        while (j < s.size() && !isSep(s[j]))
            ++j;
        if (j > i)
            out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// '*' any run, '?' one byte; both over the whole name, separators included.
bool wildMatch(std::string_view p, std::string_view s) {
    // On a mismatch after a '*', the star swallows one more byte and matching resumes after it; if
    // no star has been seen, the match fails.
    size_t pi = 0, si = 0, starP = std::string_view::npos, starS = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
            ++pi;
            ++si;
        } else if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starS = si;
        } else if (starP != std::string_view::npos) {
            pi = starP + 1;
            si = ++starS;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "abc*" matches "abc".
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

}  // namespace

// "." and ".." parts are dropped, not resolved: "C:\x\..\y" becomes "x/y".
std::string storedNameFor(std::string_view requested) {
    if (requested.size() >= 2 && requested[1] == ':' &&
        ((requested[0] >= 'a' && requested[0] <= 'z') || (requested[0] >= 'A' && requested[0] <= 'Z')))
        requested.remove_prefix(2);
    std::string out;
    for (std::string_view p : parts(requested)) {
        if (p == "." || p == "..")
            continue;
        if (!out.empty())
            out += '/';
        out += p;
    }
    return out;
}

std::string toBackslashes(std::string_view stored) {
    std::string out(stored);
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

bool isSafeEntryName(std::string_view stored) {
    if (stored.empty() || isSep(stored.front()))
        return false;
    if (stored.find(':') != std::string_view::npos)
        return false;
    // "." parts would put a file in place of a folder ("a/." is the folder a).
    for (std::string_view p : parts(stored))
        if (p == ".." || p == ".")
            return false;
    return !parts(stored).empty();
}

std::string lastNamePart(std::string_view stored) {
    size_t pos = stored.find_last_of("/\\");
    return std::string(pos == std::string_view::npos ? stored : stored.substr(pos + 1));
}

bool isMask(std::string_view listName) {
    return listName.find_first_of("*?") != std::string_view::npos;
}

// Example: "\Dir/A.TXT" becomes "dir\a.txt".
std::string comparable(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isSep(s[i]))
        ++i;
    std::string out = plat::lowerAscii(s.substr(i));
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

bool comparedMatch(const std::string& l, const std::string& s) {
    if (!isMask(l))
        return l == s;
    // This short cut covers the match-all masks; "*.*" here also matches names without a dot,
    // which wildMatch would refuse.
    if (l == "*.*" || l == "*")
        return true;
    return wildMatch(l, s);
}

bool nameMatches(std::string_view listName, std::string_view stored) {
    return comparedMatch(comparable(listName), comparable(stored));
}

}  // namespace sqx
