// INI files with the Windows profile rules: section and key names without regard to case, blanks
// around values dropped, one pair of enclosing quotes removed, the first duplicate wins, written
// with CR LF. Each read sees the file as it is now: a file is parsed once per change (cached by
// its identity) and looked up through an index, so reading every key of a file is linear. A
// file is read within the cap of settings files (plat::SettingsFileCap): a larger one reads as
// empty and is never rewritten. A parsed file costs a small multiple of its size, also when it
// holds nothing but empty lines or tiny keys. Each write rewrites the file atomically. Lookups
// use the first section of a name; lines starting with ';' are comments.
//
// Settings files of Windows programs hold 8-bit text of the prefix's ANSI code page
// (`forWindowsProgram`): their names and values are taken and given as UTF-8, and lines not
// written keep their bytes. A file that begins with a UTF-8 byte-order mark is UTF-8 text.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/capped_file.h"

namespace plat {

struct IniText;

// The key lines of a section by position (blank lines and comments left out), read from the
// parsed file without copying them.
class IniSectionLines {
public:
    size_t size() const;
    // Line i as it stands (as UTF-8), without its line end; empty past the end.
    std::string line(size_t i) const;

private:
    friend class IniFile;
    std::shared_ptr<const IniText> text_;
    size_t first_ = 0, end_ = 0;
    unsigned codePage_ = 0;
};

class IniFile {
public:
    explicit IniFile(std::filesystem::path hostPath);
    // A file of 8-bit text in ANSI code page `ansiCodePage`.
    IniFile(std::filesystem::path hostPath, unsigned ansiCodePage);
    static IniFile fromWindowsPath(const std::string& winPath);  // an unresolvable path reads empty
    // A settings file a Windows program wrote, in the prefix's ANSI code page.
    static IniFile forWindowsProgram(const std::string& winPath);

    const std::filesystem::path& path() const { return path_; }
    // Whether the file reads: Ok, Missing, TooLarge (above the cap) or Unreadable.
    ReadStatus status() const;

    std::string readString(const std::string& section, const std::string& key, const std::string& def) const;
    int readInteger(const std::string& section, const std::string& key, int def) const;  // also "$1F", "0x1F"
    bool readBool(const std::string& section, const std::string& key, bool def) const;   // an integer, non-zero is true
    bool hasKey(const std::string& section, const std::string& key) const;
    // Refuses (false, file untouched) names or values that would add lines or keys: line breaks,
    // ']' in a section name, '=' in a key name; and text an 8-bit file's code page cannot hold.
    bool writeString(const std::string& section, const std::string& key, const std::string& value);
    bool writeInteger(const std::string& section, const std::string& key, int value);
    bool writeBool(const std::string& section, const std::string& key, bool value);

    std::vector<std::string> sectionNames() const;
    bool sectionExists(const std::string& section) const;
    std::vector<std::string> sectionKeys(const std::string& section) const;  // each name once
    // The section's key=value pairs in file order (duplicates included).
    std::vector<std::pair<std::string, std::string>> sectionValues(const std::string& section) const;
    // The section's raw lines in file order (blank lines and comments left out).
    std::vector<std::string> sectionLines(const std::string& section) const;
    // The same lines without copies: what a file of many lines should be read through.
    IniSectionLines sectionLineList(const std::string& section) const;
    bool eraseSection(const std::string& section);
    bool deleteKey(const std::string& section, const std::string& key);

private:
    // Text of the file's bytes as UTF-8, and back (nullopt: the code page cannot hold it).
    std::string decoded(std::string_view bytes, bool utf8File) const;
    std::optional<std::string> encoded(const std::string& text, bool utf8File) const;

    std::filesystem::path path_;
    unsigned codePage_ = 0;  // 0: UTF-8 text
};

// A value as the reader gives it back: blanks around it dropped, one pair of enclosing quotes
// removed.
std::string IniValueAsRead(std::string_view raw);
// The value of a line read by position: the text after its first "=" (the whole line when it has
// none), as the reader gives a value back.
std::string IniLineValue(std::string_view line);
// The text to write so that the reader gives `value` back unchanged: the value itself, or the
// value in double quotes when the reader would change it.
std::string IniValueToWrite(const std::string& value);
// How many times a file has been parsed for reading (tests, benchmarks).
uint64_t iniParseCount();

}  // namespace plat
