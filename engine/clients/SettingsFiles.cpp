#include "engine/clients/SettingsFiles.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "archive/sqx_api.h"
#include "engine/EngineState.h"
#include "engine/RestoreScope.h"
#include "engine/clients/ClientSteps.h"
#include "platform/capped_file.h"
#include "platform/codepage.h"
#include "platform/containment.h"
#include "platform/hive.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/strutil.h"

namespace fs = std::filesystem;

namespace engine {

namespace settings {

namespace {

// ---- judging one setting ----

const PathSetting* settingOf(const FileKind& kind, const std::string& key) {
    for (const PathSetting& s : kind.paths)
        if (plat::wildcardMatch(key, s.key))
            return &s;
    return nullptr;
}

// A relative path that stays below the folder it starts from: safe parts, either separator, an
// ending separator allowed.
bool relativeBelow(std::string path) {
    for (char& c : path)
        if (c == '/')
            c = '\\';
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    return steps::IsSafeRelative(path);
}

// Paths one file may name: far more than any client's settings hold, few enough that judging
// each (its folder followed on the host) stays quick.
constexpr size_t kMaxPathSettings = 10000;

// Judges one setting; nullopt when the file names more paths than kMaxPathSettings.
std::optional<steps::TextVerdict> judgeSetting(const PathSetting* s, const std::string& text, const std::string& folder,
                                               size_t& paths) {
    using steps::TextVerdict;
    const std::string core = steps::PathCore(text);
    if (core.empty() || (!s && !steps::NamesAnyPath(core)))
        return TextVerdict{};
    if (++paths > kMaxPathSettings)
        return std::nullopt;
    if (!s)
        return steps::JudgePathText(text, 0, [](const std::string&) { return std::string(); });
    if (s->profileRelative) {
        const bool below =
            plat::startsWithNoCase(text, "[ProfD]") && (text.size() == 7 || relativeBelow(text.substr(7)));
        return below ? TextVerdict{} : TextVerdict{TextVerdict::Drop, {}};
    }
    if (s->relative && core == text && relativeBelow(text))
        return TextVerdict{};
    const auto relocate = [&](const std::string& path) {
        return s->relocate ? s->relocate(path, folder) : std::string();
    };
    const TextVerdict v = steps::JudgePathText(text, s->file ? 1 : 0, relocate, true);
    if (v.kind == TextVerdict::Drop && s->relative) {
        const std::string now = relocate(core);
        if (!now.empty() && relativeBelow(now))
            return TextVerdict{TextVerdict::Replace, now};
    }
    return v;
}

// 8-bit text of a settings file as UTF-8.
bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                return false;
        i += n;
    }
    return true;
}

std::string decoded(std::string_view bytes, bool utf8, unsigned cp) {
    if (utf8 && validUtf8(bytes))
        return std::string(bytes);
    return plat::ansiToUtf8(std::string(bytes), cp);
}

// ---- INI files, as Wine's profile functions read them ----

bool iniBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && iniBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && iniBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The length of a blank at the start (or, with `atEnd`, the end) of UTF-8 text, as Wine's profile
// functions take blanks away around keys and values: every character Windows counts as a space
// (the ASCII ones, file and unit separators, ^Z, no-break and other Unicode spaces); 0 for none.
size_t spaceLength(std::string_view s, bool atEnd) {
    static constexpr std::string_view wide[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    if (s.empty())
        return 0;
    const unsigned char c = static_cast<unsigned char>(atEnd ? s.back() : s.front());
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x1A || (c >= 0x1C && c <= 0x1F))
        return 1;
    for (std::string_view w : wide)
        if (atEnd ? s.ends_with(w) : s.starts_with(w))
            return w.size();
    return 0;
}

// Text (UTF-8) up to its first zero, without the blanks Wine's profile functions take away.
std::string profileText(std::string_view s) {
    s = s.substr(0, s.find('\0'));
    while (size_t n = spaceLength(s, false))
        s.remove_prefix(n);
    while (size_t n = spaceLength(s, true))
        s.remove_suffix(n);
    return std::string(s);
}

std::optional<std::string> judgeIni(const std::string& bytes, const FileKind& kind, const std::string& folder) {
    // Wine reads a file with a UTF-16 byte-order mark as UTF-16 text.
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        return std::nullopt;
    const bool utf8 = bytes.starts_with("\xEF\xBB\xBF");
    const unsigned cp = plat::ansiCodePage();
    std::string out;
    out.reserve(bytes.size());
    size_t paths = 0;
    for (size_t pos = 0; pos < bytes.size();) {
        const size_t nl = bytes.find('\n', pos);
        const size_t end = nl == std::string::npos ? bytes.size() : nl;
        const std::string_view line(bytes.data() + pos, end - pos);
        const std::string_view ending = nl == std::string::npos ? std::string_view() : std::string_view("\n");
        pos = nl == std::string::npos ? bytes.size() : nl + 1;
        // Every "key=value" line is judged, in any section and wherever the reader would look:
        // a line it passes over loses nothing by being judged.
        const std::string_view body = trimmed(line);
        const size_t eq = line.find('=');
        if (body.empty() || body.front() == '[' || eq == std::string_view::npos) {
            out.append(line).append(ending);
            continue;
        }
        // The key and value as the client gets them: up to a zero, without blanks (of any kind
        // Wine takes away: a key it finds must be the key judged) or one pair of quotes.
        std::string value = profileText(decoded(line.substr(eq + 1), utf8 || kind.utf8, cp));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        const std::string key = profileText(decoded(line.substr(0, eq), utf8 || kind.utf8, cp));
        const std::optional<steps::TextVerdict> verdict = judgeSetting(settingOf(kind, key), value, folder, paths);
        if (!verdict)
            return std::nullopt;
        const steps::TextVerdict& v = *verdict;
        if (v.kind == steps::TextVerdict::Keep) {
            out.append(line).append(ending);
            continue;
        }
        if (v.kind == steps::TextVerdict::Replace) {
            const std::string text = plat::IniValueToWrite(v.text);
            const std::optional<std::string> value = utf8 ? std::optional(text) : plat::utf8ToAnsi(text, cp);
            if (value) {
                out.append(line.substr(0, eq + 1)).append(*value);
                if (!line.empty() && line.back() == '\r')
                    out += '\r';
                out.append(ending);
            }
        }
        // A setting that goes takes its line with it.
    }
    return out;
}

// ---- Netscape and Mozilla preferences ----

// A reader of preference statements: user_pref("name", value); with blanks and comments between
// them. Anything else (an expression, a call of another kind) is not judged.
class PrefsReader {
public:
    PrefsReader(const std::string& bytes, bool utf8) : b_(bytes), utf8_(utf8), cp_(plat::ansiCodePage()) {}

