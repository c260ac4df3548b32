// Wine's registry text: the string escapes, UTF-8 <-> UTF-16, strings as the registry stores
// them, and the value lines of a hive file ("name"=, str(2):"...", dword:, hex(N):).
//
// The functions in `plat` are for the whole program; those in `plat::hive_text` are the pieces
// the hive's parser and writer share (hive.cpp). Nothing here knows keys, files or Wine
// processes; it uses the C++ standard library only.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Wine's string escapes ("\\", "\"", "\n", "\x20ac", octal "\0"...), on UTF-16 text.
std::string escapeWineString(std::u16string_view s, std::string_view extraEscapes);
// Decodes up to an unescaped `endChar`; returns the text and moves `pos` past `endChar`, or
// nullopt when the text ends first.
std::optional<std::u16string> unescapeWineString(std::string_view s, size_t& pos, char endChar);

// UTF-8 <-> UTF-16 (invalid input becomes U+FFFD).
std::u16string utf8ToUtf16(std::string_view s);
std::string utf16ToUtf8(std::u16string_view s);

// String values as the program sees them and as the registry stores them. REG_SZ and
// REG_EXPAND_SZ carry one terminator; REG_MULTI_SZ is its strings separated by '\0' (text) and
// each string terminated plus a closing terminator (bytes).
std::vector<uint8_t> encodeRegString(uint32_t type, std::string_view text);
std::string decodeRegString(uint32_t type, const std::vector<uint8_t>& data);

