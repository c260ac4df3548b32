#include "platform/hive.h"

#include "platform/file_stamp.h"
#include "platform/strutil.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace fs = std::filesystem;

namespace plat {

// ---------------------------------------------------------------------------------------------
// Text helpers

namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hexVal(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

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

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += char16_t(0xD800 + (cp >> 10));
        out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
        out += char16_t(cp);
    }
}

std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('\\', i);
        if (j == std::string_view::npos)
            j = path.size();
        if (j > i)
            parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

char hexDigitLower(int v) {
    return "0123456789abcdef"[v & 15];
}

std::string hexNumber(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

// FILETIME now (100 ns ticks since 1601).
uint64_t fileTimeNow() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return static_cast<uint64_t>(ns / 100) + 116444736000000000ULL;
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

namespace {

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

}  // namespace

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
// The parsed hive

namespace {

struct Span {
    size_t off = 0;
    size_t len = 0;
};

// A value keeps its lines alone: its data are read from them when asked for, so that a value is
// never held both as text and as data. Lines we wrote are kept together in the hive's `lines`
// (no allocation per value), long ones on their own.
struct Item {
    enum Kind : uint8_t { Value, Option, Other, Blank, Gone };  // Gone: a deleted value, written as nothing
    Kind kind = Other;
    bool owned = false;       // the lines are ours: `big`, or `span` in the hive's `lines`;
                              // else `span` in the source
    bool badKeyLine = false;  // a key line that did not parse: what follows belongs nowhere
    uint32_t type = 0;        // Value: its type
    Span span;
    std::string name;  // Value: its name
    std::unique_ptr<std::string> big;
};

// The value items of a section by name, without regard to (ASCII) case: open addressing over
// the items' own names, so that a value costs a few bytes here and no copy of its name.
class NameIndex {
public:
    // The item named `name` (any case), or SIZE_MAX.
    size_t find(std::string_view name, const std::vector<Item>& items) const {
        if (slots_.empty())
            return SIZE_MAX;
        for (size_t k = hashName(name) & mask();; k = (k + 1) & mask()) {
            const uint32_t at = slots_[k];
            if (at == kEmpty)
                return SIZE_MAX;
            if (at != kGone && equalsNoCase(items[at].name, name))
                return at;
        }
    }
    // Makes `name` stand for `item`; false when it stood for another item before.
    bool set(std::string_view name, size_t item, const std::vector<Item>& items) {
        if ((used_ + 1) * 4 > slots_.size() * 3)
            grow(items);
        size_t free = SIZE_MAX;
        for (size_t k = hashName(name) & mask();; k = (k + 1) & mask()) {
            const uint32_t at = slots_[k];
            if (at == kGone) {
                if (free == SIZE_MAX)
                    free = k;
                continue;
            }
            if (at == kEmpty) {
                if (free == SIZE_MAX) {
                    free = k;
                    ++used_;
                }
                slots_[free] = static_cast<uint32_t>(item);
                return true;
            }
            if (equalsNoCase(items[at].name, name)) {
                slots_[k] = static_cast<uint32_t>(item);
                return false;
            }
        }
    }
    // Drops `name` (before its item loses the name).
    void erase(std::string_view name, const std::vector<Item>& items) {
        if (slots_.empty())
            return;
        for (size_t k = hashName(name) & mask();; k = (k + 1) & mask()) {
            const uint32_t at = slots_[k];
            if (at == kEmpty)
                return;
            if (at != kGone && equalsNoCase(items[at].name, name)) {
                slots_[k] = kGone;
                return;
            }
        }
    }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX, kGone = UINT32_MAX - 1;
    std::vector<uint32_t> slots_;
    size_t used_ = 0;  // slots not empty (names and gaps)

    size_t mask() const { return slots_.size() - 1; }
    static size_t hashName(std::string_view name) {
        uint64_t h = 1469598103934665603ULL;
        for (char c : name)
            h = (h ^ static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c)) * 1099511628211ULL;
        return static_cast<size_t>(h ^ (h >> 29));
    }
    void grow(const std::vector<Item>& items) {
        std::vector<uint32_t> old = std::move(slots_);
        size_t live = 0;
        for (uint32_t at : old)
            live += at < kGone;
        size_t n = 16;
        while (n * 3 < (live + 1) * 8)
            n *= 2;  // at most about a third full after growing
        slots_.assign(n, kEmpty);
        used_ = 0;
        for (uint32_t at : old) {
            if (at >= kGone)
                continue;
            size_t k = hashName(items[at].name) & mask();
            while (slots_[k] != kEmpty)
                k = (k + 1) & mask();
            slots_[k] = at;
            ++used_;
        }
    }
};

// What a section holds once parsed: its lines as items, and once changed its key line.
struct SectionBody {
    // When changed: the key line up to ']' (where it stands in the source, or ours in the hive's
    // `lines`) and the rest of it.
    Span head;
    std::string tail;
    uint64_t time = 0;  // ownTime: the stamp of its "#time=" line
    std::vector<Item> items;
    // The values by name in any case (the last item of each name), the "#time=" options and the
    // first broken key line, so that a change to one value of a key costs the same however many
    // values it holds. Built on first use; kept up to date by every change.
    NameIndex index;
    std::vector<size_t> timeItems;
    size_t firstBad = SIZE_MAX;
    uint32_t broken = 0;  // lines kept without being understood (counted up to 2^32-1)
    bool headOwned = false;
    bool ownTime = false;  // a section we made: its "#time=" line is written from `time`
    bool indexed = false;
    bool duplicates = false;  // some name stands twice: deletions look at every item
};

// One key section: its key line and the lines up to the next key line. Sections are parsed
// on first use (a hive of many keys costs little for the keys never looked into); a section that
// was never changed is written back as its source text.
struct Section {
    Span span;             // the whole section in the source
    size_t headLen = 0;    // key line up to and including ']'
    size_t lineLen = 0;    // the whole key line with its '\n'
    bool parsed = false;   // `body` is there
    bool changed = false;  // written from head/tail/items
    bool deleted = false;
    std::unique_ptr<SectionBody> body;
};

struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return compareNoCase(a, b) < 0; }
};

