/*
 * Reads message texts from the [Messages] section of a language file. A single process-wide flag
 * records whether any message component has opened its file: Open sets it after the file check,
 * Close clears it, and ReadMessage opens on demand only while it is false. Each read opens the INI
 * file anew and passes the value through UnfoldMessageText, which turns quote-separated text into
 * lines ending in CR LF.
 */
#include "components/MsgINISupp.h"

#include <algorithm>

#include "components/LanguageFileCheck.h"
#include "components/LngINISupp.h"
#include "platform/ini.h"

namespace {
// Shared by every TMsgINISupp, so one instance's Close makes every other instance check its file
// again on its next read.
bool g_msgLoaded = false;

// Length in bytes of the UTF-8 character starting with byte `c`.
size_t utf8Length(unsigned char c) {
    // Classifies a lead byte: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4. A
    // continuation byte or an invalid byte counts as 1, so callers stepping through text always
    // advance.
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0)
        return 2;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xF8) == 0xF0)
        return 4;
    return 1;
}
}  // namespace

bool MsgLoaded() {
    return g_msgLoaded;
}
void SetMsgLoaded(bool loaded) {
    g_msgLoaded = loaded;
}

void TMsgINISupp::SetLngINISupp(TLngINISupp* lng) {
    lng_ = lng;
    if (lng)
        FileName = lng->FileName;
}

bool TMsgINISupp::Open() {
    // A FileName that is already set takes precedence over the linked component's.
    if (FileName.empty() && lng_)
        FileName = lng_->FileName;
    if (!CheckFile(FileName))
        return false;
    g_msgLoaded = true;
    return true;
}

void TMsgINISupp::Close() {
    FileName.clear();
    g_msgLoaded = false;
}

bool TMsgINISupp::CheckFile(const std::string& fileName) {
    return lang::CheckLanguageFile(fileName);
}

std::string UnfoldMessageText(const std::string& value) {
    if (value.find('"') == std::string::npos)
        return value;
    std::string result;
    std::string v = value;
    while (!v.empty()) {
        size_t p = v.find('"');
        if (p == std::string::npos) {
            // Text after the last line end is a line of its own, not lost.
            result += v;
            result += "\r\n";
            break;
        }
        result.append(v, 0, p);
        result += "\r\n";
        // Drop the line, its quote and the seven characters after it.
        size_t cut = p + 1;
        // The seven characters are counted as UTF-8 characters, not bytes. For example,
        // ab"1234567cd first gives "ab" + CR LF; the cut then reaches index 10, and the remaining
        // "cd" becomes the last line.
        for (int i = 0; i < 7 && cut < v.size(); ++i)
            cut += utf8Length(static_cast<unsigned char>(v[cut]));
        v.erase(0, std::min(cut, v.size()));
    }
    return result;
}

std::string TMsgINISupp::ReadMessage(const std::string& name) {
    // Opening is tried only while no component is marked loaded. A failed Open gives the same
    // "ERROR" as a missing key, and "ERROR" passes through unfolding unchanged because it holds no
    // quote.
    if (!g_msgLoaded && !Open())
        return "ERROR";
    std::string v = plat::IniFile(FileName).readString("Messages", name, "ERROR");
    return UnfoldMessageText(v);
}
