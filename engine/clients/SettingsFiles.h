// The settings files a direct restore brings back are judged like the registry values it imports,
// before they are put in place: every setting in them that names a path is held to the restore's
// scope by the same rule (steps::JudgePathText), read as the client reads the file. Each client's
// row of the client table names the files its restore brings back and the settings in them known
// to hold a folder or file it writes to or reads mail data from (SettingsRules.h); any other value
// naming a path is judged too.
//
// Every extraction of a direct restore passes a file of such a name through here (ArchiveQueue):
// the archive library writes it into the work folder, it is judged there and only then moved to
// its place. A file whose settings cannot be judged (a form this reader does not know) is not
// restored, and the file it would have replaced stays.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "engine/Outcome.h"
#include "engine/SettingsRules.h"

namespace engine {

namespace settings {

// ---- what the client modules name their settings files with (each in its own module) ----

// A settings file of "key=value" lines whose every value naming a path is judged, `paths` those
// known to hold one.
JudgedFile IniSettingsFile(const char* name, std::vector<PathSetting> paths = {});
// The preferences of the Netscape clients that hold paths (prefs.js, liprefs.js).
std::vector<PathSetting> NetscapePrefs();
// Where a setting outside points instead: the path from the last of a client's mail folders on
// ("...\Mail\pop.host" -> "Mail\pop.host"), below the folder the settings file went to (where
// the restore put that mail).
std::string MailFolderTail(const std::string& path, const std::string& folder);
// The named file's own name, in the folder the settings file went to (where the restore puts it).
std::string OwnFolderFile(const std::string& path, const std::string& folder);

// The file's bytes with every setting that names a path judged, for a file that goes into `folder`
// (a Windows folder with its backslash): kept as it is, pointed where the table says, or left out
// with its line or statement; the other bytes stay as they were. nullopt when the file cannot be
// read as its client reads it: UTF-16 text, or preferences that are not plain statements.
std::optional<std::string> JudgeSettings(const std::string& bytes, const FileKind& kind, const std::string& folder);

}  // namespace settings

// The work-folder path the archive library writes the file `out` (a Windows path the extraction
// event has judged) to instead, when `out` is a settings file the running direct restore judges
// (JudgedSettingsFile, RestoreScope.h); nullopt otherwise.
std::optional<std::string> StageSettingsFile(const std::string& out);

// Ends what StageSettingsFile began for one extraction: with `complete` (the extraction went
// well and was not stopped) each staged file is judged and moved to its place; otherwise, and when
// a file cannot be judged or placed, it is only removed. Fails with the first such file's text
// (the others are still placed).
StepResult PlaceStagedSettingsFiles(bool complete);

// Removes what StageSettingsFile began and nothing placed (an extraction that never ended).
void DropStagedSettingsFiles();

}  // namespace engine
