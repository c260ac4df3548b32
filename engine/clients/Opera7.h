// Opera 7.x mail (code 87, tag "Opera7"): the mail folder of the user's application data with
// its subfolders "Cache", "index" and "storage", and the address book in the profile folder,
// saved and restored as one whole. The items cannot be chosen one by one: the tick of the one
// identity, "Default User", decides everything.
#pragma once
#include <string>
#include <vector>

#include "engine/Dispatch.h"
#include "engine/SettingsRules.h"

namespace engine {

void ListOpera7Contents(std::vector<std::string>& identities, std::vector<std::string>& items);
Outcome BackupOpera7(ClientJob& job);
Outcome RestoreOpera7(ClientJob& job);
Outcome RestoreOpera7ToPath(ClientJob& job);
// The settings files its direct restore brings back, judged before they go into place, with the
// settings in them that hold paths (its row of the client table names them).
std::vector<settings::JudgedFile> Opera7SettingsFiles();

namespace opera7 {

// AppData + "\Opera\Opera7" (AppData empty when not registered).
std::string OperaFolder();

}  // namespace opera7

}  // namespace engine
