// Outlook Express (client code 1, tag "OutlookExpress"): identities under HKCU\identities, each
// with a message store of its own; the address book and the stationery are shared.
#pragma once
#include <string>
#include <vector>

#include "engine/Dispatch.h"
#include "platform/paths.h"

namespace engine {

void ListOutlookExpressContents(std::vector<std::string>& identities, std::vector<std::string>& items);
Outcome BackupOutlookExpress(ClientJob& job);
Outcome RestoreOutlookExpress(ClientJob& job);
Outcome RestoreOutlookExpressToPath(ClientJob& job);

namespace oe {

// The folders a backup and a direct restore work out from AppData.
struct Folders {
    std::string appData;      // AD
    std::string userProfile;  // AD up to its third backslash
    std::string systemDrive;  // AD up to its first backslash
    std::string programFiles;
    std::string programFilesX86;  // a 32-bit program's in a 64-bit prefix
    std::string systemRoot;
};
Folders ReadFolders();

// Expands a placeholder (%userprofile%, %systemdrive%, %programfiles%, %systemroot%, any case)
// that stands at the start of the value; any other value comes back unchanged. A setting of the
// 32-bit view (`view`) is a 32-bit program's: its %programfiles% is programFilesX86.
std::string ExpandPlaceholder(const std::string& value, const Folders& folders,
                              plat::ProgramView view = plat::ProgramView::Native);
// The stationery folder as the client reads it: the placeholder, then the environment
// references (%CommonProgramFiles%...) of the prefix expanded, both as the program of the view
// that holds the setting sees them.
std::string ExpandStationeryFolder(const std::string& value, const Folders& folders,
                                   plat::ProgramView view = plat::ProgramView::Native);

}  // namespace oe

}  // namespace engine
