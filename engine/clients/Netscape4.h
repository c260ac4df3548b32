// Netscape 4 (client code 94, tag "Netscape4"): one identity per user below the "biff\users" key.
// A user's backup holds the profile folder's address books and preference files, the mailboxes
// of its Mail folder with the nested ".sbd" mail folders, the user's registry key and the
// Windows folder's "nsreg.dat". Items cannot be chosen one by one: every ticked user goes whole.
#pragma once
#include <string>
#include <vector>

#include "engine/Dispatch.h"
#include "engine/SettingsRules.h"

namespace engine {

void ListNetscape4Contents(std::vector<std::string>& identities, std::vector<std::string>& items);
Outcome BackupNetscape4(ClientJob& job);
Outcome RestoreNetscape4(ClientJob& job);
Outcome RestoreNetscape4ToPath(ClientJob& job);
// The settings files its direct restore brings back, judged before they go into place, with the
// settings in them that hold paths (its row of the client table names them).
std::vector<settings::JudgedFile> Netscape4SettingsFiles();

namespace netscape4 {

// Netscape's registry of profiles, which it keeps in the Windows folder.
inline constexpr const char* ProfileListFile = "nsreg.dat";
// The preference files of a profile: scripts by name, which its backup stores under these names.
inline constexpr const char* PrefsFiles[] = {"prefs.js", "liprefs.js"};

// HKEY_CURRENT_USER key that holds one subkey per user.
inline constexpr const char* UsersKey = "\\Software\\Netscape\\Netscape Navigator\\biff\\users";

// The profile folder P and the folder U that holds it, both with a trailing backslash, from a
// server's "popstatePath" (a file two levels below P). Both are empty when the value does not
// name a file two folder levels below a profile folder on a drive.
struct ProfilePaths {
    std::string profile;  // P
    std::string users;    // U
};
ProfilePaths ProfilePathsOf(const std::string& popstatePath);

// Whether a found folder (with or without trailing backslash) is a nested mail folder: its name
// ends in ".sbd", compared without regard to case.
bool IsNestedMailFolder(const std::string& folder);

}  // namespace netscape4

}  // namespace engine