    // Passes blanks and comments; false at a comment without its end.
    bool skip() {
        for (;;) {
            while (i_ < b_.size() && std::isspace(static_cast<unsigned char>(b_[i_])))
                ++i_;
            if (b_.compare(i_, 2, "//") == 0 || (i_ < b_.size() && b_[i_] == '#')) {
                i_ = std::min(b_.find('\n', i_), b_.size());
            } else if (b_.compare(i_, 2, "/*") == 0) {
                const size_t close = b_.find("*/", i_ + 2);
                if (close == std::string::npos)
                    return false;
                i_ = close + 2;
            } else {
                return true;
            }
        }
    }
    bool atEnd() const { return i_ >= b_.size(); }
    size_t at() const { return i_; }
    bool take(char c) {
        if (i_ >= b_.size() || b_[i_] != c)
            return false;
        ++i_;
        return true;
    }
    std::string word() {
        const size_t from = i_;
        while (i_ < b_.size() && (std::isalnum(static_cast<unsigned char>(b_[i_])) || b_[i_] == '_'))
            ++i_;
        return b_.substr(from, i_ - from);
    }
    bool atQuote() const { return i_ < b_.size() && (b_[i_] == '"' || b_[i_] == '\''); }

    // A quoted string as the script reads it (UTF-8); false when it is cut short or holds a line
    // break, a continued line or half a character.
    bool string(std::string& text) {
        const char quote = b_[i_++];
        std::string bytes;  // 8-bit text not yet decoded
        auto flush = [&] {
            text += decoded(bytes, utf8_, cp_);
            bytes.clear();
        };
        for (;;) {
            if (i_ >= b_.size())
                return false;
            const char c = b_[i_++];
            if (c == quote)
                break;
            if (c == '\n' || c == '\r')
                return false;
            if (c != '\\') {
                bytes += c;
                continue;
            }
            if (i_ >= b_.size())
                return false;
            const char e = b_[i_++];
            uint32_t code = static_cast<unsigned char>(e);
            switch (e) {
                case 'n':
                    code = '\n';
                    break;
                case 'r':
                    code = '\r';
                    break;
                case 't':
                    code = '\t';
                    break;
                case 'b':
                    code = '\b';
                    break;
                case 'f':
                    code = '\f';
                    break;
                case 'v':
                    code = '\v';
                    break;
                case '0':
                    code = 0;
                    break;
                case '\n':
                case '\r':
                    return false;
                case 'x':
                case 'u': {
                    const size_t n = e == 'x' ? 2 : 4;
                    if (!hex(n, code))
                        return false;
                    if (code >= 0xD800 && code < 0xDC00) {
                        uint32_t low = 0;
                        if (b_.compare(i_, 2, "\\u") != 0)
                            return false;
                        i_ += 2;
                        if (!hex(4, low) || low < 0xDC00 || low >= 0xE000)
                            return false;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code < 0xE000) {
                        return false;
                    }
                    break;
                }
                default:
                    if (static_cast<unsigned char>(e) >= 0x80)
                        return false;  // an escaped byte of a longer character
                    break;
            }
            flush();
            std::u16string units;
            if (code >= 0x10000) {
                units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
                units += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
            } else {
                units += static_cast<char16_t>(code);
            }
            text += plat::utf16ToUtf8(units);
        }
        flush();
        return true;
    }

