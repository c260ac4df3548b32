#include "components/IORegistry.h"

#include "platform/capped_file.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/strutil.h"
#include "platform/ui_seam.h"
#include "platform/write_fault.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <tuple>

namespace {

using plat::RegRoot;

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Exact, case-sensitive; anything else (the empty text too) is the current user.
RegRoot rootByName(const std::string& name) {
    if (name == "HKEY_CLASSES_ROOT")
        return RegRoot::ClassesRoot;
    if (name == "HKEY_LOCAL_MACHINE")
        return RegRoot::LocalMachine;
    if (name == "HKEY_USERS")
        return RegRoot::Users;
    if (name == "HKEY_CURRENT_CONFIG")
        return RegRoot::CurrentConfig;
    if (name == "HKEY_DYN_DATA")
        return RegRoot::DynData;
    return RegRoot::CurrentUser;
}

std::string hexBytes(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out += ',';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return !prefix.empty() && s.compare(0, prefix.size(), prefix) == 0;
}

// "hex(N):" at the start of `data`: N, and the length of the prefix.
std::optional<std::pair<uint32_t, size_t>> typedHexPrefix(const std::string& data) {
    if (data.compare(0, 4, "hex(") != 0)
        return std::nullopt;
    size_t i = 4;
    uint64_t n = 0;
    while (i < data.size() && i < 12 && hexValue(data[i]) >= 0)
        n = n * 16 + static_cast<uint64_t>(hexValue(data[i++]));
    if (i == 4 || data.compare(i, 2, "):") != 0)
        return std::nullopt;
    return std::make_pair(static_cast<uint32_t>(n), i + 2);
}

size_t firstNonBlank(const std::string& line) {
    size_t p = 0;
    while (p < line.size() && static_cast<unsigned char>(line[p]) <= 32)
        ++p;
    return p;
}

// Hex data continued over several lines, as regedit writes long values: a line whose data ends
// in "\" goes on at the first digit of the next line that is neither blank nor a comment. The
// data, from `from` in the first line `data` and then in the lines read through `nextLine`, go to
// `take` piece by piece (together they are the data joined). False when a continuation finds no
// more data (the end of the file, or a line that is no continuation): the value is cut short.
bool readContinued(std::string& data, size_t from, const std::function<bool(std::string&)>& nextLine,
                   const std::function<void(std::string_view)>& take) {
    std::string more;
    std::string* piece = &data;
    for (;;) {
        std::string& s = *piece;
        size_t end = s.size();
        while (end > 0 && static_cast<unsigned char>(s[end - 1]) <= 32)
            --end;
        if (end == 0 || s[end - 1] != '\\') {
            take(std::string_view(s).substr(std::min(from, s.size())));
            return true;
        }
        --end;
        while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t'))
            --end;
        take(std::string_view(s).substr(std::min(from, end), end - std::min(from, end)));
        size_t p = 0;
        for (;;) {
            if (!nextLine(more))
                return false;
            p = firstNonBlank(more);
            if (p < more.size() && more[p] != ';')
                break;
        }
        if (hexValue(more[p]) < 0)
            return false;
        piece = &more;
        from = p;
    }
}

// Reads hex data as it comes, piece by piece. `strict`: whether the data are a list of bytes of
// two digits each, separated by commas (blanks around them allowed); any other form loses or
// changes bytes in the import. The bytes are the digits taken in pairs once commas and blanks
// are dropped (an odd last character is ignored); `invalid` when a pair is not two hex digits.
struct HexReader {
    std::vector<uint8_t>* bytes = nullptr;  // where the bytes go; none when only checking
    bool strict = true;
    bool invalid = false;

