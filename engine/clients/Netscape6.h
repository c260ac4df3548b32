// Netscape 6/7 (client code 967, tag "Netscape"): the mail of Mozilla profiles. The profile
// folders are found in the binary profile list "registry.dat" of the application-data folder's
// "Mozilla" folder; each profile is shown by the name of the folder that holds it. A backup holds
// files only: each ticked profile's mail folders, its profile files and the profile list.
#pragma once
#include <string>
#include <vector>

#include "engine/Dispatch.h"
#include "engine/SettingsRules.h"

namespace engine {

void ListMozillaContents(std::vector<std::string>& identities, std::vector<std::string>& items);
Outcome BackupMozilla(ClientJob& job);
Outcome RestoreMozilla(ClientJob& job);
Outcome RestoreMozillaToPath(ClientJob& job);
// The settings files its direct restore brings back, judged before they go into place, with the
// settings in them that hold paths (its row of the client table names them).
std::vector<settings::JudgedFile> MozillaSettingsFiles();

namespace mozilla {

// The profile list of the application-data folder, stored at the backup's root.
inline constexpr const char* ProfileListFile = "registry.dat";
// The preference file of a profile: a script by name, which its backup stores under this name.
inline constexpr const char* PrefsFile = "prefs.js";

// The profile folders of the last listing in this process, in the order found: identity row r
// of a backup stands for entry r. Each listing replaces the whole table.
std::vector<std::string>& MozillaProfileDirs();

// The profile folder texts of a profile list's bytes: each text follows the word "directory"
// and one more byte, and ends at the next zero byte (or the end of the data).
std::vector<std::string> ScanProfileList(const std::string& bytes);

// The name a profile is shown by: the text between the last and the second-to-last backslash of
// its folder, empty when it holds fewer than two.
std::string ProfileDisplayName(const std::string& profileDir);

// The profile files kept beside the mail, in the order they are stored.
const std::vector<std::string>& ProfileFiles();

}  // namespace mozilla

}  // namespace engine