    // A number, true or false.
    bool scalar() {
        const std::string w =
            (i_ < b_.size() && (b_[i_] == '-' || b_[i_] == '+')) ? std::string(1, b_[i_++]) + word() : word();
        if (w == "true" || w == "false")
            return true;
        const size_t digits = w.find_first_not_of("+-");
        return digits != std::string::npos && digits <= 1 &&
               w.find_first_not_of("0123456789", digits) == std::string::npos;
    }

private:
    bool hex(size_t n, uint32_t& code) {
        code = 0;
        for (size_t k = 0; k < n; ++k) {
            if (i_ >= b_.size() || !std::isxdigit(static_cast<unsigned char>(b_[i_])))
                return false;
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(b_[i_++])));
            code = code * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        return true;
    }

    const std::string& b_;
    size_t i_ = 0;
    bool utf8_;
    unsigned cp_;
};

// A string for a preference statement: ASCII, the rest as \u escapes, which every reader takes.
std::string prefsString(const std::string& text) {
    std::string out = "\"";
    for (char16_t u : plat::utf8ToUtf16(text)) {
        if (u == '\\' || u == '"') {
            out += '\\';
            out += static_cast<char>(u);
        } else if (u >= 0x20 && u < 0x7F) {
            out += static_cast<char>(u);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(u));
            out += buf;
        }
    }
    return out + "\"";
}