// The sections of one key: nearly always one, held without a block of its own.
class SectionRefs {
public:
    using const_reverse_iterator = std::reverse_iterator<Section* const*>;
    Section* const* begin() const { return many_ ? many_->data() : &one_; }
    Section* const* end() const { return many_ ? many_->data() + many_->size() : &one_ + (one_ ? 1 : 0); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    size_t size() const { return static_cast<size_t>(end() - begin()); }
    bool empty() const { return begin() == end(); }
    Section* front() const { return *begin(); }
    Section* back() const { return *(end() - 1); }
    void push_back(Section* s) {
        if (!one_ && !many_) {
            one_ = s;
            return;
        }
        if (!many_)
            many_ = std::make_unique<std::vector<Section*>>(1, one_);
        many_->push_back(s);
    }

private:
    Section* one_ = nullptr;
    std::unique_ptr<std::vector<Section*>> many_;
};

struct Node {
    std::map<std::string, std::unique_ptr<Node>, NameLess> children;  // keyed by spelling
    SectionRefs sections;
};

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

struct Hive::Impl {
    std::string source;      // the text read, ending with '\n'
    size_t preambleLen = 0;  // lines before the first key line
    bool hasHeader = false;
    size_t preambleBroken = 0;
    std::string relativeTo;
    std::vector<std::unique_ptr<Section>> sections;
    Node root;
    std::string lines;       // the short lines of the items we wrote, one after the other
    size_t linesUnused = 0;  // bytes of `lines` that no item uses any more

    static constexpr size_t kBigLines = 4096;  // longer lines are kept on their own

    std::string_view src(Span s) const { return std::string_view(source).substr(s.off, s.len); }
    std::string_view itemText(const Item& it) const {
        if (!it.owned)
            return src(it.span);
        if (it.big)
            return *it.big;
        return std::string_view(lines).substr(it.span.off, it.span.len);
    }

    // Gives the item our own lines `text` (empty for a deleted value). Views of item texts taken
    // before may no longer be valid.
    void setText(Item& it, std::string text) {
        if (it.owned && !it.big && it.span.len == text.size() && !text.empty()) {
            lines.replace(it.span.off, text.size(), text);  // same length (a new time): in place
            return;
        }
        if (it.owned && !it.big)
            linesUnused += it.span.len;
        it.owned = true;
        it.big.reset();
        it.span = Span{};
        compactLines();  // before the new lines go in: `it` may not be in a section yet
        if (text.size() > kBigLines) {
            it.big = std::make_unique<std::string>(std::move(text));
        } else if (!text.empty()) {
            it.span = Span{lines.size(), text.size()};
            lines += text;
        }
    }

    // Copies the lines still in use into a new `lines` once most of it is unused.
    void compactLines() {
        if (linesUnused < (size_t(1) << 20) || linesUnused < lines.size() / 2)
            return;
        std::string kept;
        kept.reserve(lines.size() - std::min(linesUnused, lines.size()));
        auto keep = [&](Span& span) {
            const size_t off = kept.size();
            kept.append(lines, span.off, span.len);
            span.off = off;
        };
        for (const auto& sec : sections) {
            if (!sec->body)
                continue;
            if (sec->body->headOwned)
                keep(sec->body->head);
            for (Item& it : sec->body->items)
                if (it.owned && !it.big && it.span.len)
                    keep(it.span);
        }
        lines = std::move(kept);
        linesUnused = 0;
    }

    Node* find(std::string_view path) const {
        const Node* n = &root;
        for (std::string_view part : splitPath(path)) {
            auto it = n->children.find(part);
            if (it == n->children.end())
                return nullptr;
            n = it->second.get();
        }
        return const_cast<Node*>(n);
    }

    Node* make(std::string_view path) {
        Node* n = &root;
        for (std::string_view part : splitPath(path)) {
            auto it = n->children.find(part);
            if (it == n->children.end())
                it = n->children.emplace(std::string(part), std::make_unique<Node>()).first;
            n = it->second.get();
        }
        return n;
    }

    // The path of `path` with the spelling of the existing keys.
    std::string spelledPath(std::string_view path) const {
        std::string p;
        const Node* n = &root;
        for (std::string_view part : splitPath(path)) {
            auto it = n->children.find(part);
            if (it == n->children.end())
                return {};
            n = it->second.get();
            if (!p.empty())
                p += '\\';
            p += it->first;
        }
        return p;
    }