namespace hive_text {

inline bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int hexVal(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}
inline bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

void appendUtf8(std::string& out, char32_t cp);
// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i, or nullopt
// (i unchanged) when the bytes there are not valid UTF-8.
std::optional<char32_t> decodeUtf8(std::string_view s, size_t& i);

std::string hexNumber(uint64_t v);

// Wine's escapes of the UTF-16 units that `next(unit)` gives one by one, appended to `out`.
template <class Next>
void appendWineEscapedFrom(std::string& out, Next&& next, std::string_view extraEscapes) {
    static const char escapes[33] = ".......abtnvfr.............e....";
    char buf[16];
    char16_t c = 0, following = 0;
    bool has = next(c);
    for (; has; c = following) {
        const bool hasNext = next(following);
        has = hasNext;
        if (c > 127) {
            if (hasNext && following < 128 && isHex(char(following)))
                std::snprintf(buf, sizeof buf, "\\x%04x", unsigned(c));
            else
                std::snprintf(buf, sizeof buf, "\\x%x", unsigned(c));
            out += buf;
            continue;
        }
        if (c < 32) {
            if (escapes[c] != '.') {
                out += '\\';
                out += escapes[c];
            } else if (hasNext && following >= '0' && following <= '7') {
                std::snprintf(buf, sizeof buf, "\\%03o", unsigned(c));
                out += buf;
            } else {
                std::snprintf(buf, sizeof buf, "\\%o", unsigned(c));
                out += buf;
            }
            continue;
        }
        if (c == '\\' || extraEscapes.find(char(c)) != std::string_view::npos)
            out += '\\';
        out += char(c);
    }
}
// Wine's escapes decoded up to an unescaped `endChar`, each UTF-16 unit given to `put`; moves
// `pos` past `endChar`. False when the text ends first.
template <class Put>
bool unescapeWine(std::string_view s, size_t& pos, char endChar, Put&& put) {
    size_t p = pos;
    while (p < s.size() && s[p] != endChar) {
        if (s[p] == '\\' && p + 1 < s.size()) {
            char e = s[p + 1];
            char16_t simple = 0;
            switch (e) {
                case 'a':
                    simple = u'\a';
                    break;
                case 'b':
                    simple = u'\b';
                    break;
                case 'e':
                    simple = 27;
                    break;
                case 'f':
                    simple = u'\f';
                    break;
                case 'n':
                    simple = u'\n';
                    break;
                case 'r':
                    simple = u'\r';
                    break;
                case 't':
                    simple = u'\t';
                    break;
                case 'v':
                    simple = u'\v';
                    break;
                default:
                    break;
            }
            if (simple) {
                put(simple);
                p += 2;
                continue;
            }
            if (e == 'x') {
                p += 2;
                if (p >= s.size() || !isHex(s[p])) {
                    put(u'x');
                    continue;
                }
                unsigned v = 0;
                for (int k = 0; k < 4 && p < s.size() && isHex(s[p]); ++k)
                    v = v * 16 + unsigned(hexVal(s[p++]));
                put(char16_t(v));
                continue;
            }
            if (e >= '0' && e <= '7') {
                p += 1;
                unsigned v = 0;
                for (int k = 0; k < 3 && p < s.size() && s[p] >= '0' && s[p] <= '7'; ++k)
                    v = v * 8 + unsigned(s[p++] - '0');
                put(char16_t(v));
                continue;
            }
            ++p;  // any other escaped character stands for itself
        }
        // A plain character; bytes beyond ASCII are taken as UTF-8 when they are.
        if (static_cast<unsigned char>(s[p]) < 0x80) {
            put(char16_t(s[p++]));
            continue;
        }
        size_t q = p;
        if (auto cp = decodeUtf8(s, q)) {
            if (*cp >= 0x10000) {
                put(char16_t(0xD800 + ((*cp - 0x10000) >> 10)));
                put(char16_t(0xDC00 + ((*cp - 0x10000) & 0x3FF)));
            } else {
                put(char16_t(*cp));
            }
            p = q;
        } else {
            put(char16_t(static_cast<unsigned char>(s[p])));
            ++p;
        }
    }
    if (p >= s.size())
        return false;
    pos = p + 1;
    return true;
}

// The UTF-16 units of UTF-8 text one by one (invalid bytes give U+FFFD, as utf8ToUtf16() does),
// for appendWineEscapedFrom(): a long text is escaped without a UTF-16 copy.
struct Utf8Units {
    std::string_view text;
    size_t i = 0;
    char16_t low = 0;
    bool operator()(char16_t& unit) {
        if (low) {
            unit = low;
            low = 0;
            return true;
        }
        if (i >= text.size())
            return false;
        const auto cp = decodeUtf8(text, i);
        if (!cp) {
            ++i;
            unit = u'\uFFFD';
        } else if (*cp >= 0x10000) {
            unit = char16_t(0xD800 + ((*cp - 0x10000) >> 10));
            low = char16_t(0xDC00 + ((*cp - 0x10000) & 0x3FF));
        } else {
            unit = char16_t(*cp);
        }
        return true;
    }
};

// UTF-16 units one by one as UTF-8 appended to `out`, surrogates paired as utf16ToUtf8() does.
struct Utf8Out {
    std::string& out;
    char16_t high = 0;
    void operator()(char16_t c) {
        if (high) {
            const char16_t h = high;
            high = 0;
            if (c >= 0xDC00 && c <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((char32_t(h) - 0xD800) << 10) + (char32_t(c) - 0xDC00));
                return;
            }
            appendUtf8(out, 0xFFFD);
        }
        if (c >= 0xD800 && c <= 0xDBFF)
            high = c;
        else
            appendUtf8(out, (c >= 0xDC00 && c <= 0xDFFF) ? char32_t(0xFFFD) : char32_t(c));
    }
    void finish() {
        if (high)
            appendUtf8(out, 0xFFFD);
        high = 0;
    }
};

// The value line Wine writes for `data` of `type`: a string form, dword: or hex(N):.
std::string wineValueText(const std::string& name, uint32_t type, const std::vector<uint8_t>& data);
// The value line Wine writes for the string `text` of a string type: the same line as
// wineValueText() of encodeRegString(type, text), made without those bytes.
std::string wineStringText(const std::string& name, uint32_t type, std::string_view text);

// The name of a value line at `p` (into `name`; passed over without one) and the data after
// its "=" (`rest`).
bool splitValue(std::string_view line, size_t p, std::string* name, std::string_view& rest);
// Where the quoted text of a string form ("...", str:"...", str(2):"...", str(7):"...") starts in
// a value's data, with its type; npos for the other forms.
size_t stringFormAt(std::string_view rest, uint32_t& type);
// Parses one value line (with continuation lines read through `more`); without `data` it only
// checks that the value reads.
bool parseValueLine(std::string_view line, size_t p, std::string* name, uint32_t& type, std::vector<uint8_t>* data,
                    const std::function<std::optional<std::string_view>()>& more);

}  // namespace hive_text

}  // namespace plat