std::optional<std::string> judgePrefs(const std::string& bytes, const FileKind& kind, const std::string& folder) {
    PrefsReader r(bytes, kind.utf8);
    std::string out;
    out.reserve(bytes.size());
    size_t copied = 0;  // bytes before this are in `out`
    size_t paths = 0;
    for (;;) {
        if (!r.skip())
            return std::nullopt;
        if (r.atEnd())
            break;
        const size_t start = r.at();
        const std::string call = r.word();
        if (call != "user_pref" && call != "pref" && call != "lockPref" && call != "sticky_pref")
            return std::nullopt;
        std::string name, value;
        if (!r.skip() || !r.take('(') || !r.skip() || !r.atQuote())
            return std::nullopt;
        const size_t nameStart = r.at();
        if (!r.string(name))
            return std::nullopt;
        const size_t nameEnd = r.at();
        if (!r.skip() || !r.take(',') || !r.skip())
            return std::nullopt;
        const bool isString = r.atQuote();
        if (isString ? !r.string(value) : !r.scalar())
            return std::nullopt;
        if (!r.skip() || !r.take(')') || !r.skip() || !r.take(';'))
            return std::nullopt;
        if (!isString)
            continue;
        // The client finds a preference by its name up to a zero.
        name.resize(std::min(name.find('\0'), name.size()));
        // The client reads a string up to a zero.
        value.resize(std::min(value.find('\0'), value.size()));
        const std::optional<steps::TextVerdict> v = judgeSetting(settingOf(kind, name), value, folder, paths);
        if (!v)
            return std::nullopt;
        if (v->kind == steps::TextVerdict::Keep)
            continue;
        out.append(bytes, copied, start - copied);
        if (v->kind == steps::TextVerdict::Replace)
            out += call + "(" + bytes.substr(nameStart, nameEnd - nameStart) + ", " + prefsString(v->text) + ");";
        copied = r.at();
    }
    out.append(bytes, copied, std::string::npos);
    return out;
}

}  // namespace

std::string MailFolderTail(const std::string& path, const std::string& folder) {
    std::vector<std::string> parts;
    for (const std::string& p : plat::split(path, '\\'))
        for (const std::string& q : plat::split(p, '/'))
            parts.push_back(q);
    while (!parts.empty() && parts.back().empty())
        parts.pop_back();
    for (size_t i = parts.size(); i-- > 0;) {
        if (!plat::equalsNoCase(parts[i], "Mail") && !plat::equalsNoCase(parts[i], "ImapMail") &&
            !plat::equalsNoCase(parts[i], "News"))
            continue;
        std::string out = folder;
        for (size_t k = i; k < parts.size(); ++k) {
            if (!steps::IsSafeComponent(parts[k]))
                return {};
            out += (k > i ? "\\" : "") + parts[k];
        }
        return out;
    }
    return {};
}

std::string OwnFolderFile(const std::string& path, const std::string& folder) {
    const std::string name = plat::extractFileName(path);
    return steps::IsSafeComponent(name) ? folder + name : std::string();
}

std::vector<PathSetting> NetscapePrefs() {
    return {
        {"mail.directory", false, false, false, MailFolderTail},
        {"mail.imap.root_dir", false, false, false, MailFolderTail},
        {"news.directory", false, false, false, MailFolderTail},
        {"mail.root.*", false, false, false, MailFolderTail},
        {"mail.server.*.directory", false, false, false, MailFolderTail},
        {"mail.signature_file", true},
        {"mail.identity.*.sig_file", true},
        {"*-rel", false, false, true},
    };
}

JudgedFile IniSettingsFile(const char* name, std::vector<PathSetting> paths) {
    return {name, {Form::Ini, false, std::move(paths)}};
}

std::optional<std::string> JudgeSettings(const std::string& bytes, const FileKind& kind, const std::string& folder) {
    return kind.form == Form::Ini ? judgeIni(bytes, kind, folder) : judgePrefs(bytes, kind, folder);
}

}  // namespace settings

