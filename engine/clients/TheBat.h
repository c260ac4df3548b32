// The Bat! (client code 6, tag "TheBat"): the users listed in the Users Depot, each with a
// folder of message bases and account files; the address book in the working directory that
// all users share. A backup holds files only; a direct restore registers each restored user in
// the Users Depot.
#pragma once
#include <string>
#include <vector>

#include "engine/Dispatch.h"
#include "engine/SettingsRules.h"

namespace engine {

void ListTheBatContents(std::vector<std::string>& identities, std::vector<std::string>& items);
Outcome BackupTheBat(ClientJob& job);
Outcome RestoreTheBat(ClientJob& job);
Outcome RestoreTheBatToPath(ClientJob& job);
// The settings files its direct restore brings back, judged before they go into place, with the
// settings in them that hold paths (its row of the client table names them).
std::vector<settings::JudgedFile> TheBatSettingsFiles();

}  // namespace engine