    static std::string joinParts(const std::vector<std::string_view>& parts) {
        std::string p;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i)
                p += '\\';
            p += parts[i];
        }
        return p;
    }

    void ensureParsed(Section& sec) const;
    void parseAll() const {
        for (const auto& sec : sections)
            ensureParsed(*sec);
    }

    // Makes the section writable from its parts.
    void own(Section& sec) const {
        ensureParsed(sec);
        if (sec.changed)
            return;
        std::string_view whole = src(sec.span);
        sec.body->head = Span{sec.span.off, sec.headLen};
        sec.body->headOwned = false;
        sec.body->tail = std::string(whole.substr(sec.headLen, sec.lineLen - sec.headLen));
        sec.changed = true;
    }

    void touch(Section& sec) {
        own(sec);
        uint64_t ft = fileTimeNow();
        // The time after the key name is renewed only where it is a plain number.
        if (sec.body->tail.find_first_not_of(" \t\r\n0123456789") == std::string::npos)
            sec.body->tail = " " + std::to_string((ft - 116444736000000000ULL) / 10000000ULL) + "\n";
        ensureIndexed(sec);
        for (size_t i : sec.body->timeItems)
            setText(sec.body->items[i], "#time=" + hexNumber(ft) + "\n");
        if (sec.body->ownTime)
            sec.body->time = ft;
    }

    void ensureIndexed(Section& sec) const {
        ensureParsed(sec);
        if (sec.body->indexed)
            return;
        sec.body->indexed = true;
        for (size_t i = 0; i < sec.body->items.size(); ++i) {
            const Item& it = sec.body->items[i];
            if (it.kind == Item::Value) {
                if (!sec.body->index.set(it.name, i, sec.body->items))
                    sec.body->duplicates = true;
            } else if (it.kind == Item::Option && itemText(it).substr(0, 6) == "#time=") {
                sec.body->timeItems.push_back(i);
            } else if (it.badKeyLine && sec.body->firstBad == SIZE_MAX) {
                sec.body->firstBad = i;
            }
        }
    }

    // The last value item named `name` (in any case) in `sec`, or nullptr.
    Item* findValue(Section& sec, std::string_view name) const {
        ensureIndexed(sec);
        const size_t at = sec.body->index.find(name, sec.body->items);
        return at == SIZE_MAX ? nullptr : &sec.body->items[at];
    }

    Section* newSection(Node* node, std::string_view path) {
        auto sec = std::make_unique<Section>();
        sec->parsed = true;
        sec->changed = true;
        sec->body = std::make_unique<SectionBody>();
        Section* raw = sec.get();
        sections.push_back(std::move(sec));  // in place before its lines go in (see compactLines)
        node->sections.push_back(raw);
        std::string head = "\n[";  // escaped straight from UTF-8: a long name is not copied over
        appendWineEscapedFrom(head, Utf8Units{spelledPath(path)}, "[]");
        head += ']';
        compactLines();
        raw->body->head = Span{lines.size(), head.size()};
        raw->body->headOwned = true;
        lines += head;
        raw->body->ownTime = true;  // the "#time=" line comes first, as Wine writes it
        touch(*raw);
        return raw;
    }

    // New values go after the last line of the key's own, before trailing blank lines and
    // before a broken key line (whatever follows that would not be read as this key's).
    void insertValue(Section& sec, Item item) const {
        ensureIndexed(sec);
        size_t at = std::min(sec.body->firstBad, sec.body->items.size());
        while (at > 0 && sec.body->items[at - 1].kind == Item::Blank)
            --at;
        // Only blank lines, options and lines that belong to no key follow `at`: no value moves.
        const std::string name = item.name;
        sec.body->items.insert(sec.body->items.begin() + static_cast<long>(at), std::move(item));
        sec.body->index.set(name, at, sec.body->items);
        for (size_t& i : sec.body->timeItems)
            if (i >= at)
                ++i;
        if (sec.body->firstBad != SIZE_MAX)
            ++sec.body->firstBad;
    }

    static void markDeleted(Node* n) {
        for (Section* s : n->sections)
            s->deleted = true;
        for (auto& [name, child] : n->children)
            markDeleted(child.get());
    }

    // The data of a value item, read again from its lines.
    bool itemData(const Item& it, std::vector<uint8_t>& data) const;
    // The text of a string value item as decodeRegString() gives it, without its bytes.
    std::string itemString(const Item& it) const;
    // Sets a value whose lines `textFor(name as spelled)` gives; `holds(data)`: whether an
    // existing value's data are the same.
    bool set(std::string_view path, std::string_view name, uint32_t type,
             const std::function<std::string(const std::string&)>& textFor,
             const std::function<bool(const std::vector<uint8_t>&)>& holds);

    void load(std::string text);
    // Parses the lines of [from, to) into `items`; `orphan` when they follow no usable key line.
    size_t parseLines(size_t from, size_t to, bool orphan, std::vector<Item>& items) const;
};

namespace {

// The next line of `text` from `pos`: raw (with '\n') and content (without line end).
bool nextLine(std::string_view text, size_t& pos, size_t end, std::string_view& raw, std::string_view& content) {
    if (pos >= end)
        return false;
    const void* nl = std::memchr(text.data() + pos, '\n', end - pos);
    size_t stop = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1 : end;
    raw = text.substr(pos, stop - pos);
    content = raw;
    if (!content.empty() && content.back() == '\n')
        content.remove_suffix(1);
    if (!content.empty() && content.back() == '\r')
        content.remove_suffix(1);
    pos = stop;
    return true;
}

// Parses one value line (with continuation lines read through `more`); without `data` it only
// checks that the value reads.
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

}  // namespace

namespace {

// A key path up to its closing ']', as UTF-8; plain ASCII paths skip the UTF-16 round trip.
bool unescapeKeyPath(std::string_view line, size_t& pos, std::string& out) {
    size_t p = pos;
    out.clear();
    while (p < line.size() && line[p] != ']') {
        char c = line[p];
        if (static_cast<unsigned char>(c) >= 0x80)
            break;
        if (c == '\\') {
            if (p + 1 >= line.size())
                break;
            char e = line[p + 1];
            if (e != '\\' && e != '[' && e != ']' && e != '"')
                break;
            out += e;
            p += 2;
            continue;
        }
        out += c;
        ++p;
    }
    if (p < line.size() && line[p] == ']') {
        pos = p + 1;
        return true;
    }
    size_t q = pos;
    auto path16 = unescapeWineString(line, q, ']');
    if (!path16)
        return false;
    out = utf16ToUtf8(*path16);
    pos = q;
    return true;
}

}  // namespace

size_t Hive::Impl::parseLines(size_t from, size_t to, bool orphan, std::vector<Item>& items) const {
    std::string_view text(source);
    size_t pos = from, broken = 0;
    std::string_view raw, line;
    while (nextLine(text, pos, to, raw, line)) {
        Item it;
        it.span = Span{static_cast<size_t>(raw.data() - text.data()), raw.size()};
        size_t p = 0;
        while (p < line.size() && isBlank(line[p]))
            ++p;
        char c = p < line.size() ? line[p] : '\0';
        if (c == '\0') {
            it.kind = Item::Blank;
        } else if (c == '#') {
            it.kind = Item::Option;
        } else if (c == ';') {
            it.kind = Item::Other;
        } else if (c == '[') {
            // Only a key line that did not parse gets here: what follows it belongs nowhere.
            it.kind = Item::Other;
            it.badKeyLine = true;
            orphan = true;
            ++broken;
        } else if ((c == '"' || c == '@') && !orphan) {
            bool ok = parseValueLine(line, p, &it.name, it.type, nullptr, [&]() -> std::optional<std::string_view> {
                // A continuation line: indented, and never one that starts a key or a value.
                size_t save = pos;
                std::string_view r2, l2;
                if (!nextLine(text, pos, to, r2, l2))
                    return std::nullopt;
                size_t k = 0;
                while (k < l2.size() && isBlank(l2[k]))
                    ++k;
                if (k == 0 || (k < l2.size() && (l2[k] == '[' || l2[k] == '"' || l2[k] == '@'))) {
                    pos = save;
                    return std::nullopt;
                }
                return l2;
            });
            it.span.len = pos - it.span.off;
            if (ok) {
                it.kind = Item::Value;
            } else {
                it.kind = Item::Other;
                it.name.clear();
                ++broken;
            }
        } else {
            it.kind = Item::Other;
            ++broken;
        }
        items.push_back(std::move(it));
    }
    return broken;
}

