// Small string helpers shared by every layer. Strings are UTF-8; case folding is ASCII-only,
// which is what Windows file and registry name comparisons need for the names we meet.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace plat {

std::string upperAscii(std::string_view s);
std::string lowerAscii(std::string_view s);
bool equalsNoCase(std::string_view a, std::string_view b);
// Three-way compare without regard to ASCII case: <0, 0, >0.
int compareNoCase(std::string_view a, std::string_view b);
bool startsWithNoCase(std::string_view s, std::string_view prefix);
bool endsWithNoCase(std::string_view s, std::string_view suffix);
struct LessNoCase {
    bool operator()(std::string_view a, std::string_view b) const { return compareNoCase(a, b) < 0; }
};

std::string trim(std::string_view s);  // blanks and control characters at both ends
std::vector<std::string> split(std::string_view s, char sep);

// Text that may be shown on a terminal or in a window: control characters (C0, DEL, C1), the
// line and paragraph separators, the directional controls and bytes that are no valid UTF-8
// become '?'. With `keepLineBreaks` a line feed stays and a
// carriage return is dropped; otherwise both become '?', so the text stays one line.
std::string printableText(std::string_view s, bool keepLineBreaks = false);

// Windows-style path text helpers (backslash separated; they never touch the disk).
std::string includeTrailingBackslash(std::string_view path);
std::string excludeTrailingBackslash(std::string_view path);
std::string extractFilePath(std::string_view path);  // up to and including the last '\' or ':'
std::string extractFileName(std::string_view path);  // after the last '\' or ':'
std::string extractFileExt(std::string_view path);   // from the last '.' of the name, "" when none
std::string changeFileExt(std::string_view path, std::string_view ext);

}  // namespace plat
