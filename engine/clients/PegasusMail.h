// Pegasus Mail (client code 5, tag "PegasusMail"): one mailbox folder per user below a common
// home folder, the user list "Pmail.usr" there, and the registry value that tells single-user
// mode. The items cannot be chosen one by one: every job takes the ticked users' mailboxes, the
// user list and the exported user setting.
#pragma once
#include <string>
#include <vector>

#include "engine/Dispatch.h"
#include "engine/SettingsRules.h"

namespace engine {

void ListPegasusMailContents(std::vector<std::string>& identities, std::vector<std::string>& items);
Outcome BackupPegasusMail(ClientJob& job);
Outcome RestorePegasusMail(ClientJob& job);
Outcome RestorePegasusMailToPath(ClientJob& job);
// The settings files its direct restore brings back, judged before they go into place, with the
// settings in them that hold paths (its row of the client table names them).
std::vector<settings::JudgedFile> PegasusMailSettingsFiles();

namespace pegasus {

// The user list in the home folder, stored at the backup's root.
inline constexpr const char* UserListFile = "Pmail.usr";

// The user name of one line of Pmail.usr: from its third character up to its last ';'; a line
// without ';' is taken whole.
std::string UserNameOfLine(const std::string& line);

}  // namespace pegasus

}  // namespace engine
