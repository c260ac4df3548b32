// PocoMail 2.x (code 72, tag "PocoMail2"), 2.x PE (code 720, tag "PocoMail20") and 3.x (code 73,
// tag "PocoMail3"): one set of routines, the versions differ only in where the program folder
// is registered. Everything lives in the program folder: poco.ini names the data folders, each
// further user has a folder below "users" with its own poco.ini. Backups hold files only.
#pragma once
#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "engine/Dispatch.h"
#include "engine/SettingsRules.h"

namespace engine {

void ListPocoMail2Contents(std::vector<std::string>& identities, std::vector<std::string>& items);
void ListPocoMail2PEContents(std::vector<std::string>& identities, std::vector<std::string>& items);
void ListPocoMail3Contents(std::vector<std::string>& identities, std::vector<std::string>& items);
Outcome BackupPocoMail(ClientJob& job);
Outcome RestorePocoMail(ClientJob& job);
Outcome RestorePocoMailToPath(ClientJob& job);
// The settings files its direct restore brings back, judged before they go into place, with the
// settings in them that hold paths (its row of the client table names them).
std::vector<settings::JudgedFile> PocoMailSettingsFiles();

namespace pocomail {

inline constexpr const char* DefaultUser = "Default User";
// The settings file of the program folder and of each user's folder, which names the data folders.
inline constexpr const char* SettingsFile = "poco.ini";

// The program folder registered for a version code, without a trailing backslash; empty when
// the key or value is missing or the code is no PocoMail version.
std::string ProgramFolder(TClientCode code);

// The folder settings of one poco.ini, each without its trailing backslash.
struct FolderSettings {
    std::string AddressPath, AttachPath, MailPath, ScriptPath, SigPath, TemplatePath, UsersPath;
};
// Reads the seven settings of the poco.ini at a Windows path; a missing file gives empty ones.
FolderSettings ReadFolderSettings(const std::string& iniPath);

}  // namespace pocomail

}  // namespace engine
