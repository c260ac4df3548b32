#include "platform/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/registry.h"

namespace plat {

namespace {

std::string iconvName(unsigned cp) {
    return cp == 65001 ? std::string("UTF-8") : "CP" + std::to_string(cp);
}

// Runs iconv over the whole text; `onInvalid` gets the rest of the text from the unconvertible
// byte on and may append a replacement, returning how many bytes it stands for, or refuse the
// text (0).
template <typename OnInvalid>
std::optional<std::string> convert(const std::string& text, const std::string& to, const std::string& from,
                                   OnInvalid onInvalid) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    char buffer[256];
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    bool ok = true;
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<size_t>(o - buffer));
        if (r != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        const size_t used = std::min(onInvalid(std::string_view(in, inLeft), out), inLeft);
        if (used == 0) {
            ok = false;
            break;
        }
        in += used;
        inLeft -= used;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    return out;
}

}  // namespace

unsigned ansiCodePage() {
    Registry reg(RegRoot::LocalMachine);
    if (!reg.openKeyReadOnly("\\System\\CurrentControlSet\\Control\\Nls\\CodePage"))
        return 1252;
    const std::string acp = reg.readString("ACP").value_or("");
    unsigned cp = 0;
    const auto [end, ec] = std::from_chars(acp.data(), acp.data() + acp.size(), cp);
    if (ec != std::errc() || end != acp.data() + acp.size() || cp == 0)
        return 1252;
    return cp;
}

std::string ansiToUtf8(const std::string& text, unsigned cp) {
    bool plain = true;
    for (unsigned char c : text)
        plain = plain && c < 0x80;
    if (plain)
        return text;
    auto undefined = [](std::string_view rest, std::string& out) -> size_t {
        const unsigned char byte = static_cast<unsigned char>(rest[0]);
        out += static_cast<char>(0xC0 | (byte >> 6));
        out += static_cast<char>(0x80 | (byte & 0x3F));
        return 1;
    };
    if (auto s = convert(text, "UTF-8", iconvName(cp), undefined))
        return *s;
    // A code page iconv does not know: Windows-1252.
    return convert(text, "UTF-8", "CP1252", undefined).value_or(text);
}

std::string ansiToUtf8(const std::string& text) {
    return ansiToUtf8(text, ansiCodePage());
}

std::optional<std::string> utf8ToAnsi(const std::string& text, unsigned cp) {
    bool plain = true;
    for (unsigned char c : text)
        plain = plain && c < 0x80;
    if (plain)
        return text;
    // A character of U+0080..U+00FF stands for the byte of its number where the code page leaves
    // that byte undefined, as ansiToUtf8 reads it.
    auto undefined = [cp](std::string_view rest, std::string& out) -> size_t {
        const unsigned char lead = static_cast<unsigned char>(rest[0]);
        if (rest.size() < 2 || (lead != 0xC2 && lead != 0xC3))
            return 0;
        const char byte = static_cast<char>(((lead & 0x1F) << 6) | (static_cast<unsigned char>(rest[1]) & 0x3F));
        if (ansiToUtf8(std::string(1, byte), cp) != rest.substr(0, 2))
            return 0;
        out += byte;
        return 2;
    };
    std::optional<std::string> ansi = convert(text, iconvName(cp), "UTF-8", undefined);
    // Text the conversion gave another form (Windows-932 makes the yen sign a backslash) has none
    // of its own: a program reading those bytes would see other characters.
    if (ansi && ansiToUtf8(*ansi, cp) != text)
        return std::nullopt;
    return ansi;
}

std::optional<std::string> utf8ToAnsi(const std::string& text) {
    return utf8ToAnsi(text, ansiCodePage());
}

}  // namespace plat