namespace {

struct Staged {
    std::string work;   // where the library wrote it
    std::string place;  // where it goes
    const settings::FileKind* kind = nullptr;
};

std::vector<Staged>& staged() {
    static std::vector<Staged> list;
    return list;
}

// The staged file, through the one capped reading step: a settings file over the cap is not read.
std::optional<std::string> readWhole(const std::string& winPath) {
    const std::optional<fs::path> host = plat::resolvePath(winPath);
    std::string bytes;
    if (!host || plat::readCappedFile(*host, plat::SettingsFileCap, bytes) != plat::ReadStatus::Ok)
        return std::nullopt;
    return bytes;
}

bool writeWhole(const std::string& winPath, const std::string& bytes) {
    const std::optional<fs::path> host = plat::resolvePath(winPath);
    if (!host)
        return false;
    std::ofstream out(*host, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// Moves the judged file over its place: renamed there (a link standing at the name is replaced,
// never followed), or on another file system copied beside it first, keeping the archive
// library's margin of free space.
bool moveIntoPlace(const std::string& work, const std::string& place) {
    const std::string folder = plat::excludeTrailingBackslash(plat::extractFilePath(place));
    const std::string name = plat::extractFileName(place);
    if (!plat::directoryExists(folder))
        plat::forceDirectories(folder);
    const std::optional<fs::path> dir = plat::followedWinPath(folder);
    const std::optional<fs::path> from = plat::resolvePath(work);
    if (!dir || !from || !OutputInRestoreScope(*dir / name))
        return false;
    // The name as the folder spells it, if it is there in another case.
    fs::path to = *dir / name;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(*dir, ec))
        if (plat::equalsNoCase(e.path().filename().string(), name)) {
            to = e.path();
            break;
        }
    fs::rename(*from, to, ec);
    if (!ec)
        return true;
    if (ec != std::errc::cross_device_link)
        return false;
    const uint64_t size = fs::file_size(*from, ec);
    const fs::space_info room = fs::space(*dir, ec);
    if (ec || room.available < size + SQX_FREE_SPACE_MARGIN)
        return false;
    fs::path temp = to;
    temp += ".kestrune-new";
    if (!fs::copy_file(*from, temp, fs::copy_options::overwrite_existing, ec) || ec) {
        fs::remove(temp, ec);
        return false;
    }
    fs::rename(temp, to, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    fs::remove(*from, ec);
    return true;
}

}  // namespace

std::optional<std::string> StageSettingsFile(const std::string& out) {
    const settings::FileKind* kind = JudgedSettingsFile(plat::extractFileName(out));
    if (!kind)
        return std::nullopt;
    const std::string dir = Engine().WorkDir + "\\judged";
    if (!plat::directoryExists(dir))
        plat::forceDirectories(dir);
    const std::string work = dir + "\\" + std::to_string(staged().size() + 1) + ".settings";
    plat::deleteFile(work);
    staged().push_back({work, out, kind});
    return work;
}

StepResult PlaceStagedSettingsFiles(bool complete) {
    std::vector<Staged> list;
    list.swap(staged());
    StepResult result;
    for (const Staged& s : list) {
        if (!complete || !plat::fileExists(s.work)) {
            plat::deleteFile(s.work);
            continue;
        }
        const std::string name = plat::extractFileName(s.place);
        const std::optional<std::string> bytes = readWhole(s.work);
        const std::optional<std::string> judged =
            bytes ? settings::JudgeSettings(*bytes, *s.kind, plat::extractFilePath(s.place)) : std::nullopt;
        if (!judged) {
            plat::deleteFile(s.work);
            result.add(StepResult::Failed("The settings file " + name +
                                          " of the backup cannot be read as its mail program reads it; it was " +
                                          "not restored."));
            continue;
        }
        if ((*judged != *bytes && !writeWhole(s.work, *judged)) || !moveIntoPlace(s.work, s.place)) {
            plat::deleteFile(s.work);
            result.add(StepResult::Failed("Cannot write " + s.place));
        }
    }
    return result;
}

void DropStagedSettingsFiles() {
    std::vector<Staged> list;
    list.swap(staged());
    for (const Staged& s : list)
        plat::deleteFile(s.work);
}

}  // namespace engine
