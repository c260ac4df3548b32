#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <charconv>

#include "platform/registry.h"

namespace plat {

namespace {

std::string iconvName(unsigned cp) {
    return cp == 65001 ? std::string("UTF-8") : "CP" + std::to_string(cp);
}

// Runs iconv over the whole text; `onInvalid` gets the unconvertible byte and may append a
// replacement (returning true) or refuse the text (false).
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
        if (!onInvalid(static_cast<unsigned char>(*in), out)) {
            ok = false;
            break;
        }
        ++in;
        --inLeft;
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
    auto undefined = [](unsigned char byte, std::string& out) {
        out += static_cast<char>(0xC0 | (byte >> 6));
        out += static_cast<char>(0x80 | (byte & 0x3F));
        return true;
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
    return convert(text, iconvName(cp), "UTF-8", [](unsigned char, std::string&) { return false; });
}

std::optional<std::string> utf8ToAnsi(const std::string& text) {
    return utf8ToAnsi(text, ansiCodePage());
}

}  // namespace plat
