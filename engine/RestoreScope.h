// What a restore may write, judged in one place for every client. Where: a direct restore writes
// inside the prefix folder, the user's shell folders and the folders the client's current setup
// names; a restore into a folder writes only below that folder. What: never a file of a kind that
// Windows or the desktop runs, unless the client's backup stores it under a fixed name. Paths are
// judged on the host, with every link followed.
#pragma once
#include <filesystem>
#include <string>

#include "engine/Catalogue.h"

namespace engine {

// Opens the scope of a direct restore of `code`: the prefix folder (not its own top-level files
// and drive links), the system drive C: (also when linked out of the prefix folder), the user's
// shell folders and WorkDir, read now, before anything from the backup is imported. Closed even
// inside the prefix: the Startup folders and the Windows folder (but the fixed files a client
// keeps there). A shell folder or current setting that is the home folder, holds it or the
// prefix, or names a whole drive, opens nothing.
void BeginDirectRestoreScope(TClientCode code);
// Opens the scope of a restore of `code` into `targetFolder`: that folder and WorkDir.
void BeginFolderRestoreScope(TClientCode code, const std::string& targetFolder);
// Closes the scope. Outside a restore (reading a backup's control files) an entry is only held
// below its own target folder.
void EndRestoreScope();

// The client of the direct restore under way; ClientNone outside one (or in a restore into a
// folder, whose files the client does not use where they land).
TClientCode DirectRestoreClient();

// Adds a folder that the client's current setup names (read from the registry before anything of
// the backup was imported). Not within a folder restore.
void AllowCurrentFolder(const std::string& winFolder);

// Whether a folder named by a backup may be used by a direct restore: its host path, links
// followed, lies inside the prefix, a shell folder or a folder of AllowCurrentFolder. A shell
// folder itself, the user's profile folder and the system drive's root hold the user's own files:
// they count only when a folder of AllowCurrentFolder holds them. Outside a restore only the
// prefix and the shell folders count.
bool FolderInRestoreScope(const std::string& winFolder);

// Whether a file the library is about to write (a host path as followedPath gives it) lies where
// the current restore may write, WorkDir included. True outside a restore.
bool OutputInRestoreScope(const std::filesystem::path& followed);
// Whether OutputInRestoreScope judges a file of this name apart from the other files of its
// folder (a fixed file a client keeps in the Windows folder): its verdict holds for it alone.
bool JudgedByName(const std::string& name);

// Whether a file name has a kind that Windows or the desktop runs (.exe, .dll, .lnk, .desktop,
// ...), without regard to case.
bool IsProgramFileName(const std::string& name);
// Whether the current restore may write a file of that name: no program file, or one of the fixed
// names its client's backup stores.
bool FileKindAllowed(const std::string& name);

}  // namespace engine
