// Opera 7.x mail (code 87, tag "Opera7"): the mail folder of the user's application data with
// its subfolders "Cache", "index" and "storage", and the address book in the profile folder,
// saved and restored as one whole. The items cannot be chosen one by one: the tick of the one
// identity, "Default User", decides everything.
#pragma once
#include <string>
#include <vector>

#include "engine/Dispatch.h"

namespace engine {

void ListOpera7Contents(std::vector<std::string>& identities, std::vector<std::string>& items);
Outcome BackupOpera7(ClientJob& job);
Outcome RestoreOpera7(ClientJob& job);
Outcome RestoreOpera7ToPath(ClientJob& job);

namespace opera7 {

// AppData + "\Opera\Opera7" (AppData empty when not registered).
std::string OperaFolder();

}  // namespace opera7

}  // namespace engine