bool Hive::Impl::itemData(const Item& it, std::vector<uint8_t>& data) const {
    const std::string_view text = itemText(it);
    size_t pos = 0;
    std::string_view raw, line;
    if (!nextLine(text, pos, text.size(), raw, line))
        return false;
    size_t p = 0;
    while (p < line.size() && isBlank(line[p]))
        ++p;
    uint32_t type = 0;
    // The item holds its continuation lines and nothing else.
    return parseValueLine(line, p, nullptr, type, &data, [&]() -> std::optional<std::string_view> {
        std::string_view r2, l2;
        if (!nextLine(text, pos, text.size(), r2, l2))
            return std::nullopt;
        return l2;
    });
}

std::string Hive::Impl::itemString(const Item& it) const {
    const std::string_view text = itemText(it);
    size_t pos = 0;
    std::string_view raw, line, rest;
    uint32_t type = 0;
    size_t at = std::string_view::npos;
    if (nextLine(text, pos, text.size(), raw, line)) {
        size_t p = 0;
        while (p < line.size() && isBlank(line[p]))
            ++p;
        if (p < line.size() && splitValue(line, p, nullptr, rest))
            at = stringFormAt(rest, type);
    }
    if (at == std::string_view::npos || type != it.type) {
        std::vector<uint8_t> data;  // another form (hex): through its bytes
        itemData(it, data);
        return decodeRegString(it.type, data);
    }
    // Straight from the escapes to UTF-8, pairing surrogates as utf16ToUtf8() does.
    std::string out;
    out.reserve(rest.size() - at);
    Utf8Out put{out};
    size_t r = at;
    unescapeWine(rest, r, '"', [&](char16_t u) { put(u); });
    put.finish();
    if (it.type == 7)
        while (!out.empty() && out.back() == '\0')
            out.pop_back();  // as the bytes lose their zeros
    return out;
}

void Hive::Impl::ensureParsed(Section& sec) const {
    if (sec.parsed)
        return;
    sec.parsed = true;
    sec.body = std::make_unique<SectionBody>();
    const size_t broken = parseLines(sec.span.off + sec.lineLen, sec.span.off + sec.span.len, false, sec.body->items);
    sec.body->broken = static_cast<uint32_t>(std::min<size_t>(broken, UINT32_MAX));
}

void Hive::Impl::load(std::string text) {
    source = std::move(text);
    if (!source.empty() && source.back() != '\n')
        source += '\n';
    std::string_view all(source);

    size_t pos = 0;
    std::string_view raw, line;
    if (nextLine(all, pos, all.size(), raw, line) && line == kHeader)
        hasHeader = true;

    // Find the key lines; the values of each section are parsed when first used.
    pos = 0;
    Section* current = nullptr;
    std::vector<std::pair<const std::string*, Node*>> lastChain;
    while (pos < all.size()) {
        size_t start = pos;
        nextLine(all, pos, all.size(), raw, line);
        size_t p = 0;
        while (p < line.size() && isBlank(line[p]))
            ++p;
        if (p >= line.size() || line[p] != '[')
            continue;
        size_t q = p + 1;
        std::string path;
        if (!unescapeKeyPath(line, q, path))
            continue;  // stays a line of the section before it
        if (current)
            current->span.len = start - current->span.off;
        else
            preambleLen = start;

        auto sec = std::make_unique<Section>();
        sec->span.off = start;
        sec->headLen = q;
        sec->lineLen = raw.size();
        // Keys come mostly in order: start from the longest part shared with the key before.
        std::vector<std::string_view> parts = splitPath(path);
        size_t k = 0;
        while (k < parts.size() && k < lastChain.size() && parts[k] == *lastChain[k].first)
            ++k;
        Node* n = k ? lastChain[k - 1].second : const_cast<Node*>(&root);
        lastChain.resize(k);
        for (size_t i = k; i < parts.size(); ++i) {
            auto it = n->children.find(parts[i]);
            if (it == n->children.end())
                it = n->children.emplace(std::string(parts[i]), std::make_unique<Node>()).first;
            n = it->second.get();
            lastChain.emplace_back(&it->first, n);
        }
        n->sections.push_back(sec.get());
        current = sec.get();
        sections.push_back(std::move(sec));
    }
    if (current)
        current->span.len = all.size() - current->span.off;
    else
        preambleLen = all.size();

    std::vector<Item> pre;
    preambleBroken = parseLines(hasHeader ? std::min(preambleLen, all.find('\n') + 1) : 0, preambleLen, true, pre);
}

Hive::Hive() : d_(std::make_unique<Impl>()) {}
Hive::Hive(std::string text) : d_(std::make_unique<Impl>()) {
    d_->load(std::move(text));
}
Hive::~Hive() = default;
Hive::Hive(Hive&&) noexcept = default;
Hive& Hive::operator=(Hive&&) noexcept = default;

void Hive::setRelativeTo(std::string_view registryPath) {
    d_->relativeTo = std::string(registryPath);
}

std::string Hive::text() const {
    std::string out;
    out.reserve(d_->source.size() + 4096);
    write([&](std::string_view piece) { out += piece; });
    return out;
}

