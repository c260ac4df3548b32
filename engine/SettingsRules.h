// What a restore judges in a client's settings files, as data from the client's row of the client
// table (Clients.h): which files its restore brings back, how the client reads them, and which
// settings in them hold a folder or file it writes to or reads mail data from. The judging itself
// is engine/clients/SettingsFiles.h.
#pragma once
#include <string>
#include <vector>

namespace engine::settings {

// How a client reads a settings file.
enum class Form {
    Ini,    // "key=value" lines, as Wine's profile functions read them
    Prefs,  // Netscape and Mozilla preferences: user_pref("name", value); statements
};

// A setting known to hold a path, and where it points when the path leads outside.
struct PathSetting {
    const char* key = "";          // INI key or preference name, without regard to case; '*' is any text
    bool file = false;             // names a file (its folder is judged, and no program file may be named)
    bool relative = false;         // a path relative to the client's folder stays when it climbs nowhere
    bool profileRelative = false;  // Mozilla's "[ProfD]..." form: only a path below the profile stays
    // The text it takes when it leads outside, from the path and the folder (with its backslash)
    // the settings file goes to; nullptr or an empty answer: the setting goes.
    std::string (*relocate)(const std::string& path, const std::string& folder) = nullptr;
};

struct FileKind {
    Form form = Form::Ini;
    bool utf8 = false;  // 8-bit text may be UTF-8 (Mozilla); else the prefix's ANSI code page
    std::vector<PathSetting> paths;
};

// A settings file a client's restore brings back: its name (without regard to case, wherever the
// backup stores it) and how it is read.
struct JudgedFile {
    std::string name;
    FileKind kind;
};

}  // namespace engine::settings
