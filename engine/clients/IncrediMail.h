// IncrediMail (client code 4, tag "IncrediMail"): installed for one user (keys under
// HKEY_CURRENT_USER) or for the machine (HKEY_LOCAL_MACHINE). Identities are the subkeys of
// SOFTWARE\incredimail\identities, each with a folder ApplicationPath\Identities\<id>; the
// stationery is shared. A restore always writes the per-user form.
#pragma once
#include <string>
#include <vector>

#include "engine/Dispatch.h"

namespace engine {

void ListIncrediMailContents(std::vector<std::string>& identities, std::vector<std::string>& items);
Outcome BackupIncrediMail(ClientJob& job);
Outcome BackupIncrediMailUser(ClientJob& job);
Outcome BackupIncrediMailMachine(ClientJob& job);
Outcome RestoreIncrediMail(ClientJob& job);
Outcome RestoreIncrediMailIdentities(ClientJob& job);
Outcome RestoreIncrediMailToPath(ClientJob& job);

namespace incredimail {

// The eight stationery subfolders, in the order they are handled.
const std::vector<std::string>& StationeryFolders();

// Rewrites the lines of a restored .reg file for the current user: the first
// "HKEY_LOCAL_MACHINE" of a line (any case) becomes "HKEY_CURRENT_USER", and a key line of the
// 32-bit view (HKEY_CURRENT_USER\SOFTWARE\Wow6432Node\...) loses its "Wow6432Node\".
void RewriteRootLines(std::vector<std::string>& lines);
void RewriteRootLine(std::string& line);

}  // namespace incredimail

}  // namespace engine