void Hive::write(const std::function<void(std::string_view)>& put) const {
    char last[2] = {0, 0};  // the last two characters put
    size_t count = 0;
    auto emit = [&](std::string_view piece) {
        if (piece.empty())
            return;
        last[0] = piece.size() >= 2 ? piece[piece.size() - 2] : last[1];
        last[1] = piece.back();
        count += piece.size();
        put(piece);
    };
    if (!d_->hasHeader) {
        emit(kHeader);
        emit("\n");
        if (d_->source.empty() && !d_->relativeTo.empty())
            emit(";; All keys relative to " + escapeWineString(utf8ToUtf16(d_->relativeTo), "") + "\n");
    }
    emit(std::string_view(d_->source).substr(0, d_->preambleLen));
    for (const auto& s : d_->sections) {
        if (s->deleted)
            continue;
        if (!s->changed) {
            emit(d_->src(s->span));
            continue;
        }
        // A new section brings its own blank line; do not double one already there.
        const std::string_view head = s->body->headOwned
                                          ? std::string_view(d_->lines).substr(s->body->head.off, s->body->head.len)
                                          : d_->src(s->body->head);
        const bool skip = !head.empty() && head[0] == '\n' && count >= 2 && last[0] == '\n' && last[1] == '\n';
        emit(head.substr(skip ? 1 : 0));
        emit(s->body->tail);
        if (s->body->ownTime)
            emit("#time=" + hexNumber(s->body->time) + "\n");
        for (const Item& it : s->body->items)
            emit(d_->itemText(it));
    }
}

bool Hive::keyExists(std::string_view path) const {
    return d_->find(path) != nullptr;
}

std::vector<std::string> Hive::subkeyNames(std::string_view path) const {
    std::vector<std::string> names;
    if (const Node* n = d_->find(path)) {
        names.reserve(n->children.size());
        for (const auto& [name, child] : n->children)
            names.push_back(name);
    }
    return names;
}

std::vector<std::string> Hive::valueNames(std::string_view path) const {
    std::vector<std::string> names;
    const Node* n = d_->find(path);
    if (!n)
        return names;
    if (n->sections.size() == 1) {
        // One section whose names each stand once (the usual key): no set of names beside them.
        Section& s = *n->sections.front();
        d_->ensureIndexed(s);
        if (!s.body->duplicates) {
            for (const Item& it : s.body->items)
                if (it.kind == Item::Value)
                    names.push_back(it.name);
            return names;
        }
    }
    std::unordered_set<std::string> seen;
    for (Section* s : n->sections) {
        d_->ensureParsed(*s);
        for (const Item& it : s->body->items)
            if (it.kind == Item::Value && seen.insert(upperAscii(it.name)).second)
                names.push_back(it.name);
    }
    return names;
}

std::optional<HiveValue> Hive::value(std::string_view path, std::string_view name) const {
    const Node* n = d_->find(path);
    if (!n)
        return std::nullopt;
    // A later section of the same key wins, as when Wine loads the file.
    for (auto s = n->sections.rbegin(); s != n->sections.rend(); ++s)
        if (const Item* it = d_->findValue(**s, name)) {
            HiveValue v{it->name, it->type, {}};
            d_->itemData(*it, v.data);
            return v;
        }
    return std::nullopt;
}

bool Hive::stringValue(std::string_view path, std::string_view name, uint32_t& type, std::string& text) const {
    const Node* n = d_->find(path);
    if (!n)
        return false;
    for (auto s = n->sections.rbegin(); s != n->sections.rend(); ++s)
        if (const Item* it = d_->findValue(**s, name)) {
            type = it->type;
            if (type == 1 || type == 2 || type == 7)
                text = d_->itemString(*it);
            return true;
        }
    return false;
}

bool Hive::createKey(std::string_view path) {
    if (splitPath(path).empty() || d_->find(path))
        return false;
    Node* n = d_->make(path);
    d_->newSection(n, path);
    return true;
}

bool Hive::Impl::set(std::string_view path, std::string_view name, uint32_t type,
                     const std::function<std::string(const std::string&)>& textFor,
                     const std::function<bool(const std::vector<uint8_t>&)>& holds) {
    if (splitPath(path).empty())
        return false;  // values live in keys, never at the root
    Node* n = find(path);
    if (!n)
        n = make(path);
    for (auto s = n->sections.rbegin(); s != n->sections.rend(); ++s) {
        Item* it = findValue(**s, name);
        if (!it)
            continue;
        std::string text = textFor(it->name);
        if (it->type == type && itemText(*it) == text)
            return false;
        if (it->type == type) {
            std::vector<uint8_t> old;  // the same data spelled another way
            if (itemData(*it, old) && holds(old))
                return false;
        }
        own(**s);
        it->type = type;
        setText(*it, std::move(text));
        touch(**s);
        return true;
    }
    Section* sec = n->sections.empty() ? newSection(n, path) : n->sections.back();
    own(*sec);
    Item it;
    it.kind = Item::Value;
    it.name = std::string(name);
    it.type = type;
    setText(it, textFor(it.name));
    insertValue(*sec, std::move(it));
    touch(*sec);
    return true;
}

bool Hive::setValue(std::string_view path, std::string_view name, uint32_t type, std::vector<uint8_t> data) {
    return d_->set(
        path, name, type, [&](const std::string& spelled) { return wineValueText(spelled, type, data); },
        [&](const std::vector<uint8_t>& old) { return old == data; });
}

bool Hive::setString(std::string_view path, std::string_view name, uint32_t type, std::string_view text) {
    return d_->set(
        path, name, type, [&](const std::string& spelled) { return wineStringText(spelled, type, text); },
        [&](const std::vector<uint8_t>& old) { return old == encodeRegString(type, text); });
}

bool Hive::deleteValue(std::string_view path, std::string_view name) {
    Node* n = d_->find(path);
    if (!n)
        return false;
    bool changed = false;
    // A deleted value stays in its place as a gap, so that no other item moves.
    auto remove = [&](Item& it) {
        it.kind = Item::Gone;
        d_->setText(it, {});
        it.name.clear();
    };
    for (Section* s : n->sections) {
        Item* found = d_->findValue(*s, name);
        if (!found)
            continue;
        d_->own(*s);
        s->body->index.erase(name, s->body->items);  // while the item still has its name
        if (s->body->duplicates) {
            for (Item& it : s->body->items)
                if (it.kind == Item::Value && equalsNoCase(it.name, name))
                    remove(it);
        } else {
            remove(*found);
        }
        d_->touch(*s);
        changed = true;
    }
    return changed;
}

