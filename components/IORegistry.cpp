#include "components/IORegistry.h"

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/strutil.h"
#include "platform/ui_seam.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <tuple>

namespace {

using plat::RegRoot;

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exact, case-sensitive; anything else (the empty text too) is the current user.
RegRoot rootByName(const std::string& name)
{
    if (name == "HKEY_CLASSES_ROOT") return RegRoot::ClassesRoot;
    if (name == "HKEY_LOCAL_MACHINE") return RegRoot::LocalMachine;
    if (name == "HKEY_USERS") return RegRoot::Users;
    if (name == "HKEY_CURRENT_CONFIG") return RegRoot::CurrentConfig;
    if (name == "HKEY_DYN_DATA") return RegRoot::DynData;
    return RegRoot::CurrentUser;
}

std::string hexBytes(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

bool startsWith(const std::string& s, const std::string& prefix)
{
    return !prefix.empty() && s.compare(0, prefix.size(), prefix) == 0;
}

// "hex(N):" at the start of `data`: N, and the length of the prefix.
std::optional<std::pair<uint32_t, size_t>> typedHexPrefix(const std::string& data)
{
    if (data.compare(0, 4, "hex(") != 0) return std::nullopt;
    size_t i = 4;
    uint64_t n = 0;
    while (i < data.size() && i < 12 && hexValue(data[i]) >= 0)
        n = n * 16 + static_cast<uint64_t>(hexValue(data[i++]));
    if (i == 4 || data.compare(i, 2, "):") != 0) return std::nullopt;
    return std::make_pair(static_cast<uint32_t>(n), i + 2);
}

std::vector<std::string> splitLines(const std::string& text)
{
    // Lines end in CR LF, CR or LF; a final line break does not start another line.
    std::vector<std::string> lines;
    size_t i = 0, start = 0;
    while (i < text.size()) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The pairs of hex digits of `digits` (commas already removed); an odd last digit is ignored.
std::optional<std::vector<uint8_t>> parseBytes(const std::string& digits)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        int hi = hexValue(digits[i]), lo = hexValue(digits[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::optional<uint32_t> parseDword(const std::string& digits)
{
    if (digits.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : digits) {
        if (hexValue(c) < 0) return std::nullopt;
        v = v * 16 + static_cast<uint64_t>(hexValue(c));
        if (v > 0xFFFFFFFFULL) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

std::vector<std::string> keyParts(const std::string& path)
{
    std::vector<std::string> out;
    for (std::string& p : plat::split(path, '\\'))
        if (!p.empty()) out.push_back(std::move(p));
    return out;
}

bool keyAllowed(RegRoot root, const std::string& path, const std::vector<IORegistryAllowedKey>& allowed)
{
    const std::vector<std::string> p = keyParts(path);
    for (const IORegistryAllowedKey& a : allowed) {
        if (rootByName(a.RootName) != root) continue;
        const std::vector<std::string> base = keyParts(a.KeyPath);
        if (p.size() < base.size() || (p.size() > base.size() && !a.IncludeSubKeys)) continue;
        bool match = true;
        for (size_t i = 0; i < base.size() && match; ++i) match = plat::equalsNoCase(p[i], base[i]);
        if (match) return true;
    }
    return false;
}

// Appends the subkeys of `key`: all its children first, then each child's subkeys in turn.
bool collectSubKeys(RegRoot root, const std::string& key, char delim, std::vector<std::string>& out)
{
    plat::Registry reg(root);
    if (!reg.openKeyReadOnly("\\" + key)) return false;
    const std::vector<std::string> children = reg.keyNames();
    std::vector<std::string> paths;
    for (const std::string& child : children) paths.push_back(key + delim + child);
    out.insert(out.end(), paths.begin(), paths.end());
    for (const std::string& p : paths)
        if (!collectSubKeys(root, p, delim, out)) return false;
    return true;
}

} // namespace

TIORegistry::TIORegistry(void* /*AOwner*/) {}
TIORegistry::~TIORegistry() = default;

namespace {

// A string that the plain quoted form would not bring back unchanged.
bool needsTypedHex(const std::string& text, const std::string& binaryPrefix, const std::string& dwordPrefix)
{
    return text.find_first_of(std::string("\r\n\"\0", 4)) != std::string::npos
        || startsWith(text, binaryPrefix) || startsWith(text, dwordPrefix) || typedHexPrefix(text).has_value();
}

std::string typedHex(uint32_t type, const std::string& text)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    if (type == plat::REG_MULTI_SZ && !text.empty()) bytes.push_back(0);
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", unsigned(type));
    return prefix + hexBytes(bytes);
}

} // namespace

bool TIORegistry::ExportKey(const std::string& RootName, const std::string& KeyPath,
                            const std::string& FileName, bool includeSubKeys)
{
    bool result = true;
    std::vector<std::string> keys;
    std::vector<std::string> lines{"REGEDIT4"};
    try {
        const RegRoot root = rootByName(RootName);
        const std::string rootName = RootName.empty() ? plat::Registry::rootName(RegRoot::CurrentUser) : RootName;
        plat::Registry reg(root);
        if (!reg.openKey(KeyPath, true)) {
            result = false;
        } else {
            keys.push_back(reg.currentPath());
            if (includeSubKeys && !collectSubKeys(root, keys.front(), KeyLevelDelim, keys)) {
                result = false;
                keys.clear();
            }
        }
        for (const std::string& key : keys) {
            lines.emplace_back();
            reg.closeKey();
            std::vector<std::string> names;
            if (reg.openKeyReadOnly("\\" + key)) names = reg.valueNames();
            std::string keyLine(1, RootStart);
            keyLine += rootName;
            if (key.empty() || key[0] != KeyLevelDelim) keyLine += KeyLevelDelim;
            keyLine += key;
            keyLine += RootEnd;
            lines.push_back(std::move(keyLine));
            for (const std::string& name : names) {
                std::string line(1, StringStartEndChar);
                line += name;
                line += StringStartEndChar;
                line += DataNameValueDelim;
                if (auto v = reg.readValue(name)) {
                    switch (v->type) {
                    case plat::REG_SZ:
                    case plat::REG_EXPAND_SZ:
                        if (needsTypedHex(v->text, BinaryPrefix, HexIntPrefix))
                            line += typedHex(v->type, v->text);
                        else
                            line += StringStartEndChar + v->text + StringStartEndChar;
                        break;
                    case plat::REG_MULTI_SZ:
                        line += typedHex(v->type, v->text);
                        break;
                    case plat::REG_DWORD:
                        if (v->data.size() == 4) {
                            char buf[16];
                            std::snprintf(buf, sizeof buf, "%08X", unsigned(v->dword));
                            line += HexIntPrefix + buf;
                        }
                        break;
                    case plat::REG_BINARY:
                        if (!v->data.empty()) line += BinaryPrefix + hexBytes(v->data);
                        break;
                    default:
                        break;
                    }
                }
                lines.push_back(std::move(line));
            }
        }
    } catch (...) {
        result = false;
    }

    try {
        if (!FileName.empty() && ExportDestination == eiFile) {
            std::string text;
            for (const std::string& l : lines) text += l + "\r\n";
            auto host = plat::resolvePath(FileName);
            if (!host) return false;
            std::ofstream out(*host, std::ios::binary | std::ios::trunc);
            out << text;
            out.close();
            if (!out) result = false;
        } else {
            RegistryData.insert(RegistryData.end(), lines.begin(), lines.end());
        }
    } catch (...) {
        result = false;
    }
    return result;
}

bool TIORegistry::ImportFile(const std::string& FileName) { return import(FileName, nullptr); }

bool TIORegistry::ImportFileRestricted(const std::string& FileName,
                                       const std::vector<IORegistryAllowedKey>& allowedKeys)
{
    return import(FileName, &allowedKeys);
}

bool TIORegistry::CheckFileRestricted(const std::string& FileName,
                                      const std::vector<IORegistryAllowedKey>& allowedKeys)
{
    if (!plat::fileExists(FileName)) return false;
    const TExpImpSource source = ImportSource;
    ImportSource = eiFile;
    const bool ok = import(FileName, &allowedKeys, false);
    ImportSource = source;
    return ok;
}

bool TIORegistry::import(const std::string& FileName, const std::vector<IORegistryAllowedKey>* allowed, bool write)
{
    try {
        std::vector<std::string> lines;
        std::optional<std::filesystem::path> host;
        if (ImportSource == eiFile && plat::fileExists(FileName) && (host = plat::resolvePath(FileName))) {
            std::ifstream in(*host, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            if (!in && !in.eof()) return false;
            lines = splitLines(text.str());
        } else if (ImportSource == eiProperty) {
            lines = RegistryData;
        } else {
            plat::ui().messageBox("File \"" + FileName + "\" not found.", "Kestrune",
                                  plat::MsgButtons::Ok, plat::MsgIcon::None);
            return false;
        }

        bool result = true;
        plat::RegistryBatch batch;
        plat::Registry reg(RegRoot::CurrentUser);
        bool sawKey = false;
        bool keyOpen = false;   // false after a key line whose values must go nowhere
        for (const std::string& line : lines) {
            size_t p = 0;
            while (p < line.size() && static_cast<unsigned char>(line[p]) <= 32) ++p;
            const std::string trimmed = line.substr(p);
            if (trimmed == RegHeader || trimmed.empty()) continue;
            const char first = trimmed[0];
            if (first == RootStart) {
                sawKey = true;
                keyOpen = false;
                const std::string inner = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
                const size_t delim = inner.find(KeyLevelDelim);
                if (delim == std::string::npos) {   // a bare root: nothing of ours writes one
                    result = false;
                    continue;
                }
                const RegRoot root = rootByName(inner.substr(0, delim));
                std::string path = inner.substr(delim);
                if (KeyLevelDelim != '\\')
                    for (char& c : path)
                        if (c == KeyLevelDelim) c = '\\';
                if (allowed && !keyAllowed(root, path, *allowed)) {
                    result = false;
                    continue;
                }
                if (!write) {
                    // Only these roots can be opened; an empty path names a bare root.
                    const bool openable = root == RegRoot::CurrentUser || root == RegRoot::LocalMachine ||
                                          root == RegRoot::ClassesRoot;
                    if (!openable || keyParts(path).empty()) result = false;
                    keyOpen = openable;
                    continue;
                }
                reg.setRoot(root);
                if (!reg.openKey(path, true)) {
                    result = false;
                    continue;
                }
                keyOpen = true;
            } else if (first == StringStartEndChar) {
                if (!sawKey) return false;   // no key to write into: the import stops here
                if (!keyOpen) continue;
                std::string s;
                for (char c : line)
                    if (c != StringStartEndChar) s += c;
                const size_t eq = s.find(DataNameValueDelim);
                if (eq == std::string::npos) {
                    result = false;
                    continue;
                }
                const std::string name = s.substr(0, eq);
                const std::string data = s.substr(eq + 1);
                bool ok;
                if (startsWith(data, BinaryPrefix) || typedHexPrefix(data)) {
                    uint32_t type = plat::REG_BINARY;
                    size_t skip = BinaryPrefix.size();
                    if (!startsWith(data, BinaryPrefix)) std::tie(type, skip) = *typedHexPrefix(data);
                    std::string digits;
                    for (size_t i = skip; i < data.size(); ++i)
                        if (data[i] != ',') digits += data[i];
                    auto bytes = parseBytes(digits);
                    if (!bytes) return false;
                    plat::RegValue v;
                    v.type = type;
                    if (!write) continue;
                    if (type == plat::REG_SZ || type == plat::REG_EXPAND_SZ || type == plat::REG_MULTI_SZ) {
                        std::string text(bytes->begin(), bytes->end());
                        if (type == plat::REG_MULTI_SZ) {
                            while (!text.empty() && text.back() == '\0') text.pop_back();
                        } else if (!text.empty() && text.back() == '\0') {
                            text.pop_back();
                        }
                        v.text = text;
                    } else {
                        v.data = *bytes;
                    }
                    ok = reg.writeValue(name, v);
                } else if (startsWith(data, HexIntPrefix)) {
                    auto dw = parseDword(data.substr(HexIntPrefix.size()));
                    if (!dw) return false;
                    if (!write) continue;
                    ok = reg.writeInteger(name, static_cast<int32_t>(*dw));
                } else {
                    if (!write) continue;
                    ok = reg.writeString(name, data);
                }
                if (!ok) {
                    result = false;
                    break;
                }
            }
        }
        if (write && !batch.commit()) result = false;
        return result;
    } catch (...) {
        return false;
    }
}
