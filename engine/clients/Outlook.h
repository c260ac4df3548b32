// Microsoft Outlook (client code 2, tag "Outlook"): one identity, "Default user", the Outlook
// data of the logged-on user. The items are shown but not chosen one by one: the tick of
// identity row 0 gates everything but the signatures, which a backup always takes.
#pragma once
#include <string>
#include <vector>

#include "engine/Dispatch.h"

namespace engine {

void ListOutlookContents(std::vector<std::string>& identities, std::vector<std::string>& items);
Outcome BackupOutlook(ClientJob& job);
Outcome RestoreOutlook(ClientJob& job);
Outcome RestoreOutlookToPath(ClientJob& job);

namespace outlook {

// The name of the one identity.
inline constexpr const char* DefaultUser = "Default user";

// The profiles key of the NT form and of the 9x form (below HKEY_CURRENT_USER, with the
// trailing backslash).
extern const char* const ProfilesNT;
extern const char* const Profiles9x;

// Moves the lines of an exported profile to the other form: when any line holds
// "windows nt\currentversion\" (any case) its first occurrence is removed from every line that
// holds it; otherwise "windows nt\currentversion\" is put in front of the first
// "windows messaging" of every line holding "microsoft\windows messaging".
void SwitchProfileForm(std::vector<std::string>& lines);
// The same, one line at a time: whether a line holds the NT form, and the move of one line once
// the whole file has been looked at (`anyNt`: any of its lines holds that form).
bool HoldsNtForm(const std::string& line);
void SwitchProfileLine(std::string& line, bool anyNt);

}  // namespace outlook

}  // namespace engine