bool Hive::deleteKey(std::string_view path) {
    auto parts = splitPath(path);
    if (parts.empty())
        return false;
    Node* n = d_->find(path);
    if (!n)
        return false;
    Impl::markDeleted(n);
    std::string last(parts.back());
    parts.pop_back();
    std::string parentPath = Impl::joinParts(parts);
    Node* parent = d_->find(parentPath);
    parent->children.erase(parent->children.find(last));
    // The parent stays a key, as on Windows: give it a section when it had only its child.
    if (!parts.empty() && parent->sections.empty() && parent->children.empty())
        d_->newSection(parent, parentPath);
    std::erase_if(d_->sections, [&](const std::unique_ptr<Section>& s) {
        if (!s->deleted)
            return false;
        if (s->body) {
            if (s->body->headOwned)
                d_->linesUnused += s->body->head.len;
            for (const Item& it : s->body->items)
                if (it.owned && !it.big)
                    d_->linesUnused += it.span.len;
        }
        return true;
    });
    d_->compactLines();
    return true;
}

size_t Hive::keyCount() const {
    return d_->sections.size();
}

size_t Hive::brokenLines() const {
    d_->parseAll();
    size_t n = d_->preambleBroken;
    for (const auto& s : d_->sections)
        n += s->body ? s->body->broken : 0;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Files: cache, lock, atomic replace

namespace {

using FileId = FileStamp;

bool earlier(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// An open descriptor of a file this process wrote: while it is open the file's inode cannot be
// freed, so no file made later can get its number.
class Pin {
public:
    Pin() = default;
    Pin(Pin&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Pin& operator=(Pin&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Pin() { reset(); }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct CacheEntry {
    FileId id;             // of the file as last read or written
    size_t hash = 0;       // of its text then
    bool racy = false;     // written in the last moment: the same identity may hide a change
    bool pending = false;  // changed inside a batch and not yet written: the file is not looked at
    Pin pin;               // the file we wrote, while a file made in the same moment could pass for it
    std::unique_ptr<Hive> hive;
};

struct Held {
    std::string key;
    fs::path file;
    int lockFd = -1;
    bool dirty = false;
    bool broken = false;  // a change failed half made: the batch's state of this file is gone
};

struct OpenBatch {
    const HiveBatch* batch = nullptr;
    std::string failure;  // the first change made while it was open that failed
};

struct BatchState {
    std::vector<OpenBatch> open;  // the outermost first
    std::vector<Held> held;
    bool active() const { return !open.empty(); }
};

std::recursive_mutex g_mutex;
std::map<std::string, CacheEntry> g_cache;
uint64_t g_parses = 0;
thread_local BatchState t_batch;

// Files are hashed, and written, in pieces of this size: a hive being saved is hashed as it goes.
constexpr size_t kPiece = size_t(1) << 20;

size_t hashPiece(size_t hash, std::string_view piece) {
    return (hash ^ std::hash<std::string_view>{}(piece)) * 0x100000001b3ULL;
}

size_t hashText(std::string_view s) {
    size_t hash = 0;
    for (size_t i = 0; i < s.size(); i += kPiece)
        hash = hashPiece(hash, s.substr(i, kPiece));
    return hash;
}

std::string cacheKey(const fs::path& file) {
    std::error_code ec;
    fs::path abs = fs::absolute(file, ec);
    return (ec ? file : abs).lexically_normal().string();
}

std::string sysError(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

bool readFile(const fs::path& file, std::string& text, FileId& id, std::string& error) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            id = FileId{};
            text.clear();
            return true;
        }
        error = sysError("cannot open " + file.string(), errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = sysError("cannot read " + file.string(), errno);
        ::close(fd);
        return false;
    }
    // One byte more than the size: the read that finds the end needs no larger buffer.
    text.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    for (;;) {
        if (got == text.size())
            text.resize(text.size() + 4096);
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = sysError("cannot read " + file.string(), errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    ::close(fd);
    id = stampOf(st);
    return true;
}

// The hash of a file's text as hashText() gives it, read piece by piece (never held whole).
bool hashFile(const fs::path& file, size_t& hash, FileId& id, std::string& error) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        error = sysError("cannot read " + file.string(), errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    std::string piece(kPiece, '\0');
    size_t got = 0;
    hash = 0;
    for (;;) {
        ssize_t n = ::read(fd, piece.data() + got, kPiece - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = sysError("cannot read " + file.string(), errno);
            ::close(fd);
            return false;
        }
        got += static_cast<size_t>(n);
        if (got == kPiece || (n == 0 && got > 0)) {
            hash = hashPiece(hash, std::string_view(piece.data(), got));
            got = 0;
        }
        if (n == 0)
            break;
    }
    ::close(fd);
    id = stampOf(st);
    return true;
}

std::string defaultRelativeTo(const fs::path& file) {
    std::string name = lowerAscii(file.filename().string());
    if (name == "system.reg")
        return "REGISTRY\\Machine";
    if (name == "user.reg")
        return "REGISTRY\\User\\S-1-5-21-0-0-0-1000";
    if (name == "userdef.reg")
        return "REGISTRY\\User\\.Default";
    return "REGISTRY";
}

// The cached hive of `file`, parsed again only when the file changed. Caller holds g_mutex.
CacheEntry* load(const fs::path& file, const std::string& key, std::string& error) {
    auto it = g_cache.find(key);
    // A batch's changes are the state this process sees; its commit compares the file.
    if (it != g_cache.end() && it->second.pending)
        return &it->second;
    struct stat st {};
    FileId now;
    if (::stat(file.c_str(), &st) == 0)
        now = stampOf(st);
    else if (errno != ENOENT) {
        error = sysError("cannot read " + file.string(), errno);
        return nullptr;
    }
    if (it != g_cache.end() && it->second.id == now) {
        CacheEntry& e = it->second;
        if (e.pin.held() && !changedJustNow(e.id.ctime))
            e.pin.reset();
        if (!e.racy || !now.exists)
            return &e;
        // Same identity within the clock's grain: compare the content (no parse when equal).
        size_t hash = 0;
        FileId id;
        if (!hashFile(file, hash, id, error))
            return nullptr;
        if (id == now && hash == e.hash) {
            if (!changedJustNow(now.mtime))
                e.racy = false;
            return &e;
        }
    }
    std::string text;
    FileId id;
    if (!readFile(file, text, id, error))
        return nullptr;
    CacheEntry e;
    e.id = id;
    e.hash = hashText(text);
    e.racy = id.exists && changedJustNow(id.mtime);
    e.hive = std::make_unique<Hive>(std::move(text));
    if (!id.exists)
        e.hive->setRelativeTo(defaultRelativeTo(file));
    ++g_parses;
    auto& slot = g_cache[key];
    slot = std::move(e);
    return &slot;
}

bool isWineHive(const fs::path& file) {
    std::string name = lowerAscii(file.filename().string());
    return name == "system.reg" || name == "user.reg" || name == "userdef.reg";
}

bool writeAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces `file` with what `body` writes to the descriptor it is given: temporary file beside
// it, fsync, rename, fsync of the folder. `newId` is the new file's identity after the rename;
// `pin` keeps it open.
bool replaceFile(const fs::path& file, const std::function<bool(int)>& body, FileId& newId, Pin& pin,
                 std::string& error) {
    fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::string tmpl = (dir / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        error = sysError("cannot write " + file.string(), errno);
        return false;
    }
    mode_t mode = 0644;
    struct stat old {};
    if (::stat(file.c_str(), &old) == 0)
        mode = old.st_mode & 07777;
    struct stat st {};
    bool ok = body(fd) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    int err = errno;
    if (ok && ::rename(tmpl.c_str(), file.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    // Taken after the rename, which may change the file's change time. Without it the file reads
    // as changed and is read again.
    if (ok && ::fstat(fd, &st) != 0)
        st = {};
    if (!ok) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        error = sysError("cannot write " + file.string(), err);
        return false;
    }
    pin.reset(fd);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    newId = stampOf(st);
    return true;
}

int takeLock(const fs::path& file, std::string& error) {
    fs::path lockPath = file;
    lockPath += ".lock";
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = sysError("cannot lock " + file.string(), errno);
        return -1;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > until) {
            error = errno == EWOULDBLOCK ? "the registry file " + file.string() + " stays locked by another process"
                                         : sysError("cannot lock " + file.string(), errno);
            ::close(fd);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fd;
}

void releaseLock(int fd) {
    if (fd >= 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
}

// Checks that a change to `file` may be made at all.
bool writable(const fs::path& file, std::string& error) {
    if (isWineHive(file) && wineServerRunning(file.parent_path())) {
        error = "Wine is running for this prefix (" + file.parent_path().string() +
                "); close its programs (wineserver -k) before changing " + file.filename().string();
        return false;
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        if ((st.st_mode & 0222) == 0 || ::access(file.c_str(), W_OK) != 0) {
            error = "the registry file " + file.string() + " is read-only";
            return false;
        }
    }
    return true;
}

bool saveEntry(const fs::path& file, CacheEntry& e, std::string& error) {
    // Written and hashed piece by piece: the text is never held whole beside the hive.
    size_t hash = 0;
    auto body = [&](int fd) {
        std::string piece;
        piece.reserve(kPiece);
        bool ok = true;
        auto flush = [&] {
            hash = hashPiece(hash, piece);
            ok = ok && writeAll(fd, piece);
            piece.clear();
        };
        e.hive->write([&](std::string_view s) {
            while (!s.empty()) {
                const size_t n = std::min(s.size(), kPiece - piece.size());
                piece.append(s.substr(0, n));
                s.remove_prefix(n);
                if (piece.size() == kPiece)
                    flush();
            }
        });
        if (!piece.empty())
            flush();
        return ok;
    };
    FileId id;
    Pin pin;
    if (!replaceFile(file, body, id, pin, error))
        return false;
    e.id = id;
    e.hash = hash;
    e.pending = false;
    // Any later change by another program shows in the identity of the file we made: a file put
    // in its place has another inode (ours is held open until the moment has passed), and a write
    // into ours after the rename gets a later modification time than ours had, when ours was
    // written before the tick in which the file was last changed (ctime). Only within that same
    // tick could a write hide: then the file is compared by content, as one another program wrote.
    e.racy = !earlier(id.mtime, id.ctime);
    if (!e.racy)
        e.pin = std::move(pin);
    return true;
}

// Whether `file` is no longer what the entry was read from or written as (another program
// changed it while a batch held its changes). A file that cannot be read counts as changed.
bool changedOnDisk(const fs::path& file, const CacheEntry& e, std::string& error) {
    struct stat st {};
    FileId now;
    if (::stat(file.c_str(), &st) == 0)
        now = stampOf(st);
    bool changed = !(now == e.id);
    if (!changed && e.racy && now.exists) {
        size_t hash = 0;
        FileId id;
        changed = !hashFile(file, hash, id, error) || !(id == now) || hash != e.hash;
    }
    if (changed)
        error = "the registry file " + file.string() +
                " was changed by another program while changes to it were being made; they were not written";
    return changed;
}

// Notes a failed change for every open batch that has none yet.
void noteFailure(const std::string& why) {
    for (OpenBatch& b : t_batch.open)
        if (b.failure.empty())
            b.failure = why;
}

}  // namespace

bool readHive(const fs::path& file, const std::function<void(const Hive&)>& fn, std::string* error) {
    std::lock_guard lock(g_mutex);
    std::string err;
    CacheEntry* e = load(file, cacheKey(file), err);
    if (!e) {
        if (error)
            *error = err;
        return false;
    }
    fn(*e->hive);
    return true;
}

bool changeHive(const fs::path& file, const std::function<HiveEdit(Hive&)>& fn, std::string* error) {
    std::lock_guard lock(g_mutex);
    std::string err;
    const std::string key = cacheKey(file);
    auto fail = [&](const std::string& why) {
        noteFailure(why);
        if (error)
            *error = why;
        return false;
    };

    Held* held = nullptr;
    if (t_batch.active())
        for (Held& h : t_batch.held)
            if (h.key == key)
                held = &h;
    if (held && held->broken)
        return fail("an earlier change to the registry file " + file.string() + " could not be made");

    // Inside a batch the file is judged at its first change and again when it is written.
    int lockFd = -1;
    if (!held) {
        if (!writable(file, err))
            return fail(err);
        lockFd = takeLock(file, err);
        if (lockFd < 0)
            return fail(err);
    }
    CacheEntry* e = load(file, key, err);
    if (!e) {
        releaseLock(lockFd);
        return fail(err);
    }
    HiveEdit r = fn(*e->hive);
    if (r == HiveEdit::Failed) {
        g_cache.erase(key);  // the edit may have been half made
        if (held)
            held->broken = true;  // and with it went what the batch made of the file
        releaseLock(lockFd);
        return fail("the registry change could not be made");
    }
    if (t_batch.active()) {
        if (!held)
            held = &t_batch.held.emplace_back(Held{key, file, lockFd, false, false});
        if (r == HiveEdit::Changed) {
            held->dirty = true;
            e->pending = true;
        }
        return true;
    }
    bool ok = true;
    if (r == HiveEdit::Changed && !saveEntry(file, *e, err)) {
        g_cache.erase(key);
        ok = false;
    }
    releaseLock(lockFd);
    return ok || fail(err);
}

HiveBatch::HiveBatch() {
    owner_ = !t_batch.active();
    t_batch.open.push_back(OpenBatch{this, {}});
}

HiveBatch::~HiveBatch() {
    if (open_)
        commit();
}

bool HiveBatch::commit(std::string* error) {
    if (!open_)
        return true;
    open_ = false;
    std::lock_guard lock(g_mutex);
    auto self =
        std::find_if(t_batch.open.begin(), t_batch.open.end(), [&](const OpenBatch& b) { return b.batch == this; });
    if (self == t_batch.open.end())
        return true;
    if (!owner_) {
        // Joined: the outermost batch writes the files.
        const std::string failure = std::move(self->failure);
        t_batch.open.erase(self);
        if (!failure.empty() && error)
            *error = failure;
        return failure.empty();
    }
    for (Held& h : t_batch.held) {
        if (h.dirty || h.broken) {
            auto it = g_cache.find(h.key);
            std::string err;
            if (h.broken || it == g_cache.end()) {
                err = "the registry change to " + h.file.string() + " could not be made";
            } else if (writable(h.file, err) && !changedOnDisk(h.file, it->second, err)) {
                // Judged again now: the file changes only here.
                saveEntry(h.file, it->second, err);
            }
            if (!err.empty()) {
                noteFailure(err);
                // Nothing of the batch's changes stays: reads see the file as it is.
                if (it != g_cache.end())
                    g_cache.erase(it);
            }
        }
        releaseLock(h.lockFd);
    }
    const std::string failure = t_batch.open.empty() ? std::string() : t_batch.open.front().failure;
    t_batch.held.clear();
    t_batch.open.clear();
    if (!failure.empty() && error)
        *error = failure;
    return failure.empty();
}

namespace {

// Where Wine's server folders live: TMPDIR when it names a folder, and the system's /tmp.
std::vector<fs::path> tempFolders() {
    std::vector<fs::path> out;
    const char* env = std::getenv("TMPDIR");
    if (env && env[0] == '/')
        out.emplace_back(env);
    if (out.empty() || out.front().lexically_normal() != fs::path("/tmp"))
        out.emplace_back("/tmp");
    return out;
}

// Whether some process holds a lock on the file.
bool lockHeld(const fs::path& lock) {
    int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    bool locked = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

// The name of the prefix's server folder: server-<dev>-<inode> of the prefix folder, or empty.
std::string wineServerFolderName(const fs::path& prefix) {
    struct stat st {};
    if (prefix.empty() || ::stat(prefix.c_str(), &st) != 0)
        return {};
    return "server-" + hexNumber(static_cast<uint64_t>(st.st_dev)) + "-" + hexNumber(static_cast<uint64_t>(st.st_ino));
}

// Whether a process works in a folder named `serverName`. A wineserver's current folder is its
// server folder, wherever the TMPDIR of whoever started it put it; only the cwd links are read.
bool processInServerFolder(const std::string& serverName) {
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    const std::string tail = "/" + serverName;
    bool found = false;
    char target[4096];
    while (!found) {
        const dirent* e = ::readdir(proc);
        if (!e)
            break;
        if (e->d_name[0] < '1' || e->d_name[0] > '9' || std::strspn(e->d_name, "0123456789") != std::strlen(e->d_name))
            continue;
        const std::string link = std::string("/proc/") + e->d_name + "/cwd";
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
            continue;
        // A removed folder reads "<path> (deleted)" and so never matches.
        const std::string_view cwd(target, static_cast<size_t>(n));
        found = cwd.size() > tail.size() && cwd.substr(cwd.size() - tail.size()) == tail;
    }
    ::closedir(proc);
    return found;
}

std::vector<fs::path> wineServerLockFiles(const fs::path& prefix, const std::string& serverName) {
    std::vector<fs::path> locks;
    if (serverName.empty())
        return locks;
    locks.push_back(fs::path("/tmp") / (".wine-" + std::to_string(::getuid())) / serverName / "lock");
    // Debian's Wine writes its server folder's bare name ("wine-Ab12Cd") into the prefix's
    // "wineserver" file; the folder lies in the temporary folder, never in the current one.
    std::string text, err;
    FileId id;
    const fs::path marker = prefix / "wineserver";
    struct stat ms {};
    if (::stat(marker.c_str(), &ms) != 0 || !S_ISREG(ms.st_mode) || ms.st_size >= 4096 ||
        !readFile(marker, text, id, err))
        return locks;
    const std::string name = trim(text.substr(0, text.find('\n')));
    if (name.empty())
        return locks;
    if (name[0] == '/') {
        locks.push_back(fs::path(name) / "lock");
        locks.push_back(fs::path(name) / serverName / "lock");
    } else if (name.find('/') == std::string::npos && name != "." && name != "..") {
        for (const fs::path& tmp : tempFolders())
            locks.push_back(tmp / name / serverName / "lock");
    }
    return locks;
}

}  // namespace

bool wineServerRunning(const fs::path& prefix) {
    const std::string serverName = wineServerFolderName(prefix);
    if (serverName.empty())
        return false;
    for (const fs::path& lock : wineServerLockFiles(prefix, serverName))
        if (lockHeld(lock))
            return true;
    return processInServerFolder(serverName);
}

void clearHiveCache() {
    std::lock_guard lock(g_mutex);
    // Changes a batch holds stay until it writes them.
    std::erase_if(g_cache, [](const auto& kv) { return !kv.second.pending; });
}

uint64_t hiveParseCount() {
    std::lock_guard lock(g_mutex);
    return g_parses;
}

}  // namespace plat
