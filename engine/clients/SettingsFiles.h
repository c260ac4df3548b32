// The settings files a direct restore brings back are judged like the registry values it imports,
// before they are put in place: every setting in them that names a path is held to the restore's
// scope by the same rule (steps::JudgePathText), read as the client reads the file. One table
// names the files each client restores and the settings in them known to hold a folder or file
// the client writes to or reads mail data from; any other value naming a path is judged too.
//
// Every extraction of a direct restore passes a file of such a name through here (ArchiveQueue):
// the archive library writes it into the work folder, it is judged there and only then moved to
// its place. A file whose settings cannot be judged (a form this reader does not know) is not
// restored, and the file it would have replaced stays.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "engine/Catalogue.h"

namespace engine {

namespace settings {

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

// The kind of the settings file `name` (without regard to case) that the restore of `code`
// brings back; nullptr for any other file.
const FileKind* KindOf(TClientCode code, const std::string& name);

// The file's bytes with every setting that names a path judged, for a file that goes into `folder`
// (a Windows folder with its backslash): kept as it is, pointed where the table says, or left out
// with its line or statement; the other bytes stay as they were. nullopt when the file cannot be
// read as its client reads it: UTF-16 text, or preferences that are not plain statements.
std::optional<std::string> JudgeSettings(const std::string& bytes, const FileKind& kind, const std::string& folder);

}  // namespace settings

// The work-folder path the archive library writes the file `out` (a Windows path the extraction
// event has judged) to instead, when `out` is a settings file of the client of the direct restore
// under way; nullopt otherwise.
std::optional<std::string> StageSettingsFile(const std::string& out);

// Ends what StageSettingsFile began for one extraction: with `complete` (the extraction went
// well and was not stopped) each staged file is judged and moved to its place; otherwise, and when
// a file cannot be judged (the job then fails with a text), it is only removed.
void PlaceStagedSettingsFiles(bool complete);

}  // namespace engine
