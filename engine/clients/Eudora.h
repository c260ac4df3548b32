// Eudora (client code 3, tag "Eudora"): every file lives in one data folder E: the spool, the
// settings file, mailboxes with their tables of contents, nested mail folders ("*.fol"),
// stationery, filters, signatures and the address book. A backup holds files only.
#pragma once
#include <string>
#include <vector>

#include "engine/Dispatch.h"
#include "engine/SettingsRules.h"

namespace engine {

void ListEudoraContents(std::vector<std::string>& identities, std::vector<std::string>& items);
Outcome BackupEudora(ClientJob& job);
Outcome RestoreEudora(ClientJob& job);
Outcome RestoreEudoraToPath(ClientJob& job);
// The settings files its direct restore brings back, judged before they go into place, with the
// settings in them that hold paths (its row of the client table names them).
std::vector<settings::JudgedFile> EudoraSettingsFiles();

namespace eudora {

// The data folder of the command line the backup reads: the text between the first and the
// second blank, the whole value when it holds fewer than two blanks.
std::string FolderFromBackupValue(const std::string& value);
// The data folder of the value the restore reads: with a leading double quote, the text between
// the third and the fourth quote (the whole value when it has fewer than four); otherwise as
// FolderFromBackupValue.
std::string FolderFromRestoreValue(const std::string& value);

}  // namespace eudora

}  // namespace engine
