#include "engine/clients/ValueTexts.h"

#include <cctype>
#include <optional>
#include <string_view>

#include "platform/codepage.h"
#include "platform/hive.h"
#include "platform/paths.h"
#include "platform/strutil.h"

namespace engine::steps {

namespace {

// How one text was read from the value's bytes, so that a new text is written the same way.
enum class Form { String, Multi, Ansi, Wide };

struct Reading {
    Form form = Form::String;
    size_t index = 0;  // Multi: which string
    std::string text;  // UTF-8
};

std::u16string unitsOf(const std::vector<uint8_t>& data) {
    std::u16string units;
    units.reserve(data.size() / 2);
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return units;
}

// A MAPI property tag as a profile keeps it in a value name: four hex digits of the type, four of
// the property. 0 when the name is none.
unsigned mapiType(const std::string& name) {
    if (name.size() != 8)
        return 0;
    for (char c : name)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return 0;
    return static_cast<unsigned>(std::stoul(name.substr(0, 4), nullptr, 16));
}

// Bytes read as text stand for one only when they are text up to their zero: data that is no
// text (identifiers, flags) is never taken for a path.
bool printable(std::u16string_view units) {
    for (char16_t u : units)
        if (u < 0x20 || u == 0x7F)
            return false;
    return true;
}

// Whether text holds a reference to a variable ("%NAME%") that is still there after expansion: one
// this setup does not define, which the client's process may have all the same (Wine gives every
// process WINEHOMEDIR and the host's own environment).
bool holdsUnknownVariable(const std::string& text) {
    for (size_t open = text.find('%'); open != std::string::npos; open = text.find('%', open + 1)) {
        const size_t close = text.find('%', open + 1);
        if (close == std::string::npos)
            return false;
        const std::string_view name(text.data() + open + 1, close - open - 1);
        bool plain = !name.empty();
        for (char c : name)
            plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '(' || c == ')');
        if (plain)
            return true;
    }
    return false;
}

std::vector<Reading> readingsOf(const std::string& name, const plat::RegValue& v) {
    std::vector<Reading> out;
    if (v.type == plat::REG_SZ || v.type == plat::REG_EXPAND_SZ) {
        std::u16string units = unitsOf(v.data);
        units.resize(std::min(units.find(u'\0'), units.size()));
        std::string text = plat::utf16ToUtf8(units);
        // Clients expand such a string before they use it.
        if (v.type == plat::REG_EXPAND_SZ) {
            text = plat::expandEnvironmentStrings(text);
            // Where it leads cannot be known here: read as a path of a form never contained.
            if (holdsUnknownVariable(text))
                text = "\\\\?\\" + text;
        }
        if (!text.empty())
            out.push_back({Form::String, 0, std::move(text)});
        return out;
    }
    if (v.type == plat::REG_MULTI_SZ) {
        const std::u16string units = unitsOf(v.data);
        size_t index = 0;
        for (size_t from = 0; from < units.size(); ++index) {
            const size_t end = std::min(units.find(u'\0', from), units.size());
            if (end > from)
                out.push_back({Form::Multi, index, plat::utf16ToUtf8(units.substr(from, end - from))});
            from = end + 1;
        }
        return out;
    }
    // A number of its own size is no text.
    if (((v.type == plat::REG_DWORD || v.type == plat::REG_DWORD_BIG_ENDIAN) && v.data.size() == 4) ||
        (v.type == plat::REG_QWORD && v.data.size() == 8))
        return out;
    const unsigned mapi = mapiType(name);
    if (mapi != 0x1F) {
        std::string ansi(v.data.begin(), v.data.end());
        ansi.resize(std::min(ansi.find('\0'), ansi.size()));
        bool text = !ansi.empty();
        for (unsigned char c : ansi)
            text = text && c >= 0x20 && c != 0x7F;
        if (text)
            out.push_back({Form::Ansi, 0, plat::ansiToUtf8(ansi)});
    }
    if (mapi != 0x1E) {
        std::u16string units = unitsOf(v.data);
        units.resize(std::min(units.find(u'\0'), units.size()));
        if (!units.empty() && printable(units))
            out.push_back({Form::Wide, 0, plat::utf16ToUtf8(units)});
    }
    return out;
}

std::vector<uint8_t> wideBytes(const std::string& text) {
    std::vector<uint8_t> out;
    for (char16_t u : plat::utf8ToUtf16(text)) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    out.insert(out.end(), {0, 0});
    return out;
}

// The strings of a multi-string value, as its text holds them.
std::vector<std::string> multiStrings(const plat::RegValue& v) {
    std::vector<std::string> out;
    const std::u16string units = unitsOf(v.data);
    for (size_t from = 0; from < units.size();) {
        const size_t end = std::min(units.find(u'\0', from), units.size());
        out.push_back(plat::utf16ToUtf8(units.substr(from, end - from)));
        from = end + 1;
    }
    return out;
}

}  // namespace

std::vector<std::string> ValueTexts(const std::string& name, const plat::RegValue& value) {
    std::vector<std::string> out;
    for (Reading& r : readingsOf(name, value))
        out.push_back(std::move(r.text));
    return out;
}

ValueOutcome JudgeValueTexts(const std::string& name, plat::RegValue& value, const TextJudge& judge) {
    const std::vector<Reading> readings = readingsOf(name, value);
    if (value.type == plat::REG_MULTI_SZ) {
        std::vector<std::optional<std::string>> strings;
        for (std::string& s : multiStrings(value))
            strings.emplace_back(std::move(s));
        bool changed = false;
        for (const Reading& r : readings) {
            const TextVerdict verdict = judge(r.text);
            if (verdict.kind == TextVerdict::Keep)
                continue;
            changed = true;
            strings[r.index] = verdict.kind == TextVerdict::Replace ? std::optional(verdict.text) : std::nullopt;
        }
        if (!changed)
            return ValueOutcome::Unchanged;
        // The client reads the strings up to the first empty one: only those that stay are kept.
        std::string text;
        bool any = false;
        for (const std::optional<std::string>& s : strings) {
            if (!s || s->empty())
                continue;
            if (any)
                text += '\0';
            text += *s;
            any = true;
        }
        if (!any)
            return ValueOutcome::Removed;
        value.text = std::move(text);
        value.data.clear();
        return ValueOutcome::Changed;
    }
    for (const Reading& r : readings) {
        const TextVerdict verdict = judge(r.text);
        if (verdict.kind == TextVerdict::Keep)
            continue;
        if (verdict.kind == TextVerdict::Drop)
            return ValueOutcome::Removed;
        switch (r.form) {
            case Form::String:
                value.text = verdict.text;
                value.data.clear();
                break;
            case Form::Ansi: {
                const std::optional<std::string> ansi = plat::utf8ToAnsi(verdict.text);
                if (!ansi)
                    return ValueOutcome::Removed;
                value.data.assign(ansi->begin(), ansi->end());
                value.data.push_back(0);
                break;
            }
            case Form::Wide:
            case Form::Multi:
                value.data = wideBytes(verdict.text);
                break;
        }
        // The new bytes hold the one text now: the other reading of the old bytes is gone.
        return ValueOutcome::Changed;
    }
    return ValueOutcome::Unchanged;
}

}  // namespace engine::steps
