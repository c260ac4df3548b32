// Wine's registry text codec (see hive_text.h). Standard library only.
#include "platform/hive_text.h"

#include <cstdio>

namespace plat {

namespace hive_text {

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i, or nullopt
// (i unchanged) when the bytes there are not valid UTF-8.
std::optional<char32_t> decodeUtf8(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int n = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        n = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 3;
        cp = c & 0x07;
    } else
        return std::nullopt;
    for (int k = 1; k <= n; ++k) {
        if (i + k >= s.size())
            return std::nullopt;
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (cc & 0x3F);
    }
    static const char32_t minOf[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minOf[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    i += static_cast<size_t>(n) + 1;
    return cp;
}

std::string hexNumber(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace hive_text

using namespace hive_text;

namespace {

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += char16_t(0xD800 + (cp >> 10));
        out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
        out += char16_t(cp);
    }
}

char hexDigitLower(int v) {
    return "0123456789abcdef"[v & 15];
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        if (auto cp = decodeUtf8(s, i)) {
            appendUtf16(out, *cp);
        } else {
            out += u'\uFFFD';
            ++i;
        }
    }
    return out;
}

namespace {

// The `n` UTF-16 units that `at(i)` gives, as UTF-8.
template <class At>
std::string utf8Of(size_t n, At&& at) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char32_t c = at(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && at(i + 1) >= 0xDC00 && at(i + 1) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (at(i + 1) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

}  // namespace

std::string utf16ToUtf8(std::u16string_view s) {
    return utf8Of(s.size(), [&](size_t i) { return s[i]; });
}

namespace {

// Wine's escapes of the `n` UTF-16 units that `at(i)` gives, appended to `out`.
template <class At>
void appendWineEscaped(std::string& out, size_t n, At&& at, std::string_view extraEscapes) {
    size_t i = 0;
    appendWineEscapedFrom(
        out,
        [&](char16_t& unit) {
            if (i >= n)
                return false;
            unit = at(i++);
            return true;
        },
        extraEscapes);
}

}  // namespace

std::string escapeWineString(std::u16string_view s, std::string_view extraEscapes) {
    std::string out;
    out.reserve(s.size() + 8);
    appendWineEscaped(
        out, s.size(), [&](size_t i) { return s[i]; }, extraEscapes);
    return out;
}

std::optional<std::u16string> unescapeWineString(std::string_view s, size_t& pos, char endChar) {
    std::u16string out;
    if (!unescapeWine(s, pos, endChar, [&](char16_t c) { out += c; }))
        return std::nullopt;
    return out;
}

std::vector<uint8_t> encodeRegString(uint32_t type, std::string_view text) {
    // Straight to UTF-16LE bytes: a long string is not held a third time as UTF-16 text.
    std::vector<uint8_t> b;
    b.reserve(text.size() * 2 + 4);
    auto put = [&](char16_t c) {
        b.push_back(uint8_t(c & 0xFF));
        b.push_back(uint8_t(c >> 8));
    };
    size_t i = 0;
    while (i < text.size()) {
        if (auto cp = decodeUtf8(text, i)) {
            if (*cp >= 0x10000) {
                put(char16_t(0xD800 + ((*cp - 0x10000) >> 10)));
                put(char16_t(0xDC00 + ((*cp - 0x10000) & 0x3FF)));
            } else {
                put(char16_t(*cp));
            }
        } else {
            put(u'\uFFFD');
            ++i;
        }
    }
    b.push_back(0);
    b.push_back(0);
    if (type == 7 /* REG_MULTI_SZ */ && !text.empty()) {
        b.push_back(0);
        b.push_back(0);
    }
    return b;
}

std::string decodeRegString(uint32_t type, const std::vector<uint8_t>& data) {
    // Straight from the bytes: a long string is not held as UTF-16 text beside them.
    auto at = [&](size_t i) { return char16_t(data[2 * i] | (data[2 * i + 1] << 8)); };
    size_t n = data.size() / 2;
    if (type == 7) {
        while (n > 0 && at(n - 1) == 0)
            --n;
    } else if (n > 0 && at(n - 1) == 0) {
        --n;
    }
    return utf8Of(n, at);
}

// ---------------------------------------------------------------------------------------------
// Value lines

namespace {

// A value's name as its line starts: "name"= (escaped) or @=.
void appendValueName(std::string& out, std::string_view name) {
    if (name.empty()) {
        out += "@=";
        return;
    }
    out += '"';
    appendWineEscapedFrom(out, Utf8Units{name}, "\"");
    out += "\"=";
}

// Parses the hex bytes of a value, reading continuation lines through `nextLine`; without `out`
// it only checks that they read.
bool parseHexData(std::string_view s, size_t p, std::vector<uint8_t>* out,
                  const std::function<std::optional<std::string_view>()>& nextLine) {
    for (;;) {
        while (p < s.size() && isHex(s[p])) {
            unsigned v = unsigned(hexVal(s[p++]));
            if (p < s.size() && isHex(s[p]))
                v = v * 16 + unsigned(hexVal(s[p++]));
            if (p < s.size() && isHex(s[p]))
                return false;
            if (out)
                out->push_back(uint8_t(v));
            while (p < s.size() && isBlank(s[p]))
                ++p;
            if (p < s.size() && s[p] == ',')
                ++p;
            while (p < s.size() && isBlank(s[p]))
                ++p;
        }
        if (p == s.size())
            return true;
        if (s[p] != '\\')
            return false;
        ++p;
        while (p < s.size() && isBlank(s[p]))
            ++p;
        if (p != s.size())
            return false;
        auto next = nextLine();
        if (!next)
            return false;
        s = *next;
        p = 0;
        while (p < s.size() && isBlank(s[p]))
            ++p;
    }
}

}  // namespace

namespace hive_text {

std::string wineValueText(const std::string& name, uint32_t type, const std::vector<uint8_t>& data) {
    std::string out;
    appendValueName(out, name);
    size_t count = out.size();
    if ((type == 1 || type == 2 || type == 7) && data.size() >= 2 && data.size() % 2 == 0 &&
        data[data.size() - 1] == 0 && data[data.size() - 2] == 0) {
        if (type != 1)
            out += "str(" + hexNumber(type) + "):";
        // Escaped straight from the bytes, without the terminator: a long string is not copied.
        const size_t units = data.size() / 2 - 1;
        out.reserve(out.size() + units + 8);
        out += '"';
        appendWineEscaped(
            out, units, [&](size_t i) { return char16_t(data[2 * i] | (data[2 * i + 1] << 8)); }, "\"");
        out += "\"\n";
        return out;
    }
    if (type == 4 && data.size() == 4) {
        uint32_t v = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08x", v);
        out += "dword:";
        out += buf;
        out += '\n';
        return out;
    }
    std::string prefix = type == 3 ? std::string("hex:") : "hex(" + hexNumber(type) + "):";
    // Three characters a byte and a line break of four after about every 25 (a long value never
    // outgrows its buffer and is copied).
    out.reserve(out.size() + prefix.size() + data.size() * 3 + (data.size() / 24 + 1) * 4 + 8);
    out += prefix;
    count += prefix.size();
    for (size_t i = 0; i < data.size(); ++i) {
        out += hexDigitLower(data[i] >> 4);
        out += hexDigitLower(data[i]);
        count += 2;
        if (i + 1 < data.size()) {
            out += ',';
            if (++count > 76) {
                out += "\\\n  ";
                count = 2;
            }
        }
    }
    out += '\n';
    return out;
}

// The value line Wine writes for the string `text` of a string type: the same line as
// wineValueText() of encodeRegString(type, text), made without those bytes.
std::string wineStringText(const std::string& name, uint32_t type, std::string_view text) {
    std::string out;
    appendValueName(out, name);
    if (type != 1)
        out += "str(" + hexNumber(type) + "):";
    out.reserve(out.size() + text.size() + 8);
    out += '"';
    // The units of the bytes without their last terminator: a multi-string keeps one.
    Utf8Units units{text};
    bool extraZero = type == 7 && !text.empty();
    appendWineEscapedFrom(
        out,
        [&](char16_t& unit) {
            if (units(unit))
                return true;
            if (!extraZero)
                return false;
            extraZero = false;
            unit = 0;
            return true;
        },
        "\"");
    out += "\"\n";
    return out;
}

// The name of a value line at `p` (into `name`; passed over without one) and the data after
// its "=" (`rest`).
bool splitValue(std::string_view line, size_t p, std::string* name, std::string_view& rest) {
    char c = line[p];
    size_t q = p + 1;
    if (c == '"') {
        if (name) {
            name->clear();
            Utf8Out put{*name};
            if (!unescapeWine(line, q, '"', [&](char16_t u) { put(u); }))
                return false;
            put.finish();
        } else if (!unescapeWine(line, q, '"', [](char16_t) {})) {
            return false;
        }
    }
    while (q < line.size() && isBlank(line[q]))
        ++q;
    if (q >= line.size() || line[q] != '=')
        return false;
    ++q;
    while (q < line.size() && isBlank(line[q]))
        ++q;
    rest = line.substr(q);
    return true;
}

// Where the quoted text of a string form ("...", str:"...", str(2):"...", str(7):"...") starts in
// a value's data, with its type; npos for the other forms.
size_t stringFormAt(std::string_view rest, uint32_t& type) {
    auto startsWith = [&](std::string_view pre) { return rest.substr(0, pre.size()) == pre; };
    if (startsWith("\"")) {
        type = 1;
        return 1;
    }
    if (startsWith("str:\"")) {
        type = 1;
        return 5;
    }
    if (startsWith("str(2):\"")) {
        type = 2;
        return 8;
    }
    if (startsWith("str(7):\"")) {
        type = 7;
        return 8;
    }
    return std::string_view::npos;
}

bool parseValueLine(std::string_view line, size_t p, std::string* name, uint32_t& type, std::vector<uint8_t>* data,
                    const std::function<std::optional<std::string_view>()>& more) {
    std::string_view rest;
    if (!splitValue(line, p, name, rest))
        return false;
    auto startsWith = [&](std::string_view pre) { return rest.substr(0, pre.size()) == pre; };
    const size_t strAt = stringFormAt(rest, type);
    if (strAt != std::string_view::npos) {
        size_t r = strAt;
        if (!data)
            return unescapeWine(rest, r, '"', [](char16_t) {});
        // Straight to UTF-16LE bytes: a long string is not held as UTF-16 text beside them.
        auto put = [&](char16_t c) {
            data->push_back(uint8_t(c & 0xFF));
            data->push_back(uint8_t(c >> 8));
        };
        data->reserve((rest.size() - r) * 2 + 2);  // at most a unit per byte of the line
        if (!unescapeWine(rest, r, '"', put))
            return false;
        put(0);
        return true;
    }
    if (startsWith("dword:")) {
        size_t r = 6, digits = 0;
        uint64_t v = 0;
        while (r < rest.size() && isHex(rest[r])) {
            v = v * 16 + unsigned(hexVal(rest[r++]));
            ++digits;
        }
        while (r < rest.size() && isBlank(rest[r]))
            ++r;
        if (digits == 0 || digits > 8 || r != rest.size())
            return false;
        type = 4;
        if (data)
            for (int k = 0; k < 4; ++k)
                data->push_back(uint8_t(v >> (8 * k)));
        return true;
    }
    if (startsWith("hex:") || startsWith("hex(")) {
        size_t r = 4;
        if (rest[3] == '(') {
            size_t digits = 0;
            uint64_t v = 0;
            while (r < rest.size() && isHex(rest[r])) {
                v = v * 16 + unsigned(hexVal(rest[r++]));
                ++digits;
            }
            if (digits == 0 || digits > 8 || rest.substr(r, 2) != "):")
                return false;
            r += 2;
            type = uint32_t(v);
        } else {
            type = 3;
        }
        return parseHexData(rest, r, data, more);
    }
    return false;
}

}  // namespace hive_text

}  // namespace plat
