// The Bat! (client code 6, tag "TheBat"): the users listed in the Users Depot, each with a
// folder of message bases and account files; the address book in the working directory that
// all users share. A backup holds files only; a direct restore registers each restored user in
// the Users Depot.
#pragma once
#include <string>
#include <vector>

#include "engine/Dispatch.h"

namespace engine {

void ListTheBatContents(std::vector<std::string>& identities, std::vector<std::string>& items);
Outcome BackupTheBat(ClientJob& job);
Outcome RestoreTheBat(ClientJob& job);
Outcome RestoreTheBatToPath(ClientJob& job);

}  // namespace engine
