// Opera 6.x mail (code 86, tag "Opera"): one folder per mail account below the program folder's
// "Mail" folder, the account list Mail\Accounts.ini and the address book Contacts.adr in the
// program folder. Items 3 and 4 are crossed in every backup: "Signatures" carries the address
// book and "Address Book" each account's signature file. Backups hold files only.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "engine/Dispatch.h"
#include "engine/SettingsRules.h"

namespace engine {

void ListOpera6Contents(std::vector<std::string>& identities, std::vector<std::string>& items);
Outcome BackupOpera6(ClientJob& job);
Outcome RestoreOpera6(ClientJob& job);
Outcome RestoreOpera6ToPath(ClientJob& job);
// The settings files its direct restore brings back, judged before they go into place, with the
// settings in them that hold paths (its row of the client table names them).
std::vector<settings::JudgedFile> Opera6SettingsFiles();

namespace opera6 {

// The account list of the mail folder, stored at the backup's root.
inline constexpr const char* AccountListFile = "Accounts.ini";
// The settings file of each account folder, which names its signature file.
inline constexpr const char* AccountFile = "Account.ini";

// The program folder: the folder part (ending with '\') of the program of the last command
// line; empty when it is not registered.
std::string ProgramFolder();
// The folder part of the program path of a command line, cut at its last backslash; the
// arguments after the program do not count.
std::string ProgramFolderOf(const std::string& commandLine);

// The account names listed in the lines of an accounts.ini: the lines after "[accounts]" (any
// case) up to the next line holding "[", a line holding "?" cut to the text after its last "?"
// (within all but its last two characters) and without its last two characters. Blank lines
// name no account.
std::vector<std::string> AccountNames(const std::vector<std::string>& lines);
// The same, one line at a time: `inList` carries what the lines before said; the account the
// line names, if any.
std::optional<std::string> AccountNameOfLine(std::string line, bool& inList);

// The files of an account folder a restore asks for first, each appended to the account name;
// any other mailbox stored in the folder comes back too.
const std::vector<std::string>& AccountFolderFiles();

}  // namespace opera6

}  // namespace engine
