// The control files and the settings and list files of a client that a backup or restore reads:
// lines by position, a [Directory] folder list, caps, and text files read and rewritten a line at
// a time.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/BackupContents.h"
#include "engine/Dispatch.h"
#include "platform/capped_file.h"

namespace engine::steps {

// Line i of a section read by position; a missing line reads as empty.
std::string LineAt(const std::vector<std::string>& lines, size_t i);

std::string LineAt(const LineValues& lines, size_t i);

// The folder list of the [Directory] section of an INI file in WorkDir: the values of "Dir1",
// "Dir2", ... in turn, as far as the file holds them without a gap and has lines for them, into
// `list`. A file above the cap of control files fails and is removed (ControlFileReads): it
// reads as absent.
struct DirList {
    bool present = false;             // the file arrived and reads
    std::vector<std::string> values;  // values[j - 1] = "Dir" + j
};

StepResult ReadDirList(const std::string& fileName, DirList& list);

// ExtractToWork of one entry, then ReadDirList of its file name. An entry the unchanged archive
// does not hold reads as absent without a look at WorkDir (a restore asks once per identity).
StepResult ExtractDirList(const ClientJob& job, const std::string& entry, DirList& list);

// Whether a settings file the program reads (within ControlFileCap) or a list file of the client
// (users, accounts, profiles: ListFileCap) may be backed up: a missing one may (Done), one above
// its cap fails with `what` in the text and is left out, so that no backup carries a file that
// would make it unreadable.
StepResult FileFitsItsCap(const std::string& winPath, uint64_t cap, const std::string& what);

inline StepResult ListFileFits(const std::string& winPath, const std::string& what) {
    return FileFitsItsCap(winPath, ListFileCap, what);
}

// Calls `take` with each line of a text file (without its line end, a CR before the LF dropped),
// one at a time, within `cap`: Ok, else why the file was not read (a file above the cap is
// refused before any line is taken).
plat::ReadStatus ForEachTextLine(const std::string& winPath, uint64_t cap,
                                 const std::function<void(std::string& line)>& take);

// Rewrites a text file line by line through `edit`, each line ending with CR LF: written under a
// temporary name beside it and renamed over it when whole. Ok, else why nothing changed.
plat::ReadStatus RewriteTextLines(const std::string& winPath, uint64_t cap,
                                  const std::function<void(std::string& line)>& edit);

// The same for a text file a Windows program wrote (a mail client's list or settings file): each
// line as UTF-8, decoded from the prefix's ANSI code page unless the file begins with a UTF-8
// byte-order mark. Its INI files are read and written through plat::IniFile::forWindowsProgram.
plat::ReadStatus ForEachProgramTextLine(const std::string& winPath, uint64_t cap,
                                        const std::function<void(std::string& line)>& take);

}  // namespace engine::steps