    void take(std::string_view s) {
        for (char c : s) {
            step(c);
            if (c == ',' || c == ' ' || c == '\t')
                continue;
            if (pending_ < 0) {
                pending_ = static_cast<unsigned char>(c);
                continue;
            }
            const int hi = hexValue(static_cast<char>(pending_)), lo = hexValue(c);
            pending_ = -1;
            if (hi < 0 || lo < 0)
                invalid = true;
            else if (bytes && !invalid)
                bytes->push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
    }
    void finish() { strict = strict && (state_ == Start || state_ == Pair); }

private:
    // Start: blanks before the first byte; One: a first digit; Pair: a byte and blanks after
    // it; Comma: a comma and blanks after it.
    enum State { Start, One, Pair, Comma } state_ = Start;
    int pending_ = -1;

    void step(char c) {
        const bool blank = c == ' ' || c == '\t', digit = hexValue(c) >= 0;
        switch (state_) {
            case Start:
                if (digit)
                    state_ = One;
                else if (!blank)
                    strict = false;
                break;
            case One:
                if (digit)
                    state_ = Pair;
                else
                    strict = false;
                break;
            case Pair:
                if (c == ',')
                    state_ = Comma;
                else if (!blank)
                    strict = false;
                break;
            case Comma:
                if (digit)
                    state_ = One;
                else if (!blank)
                    strict = false;
                break;
        }
    }
};

std::optional<uint32_t> parseDword(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    uint64_t v = 0;
    for (char c : digits) {
        if (hexValue(c) < 0)
            return std::nullopt;
        v = v * 16 + static_cast<uint64_t>(hexValue(c));
        if (v > 0xFFFFFFFFULL)
            return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

std::vector<std::string> keyParts(const std::string& path) {
    std::vector<std::string> out;
    for (std::string& p : plat::split(path, '\\'))
        if (!p.empty())
            out.push_back(std::move(p));
    return out;
}

bool keyAllowed(RegRoot root, std::string_view path, const std::vector<IORegistryAllowedKey>& allowed) {
    for (const IORegistryAllowedKey& a : allowed) {
        if (rootByName(a.RootName) != root)
            continue;
        const std::vector<std::string> base = keyParts(a.KeyPath);
        // The path's parts are compared and counted where they stand: a key line may be as long
        // as the file, of one part or of millions.
        size_t count = 0;
        bool match = true;
        for (size_t from = 0; from <= path.size() && match;) {
            const size_t end = std::min(path.find('\\', from), path.size());
            if (end > from) {
                if (count < base.size())
                    match = plat::equalsNoCase(path.substr(from, end - from), base[count]);
                ++count;
            }
            from = end + 1;
        }
        if (!match || count < base.size() || (count > base.size() && !a.IncludeSubKeys))
            continue;
        return true;
    }
    return false;
}

// Appends the subkeys of `key`: all its children first, then each child's subkeys in turn.
bool collectSubKeys(RegRoot root, const std::string& key, char delim, std::vector<std::string>& out) {
    plat::Registry reg(root);
    if (!reg.openKeyReadOnly("\\" + key))
        return false;
    const std::vector<std::string> children = reg.keyNames();
    std::vector<std::string> paths;
    for (const std::string& child : children)
        paths.push_back(key + delim + child);
    out.insert(out.end(), paths.begin(), paths.end());
    for (const std::string& p : paths)
        if (!collectSubKeys(root, p, delim, out))
            return false;
    return true;
}

}  // namespace

// The comment line before a string value whose hex(N): data are its bytes as stored (UTF-16LE)
// rather than the UTF-8 bytes of its text: a value that is no clean text.
const char* const kStoredBytesLine = ";stored bytes";
// The comment line before a value whose name holds a line break: on the next line "\n" and "\r"
// in the name stand for LF and CR (on other lines a backslash before them stands for itself, as
// older files wrote names unescaped).
const char* const kEscapedNameLine = ";escaped name";

TIORegistry::TIORegistry(void* /*AOwner*/) {}
TIORegistry::~TIORegistry() = default;

namespace {

// A string that the plain quoted form would not bring back unchanged.
bool needsTypedHex(const std::string& text, const std::string& binaryPrefix, const std::string& dwordPrefix) {
    return text.find_first_of(std::string("\r\n\"\0", 4)) != std::string::npos || startsWith(text, binaryPrefix) ||
           startsWith(text, dwordPrefix) || typedHexPrefix(text).has_value();
}

std::string typedHexPrefixText(uint32_t type) {
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", unsigned(type));
    return prefix;
}

// A string type as hex(N): its UTF-8 bytes with the terminator(s).
std::string typedHex(uint32_t type, const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    if (type == plat::REG_MULTI_SZ && !text.empty())
        bytes.push_back(0);
    return typedHexPrefixText(type) + hexBytes(bytes);
}

bool holdsLineBreak(const std::string& name) {
    return name.find_first_of("\r\n") != std::string::npos;
}

// A value name between its quotes: quotes and backslashes escaped, so that a name holding
// them or the delimiter comes back whole; line breaks as "\n" and "\r" (on a line marked with
// kEscapedNameLine).
std::string quotedName(const std::string& name, char quote) {
    std::string out(1, quote);
    for (char c : name) {
        if (c == '\n' || c == '\r') {
            out += c == '\n' ? "\\n" : "\\r";
            continue;
        }
        if (c == '\\' || c == quote)
            out += '\\';
        out += c;
    }
    out += quote;
    return out;
}

// The data part of a value line.
std::string valueData(const plat::RegValue& v, const TIORegistry& io) {
    switch (v.type) {
        case plat::REG_SZ:
            if (needsTypedHex(v.text, io.BinaryPrefix, io.HexIntPrefix))
                return typedHex(v.type, v.text);
            return io.StringStartEndChar + v.text + io.StringStartEndChar;
        case plat::REG_EXPAND_SZ:
        case plat::REG_MULTI_SZ:
            return typedHex(v.type, v.text);
        case plat::REG_DWORD:
            if (v.data.size() == 4) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%08X", unsigned(v.dword));
                return io.HexIntPrefix + buf;
            }
            return typedHexPrefixText(v.type) + hexBytes(v.data);
        case plat::REG_BINARY:
            if (!v.data.empty())
                return io.BinaryPrefix + hexBytes(v.data);
            return typedHexPrefixText(v.type);
        default:
            // REG_NONE, REG_QWORD and every other type: the raw bytes under their type number.
            return typedHexPrefixText(v.type) + hexBytes(v.data);
    }
}

// A value line split into its name and data: the name is returned and the line becomes the data
// (in place: a long value is not copied). The name is read between its quotes with the escapes
// \\ and \", and with `breaks` also \n and \r (other backslashes stand for themselves); a line
// whose closing quote is not followed
// by the delimiter is read as older files were: every quote removed, the name up to the first
// delimiter. Every quote is removed from the data. Blanks before the line's first quote stay
// part of the name. Without a delimiter: nullopt.
std::optional<std::string> splitValueLine(std::string& line, char quote, char delim, bool breaks) {
    auto removeQuotes = [&](std::string& text) {
        text.erase(std::remove(text.begin(), text.end(), quote), text.end());
    };
    const size_t open = line.find(quote);
    if (open != std::string::npos) {
        auto escaped = [&](size_t i) {
            return line[i] == '\\' && i + 1 < line.size() &&
                   (line[i + 1] == '\\' || line[i + 1] == quote ||
                    (breaks && (line[i + 1] == 'n' || line[i + 1] == 'r')));
        };
        size_t length = open;  // the name's length, for one allocation however long it is
        for (size_t i = open + 1; i < line.size() && line[i] != quote; ++i, ++length)
            i += escaped(i);
        std::string name;
        name.reserve(length);
        name.append(line, 0, open);
        size_t i = open + 1;
        while (i < line.size() && line[i] != quote) {
            if (escaped(i)) {
                ++i;
                name += line[i] == 'n' ? '\n' : line[i] == 'r' ? '\r' : line[i];
                ++i;
                continue;
            }
            name += line[i++];
        }
        if (i + 1 < line.size() && line[i + 1] == delim) {
            line.erase(0, i + 2);
            removeQuotes(line);
            return name;
        }
    }
    removeQuotes(line);
    const size_t eq = line.find(delim);
    if (eq == std::string::npos)
        return std::nullopt;
    std::string name = line.substr(0, eq);
    line.erase(0, eq + 1);
    return name;
}

}  // namespace

bool TIORegistry::ExportKey(const std::string& RootName, const std::string& KeyPath, const std::string& FileName,
                            bool includeSubKeys) {
    bool result = true;
    LastError.clear();
    std::vector<std::string> keys;
    std::vector<std::string> lines{"REGEDIT4"};
    try {
        const RegRoot root = rootByName(RootName);
        const std::string rootName = RootName.empty() ? plat::Registry::rootName(RegRoot::CurrentUser) : RootName;
        plat::Registry reg(root);
        if (!reg.openKeyReadOnly(KeyPath)) {
            // A backup only reads: a key that is not there exports as the header alone.
            const bool openable =
                root == RegRoot::CurrentUser || root == RegRoot::LocalMachine || root == RegRoot::ClassesRoot;
            if (!openable || reg.keyExists(KeyPath)) {
                LastError = reg.lastError();
                result = false;
            }
        } else {
            // The key as the registry spells it: an import recreates it with that spelling.
            keys.push_back(reg.spelledPath());
            if (includeSubKeys && !collectSubKeys(root, keys.front(), KeyLevelDelim, keys)) {
                LastError = "cannot list the subkeys of " + rootName + "\\" + keys.front();
                result = false;
                keys.clear();
            }
        }
        for (const std::string& key : keys) {
            if (holdsLineBreak(key)) {
                // No line can hold this key: it and its values stay out, and the export fails.
                if (result)
                    LastError = "the key name " + rootName + "\\" + key +
                                " holds a line break, which a registry file cannot hold";
                result = false;
                continue;
            }
            lines.emplace_back();
            reg.closeKey();
            std::vector<std::string> names;
            if (reg.openKeyReadOnly("\\" + key))
                names = reg.valueNames();
            std::string keyLine(1, RootStart);
            keyLine += rootName;
            if (key.empty() || key[0] != KeyLevelDelim)
                keyLine += KeyLevelDelim;
            keyLine += key;
            keyLine += RootEnd;
            lines.push_back(std::move(keyLine));
            for (const std::string& name : names) {
                if (holdsLineBreak(name))
                    lines.emplace_back(kEscapedNameLine);
                std::string line = quotedName(name, StringStartEndChar);
                line += DataNameValueDelim;
                if (auto v = reg.readValue(name)) {
                    if (plat::regStringRoundTrips(*v)) {
                        line += valueData(*v, *this);
                    } else {
                        // Bytes the text form would change: written as they are, marked so.
                        lines.emplace_back(kStoredBytesLine);
                        line += typedHexPrefixText(v->type) + hexBytes(v->data);
                    }
                }
                lines.push_back(std::move(line));
            }
        }
    } catch (...) {
        LastError = "cannot read the key " + KeyPath;
        result = false;
    }

    try {
        if (!FileName.empty() && ExportDestination == eiFile) {
            auto host = plat::resolvePath(FileName);
            if (!host) {
                LastError = "cannot write " + FileName;
                return false;
            }
            if (plat::writeFaults(*host)) {
                LastError = "cannot write " + FileName;
                return false;
            }
            // Line by line: a long value is not copied into one text of the whole file.
            std::ofstream out(*host, std::ios::binary | std::ios::trunc);
            for (const std::string& l : lines) {
                out.write(l.data(), static_cast<std::streamsize>(l.size()));
                out.write("\r\n", 2);
            }
            out.close();
            if (!out) {
                LastError = "cannot write " + FileName;
                result = false;
            }
        } else {
            RegistryData.insert(RegistryData.end(), lines.begin(), lines.end());
        }
    } catch (...) {
        LastError = "cannot write " + FileName;
        result = false;
    }
    return result;
}

bool TIORegistry::ImportFile(const std::string& FileName) {
    return import(FileName, nullptr);
}

bool TIORegistry::ImportFileRestricted(const std::string& FileName,
                                       const std::vector<IORegistryAllowedKey>& allowedKeys) {
    return import(FileName, &allowedKeys);
}

bool TIORegistry::CheckFileRestricted(const std::string& FileName,
                                      const std::vector<IORegistryAllowedKey>& allowedKeys) {
    if (!plat::fileExists(FileName))
        return false;
    const TExpImpSource source = ImportSource;
    ImportSource = eiFile;
    const bool ok = import(FileName, &allowedKeys, false);
    ImportSource = source;
    return ok;
}

bool TIORegistry::import(const std::string& FileName, const std::vector<IORegistryAllowedKey>* allowed, bool write) {
    LastError.clear();
    // The first reason wins; later lines may add more failures of the same cause.
    auto fail = [&](const std::string& why) {
        if (LastError.empty())
            LastError = why;
        return false;
    };
    try {
        const std::vector<std::string>* given = nullptr;
        std::optional<std::filesystem::path> host;
        std::optional<plat::CappedLineReader> file;
        if (ImportSource == eiFile && plat::fileExists(FileName) && (host = plat::resolvePath(FileName))) {
            // Read a line at a time within the cap: only the line in hand is held, never the
            // whole text, and a file above the cap is refused before anything of it is read.
            file.emplace(*host, MaxFileSize, plat::CappedLineReader::Ends::CrOrLf);
            if (file->status() != plat::ReadStatus::Ok)
                return fail(FileName + " " + plat::readStatusText(file->status(), MaxFileSize));
        } else if (ImportSource == eiProperty) {
            given = &RegistryData;
        } else {
            plat::ui().messageBox("File \"" + FileName + "\" not found.", "Kestrune", plat::MsgButtons::Ok,
                                  plat::MsgIcon::None);
            return fail("the file " + FileName + " was not found");
        }

        bool result = true;
        plat::RegistryBatch batch;
        plat::Registry reg(RegRoot::CurrentUser);
        bool sawKey = false;
        // After a plain string value: older files wrote a string's line breaks as they stood, and
        // the rest of such a string has always been dropped; the check lets those files through.
        bool inOlderString = false;
        bool keyOpen = false;      // false after a key line whose values must go nowhere
        bool storedBytes = false;  // the value line next holds a string's bytes as stored
        bool escapedName = false;  // the value line next escapes the line breaks of its name
        std::string keyText;       // the current key as the file names it
        size_t next = 0;
        std::string line;
        const std::function<bool(std::string&)> nextLine = [&](std::string& out) -> bool {
            if (given) {
                if (next >= given->size())
                    return false;
                out = (*given)[next++];
                return true;
            }
            return file->next(out);
        };
        while (nextLine(line)) {
            // A long line's buffer is not kept for the short ones after it.
            if (line.capacity() > (1 << 20) && line.size() < line.capacity() / 4)
                line.shrink_to_fit();
            const size_t p = firstNonBlank(line);
            if (p == line.size() || line.compare(p, std::string::npos, RegHeader) == 0)
                continue;
            const char first = line[p];
            if (first == ';') {
                // A comment; some mark the value on the next line, any other ends their marks.
                const bool bytesMark = line.compare(p, std::string::npos, kStoredBytesLine) == 0;
                const bool nameMark = line.compare(p, std::string::npos, kEscapedNameLine) == 0;
                storedBytes = bytesMark || (nameMark && storedBytes);
                escapedName = nameMark || (bytesMark && escapedName);
                continue;
            }
            const bool storedBytesHere = storedBytes;
            const bool escapedNameHere = escapedName;
            storedBytes = escapedName = false;
            if (first != RootStart && first != StringStartEndChar) {
                // Skipped by the import (a default value written with "@", a stray line): the
                // check refuses the file, since its data would be lost.
                if (!write && !inOlderString)
                    result = fail("the line \"" + line.substr(0, 40) + "\" is not read");
                continue;
            }
            inOlderString = false;
            if (first == RootStart) {
                sawKey = true;
                keyOpen = false;
                keyText = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
                const std::string& inner = keyText;
                const size_t delim = inner.find(KeyLevelDelim);
                if (delim == std::string::npos) {  // a bare root: nothing of ours writes one
                    result = fail("the key line [" + inner + "] names no key");
                    continue;
                }
                const RegRoot root = rootByName(inner.substr(0, delim));
                std::string path = inner.substr(delim);
                if (KeyLevelDelim != '\\')
                    for (char& c : path)
                        if (c == KeyLevelDelim)
                            c = '\\';
                if (allowed && !keyAllowed(root, path, *allowed)) {
                    result = fail("the key " + inner + " lies outside the keys this file may write");
                    continue;
                }
                if (!write) {
                    // A key is read with the bracket first, nothing after the closing one and no
                    // empty level (two "\" in a row, a final "\"): any other spelling would be written
                    // under another name than the file shows.
                    const bool asWritten =
                        p == 0 && line.back() == ']' && path.find("\\\\") == std::string::npos && path.back() != '\\';
                    if (!asWritten) {
                        result = fail("the key line \"" + line.substr(0, 80) + "\" is not read as written");
                        continue;
                    }
                    // Only these roots can be opened; an empty path names a bare root.
                    const bool openable =
                        root == RegRoot::CurrentUser || root == RegRoot::LocalMachine || root == RegRoot::ClassesRoot;
                    if (!openable || path.find_first_not_of('\\') == std::string::npos)
                        result = false;
                    keyOpen = openable;
                    continue;
                }
                reg.setRoot(root);
                if (!reg.openKey(path, true)) {
                    result = fail(reg.lastError());
                    continue;
                }
                keyOpen = true;
            } else if (first == StringStartEndChar) {
                if (!sawKey)
                    return fail("a value stands before the first key");
                if (!keyOpen)
                    continue;
                // The line becomes the data: a long value is never copied whole.
                const std::optional<std::string> name =
                    splitValueLine(line, StringStartEndChar, DataNameValueDelim, escapedNameHere);
                if (!name) {
                    result = fail("a value line of " + keyText + " has no \"" + DataNameValueDelim + "\"");
                    continue;
                }
                std::string& data = line;
                // A long name leaves the data a buffer far larger than they are.
                if (data.capacity() - data.size() > (1 << 20) && data.size() < data.capacity() / 2)
                    data.shrink_to_fit();
                auto where = [&] { return "the value \"" + *name + "\" of " + keyText; };
                bool ok;
                if (startsWith(data, BinaryPrefix) || typedHexPrefix(data)) {
                    uint32_t type = plat::REG_BINARY;
                    size_t skip = BinaryPrefix.size();
                    if (!startsWith(data, BinaryPrefix))
                        std::tie(type, skip) = *typedHexPrefix(data);
                    // Decoded as the lines come, never joined: the check keeps no bytes at all.
                    std::vector<uint8_t> bytes;
                    HexReader hex;
                    if (write) {
                        bytes.reserve((data.size() - std::min(skip, data.size())) / 3 + 1);
                        hex.bytes = &bytes;
                    }
                    const bool whole =
                        readContinued(data, skip, nextLine, [&](std::string_view piece) { hex.take(piece); });
                    std::string().swap(data);  // the text is not needed beside the bytes
                    if (!whole)
                        return fail(where() + " is cut short: a line ending in \"\\\" is not followed by more data");
                    hex.finish();
                    if (!write && !hex.strict)
                        result = fail(where() + " holds hexadecimal data that is not read whole");
                    if (hex.invalid)
                        return fail(where() + " holds invalid hexadecimal digits");
                    if (!write)
                        continue;
                    const bool stringType =
                        type == plat::REG_SZ || type == plat::REG_EXPAND_SZ || type == plat::REG_MULTI_SZ;
                    if (stringType && storedBytesHere) {
                        ok = reg.writeRawValue(*name, type, std::move(bytes));
                        if (!ok) {
                            result = fail(reg.lastError());
                            break;
                        }
                        continue;
                    }
                    plat::RegValue v;
                    v.type = type;
                    if (stringType) {
                        std::string text(bytes.begin(), bytes.end());
                        std::vector<uint8_t>().swap(bytes);
                        if (type == plat::REG_MULTI_SZ) {
                            while (!text.empty() && text.back() == '\0')
                                text.pop_back();
                        } else if (!text.empty() && text.back() == '\0') {
                            text.pop_back();
                        }
                        v.text = std::move(text);
                    } else if (type == plat::REG_DWORD && bytes.size() == 4) {
                        v.dword = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                                  uint32_t(bytes[3]) << 24;
                    } else {
                        v.data = std::move(bytes);
                    }
                    ok = reg.writeValue(*name, std::move(v));
                } else if (startsWith(data, HexIntPrefix)) {
                    auto dw = parseDword(std::string_view(data).substr(HexIntPrefix.size()));
                    if (!dw)
                        return fail(where() + " holds an invalid DWORD");
                    if (!write)
                        continue;
                    ok = reg.writeInteger(*name, static_cast<int32_t>(*dw));
                } else {
                    inOlderString = true;
                    if (!write)
                        continue;
                    plat::RegValue v;  // the data moves in and on: a long string is held once
                    v.type = plat::REG_SZ;
                    v.text = std::move(data);
                    ok = reg.writeValue(*name, std::move(v));
                }
                if (!ok) {
                    result = fail(reg.lastError());
                    break;
                }
            }
        }
        std::string().swap(line);
        if (file && file->status() != plat::ReadStatus::Ok)
            result = fail(FileName + " " + plat::readStatusText(file->status(), MaxFileSize));
        if (write && !batch.commit())
            result = fail(batch.error());
        return result;
    } catch (...) {
        return fail("the registry could not be written");
    }
}
