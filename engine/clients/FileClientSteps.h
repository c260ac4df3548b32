// Steps shared by the client modules whose backups are mostly plain files (Eudora, Pegasus Mail,
// The Bat!, the favourites): failing with a text, checking names and folders that come from a
// backup file, one extraction step, and imports limited to the keys a backup exported.
#pragma once
#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "engine/Dispatch.h"
#include "platform/registry.h"

namespace engine::filesteps {

// The value `name` of `key` (opened read-only); a missing key or value reads as empty.
std::string ReadRegString(plat::RegRoot root, const std::string& key, const std::string& name);

// Marks the job failed with a text (the last text wins).
void Fail(const std::string& text);

// One plain path component: not empty, not "." or "..", no separator, drive colon, wildcard
// or control character.
bool IsSafeComponent(const std::string& s);
// A relative folder path made of safe components separated by single backslashes; one trailing
// backslash is allowed, the empty text is allowed (the folder itself).
bool IsSafeRelative(const std::string& s);
// An absolute drive path ("C:\...") without "." or ".." parts.
bool IsSafeFolder(const std::string& path);

// The progress label of item row k: the row's name, else the catalogue's name of item k.
std::string ItemLabel(const ClientJob& job, int k);

// Exports a key with RegExporter. A key that exists but cannot be written out fails the job; a
// missing key that cannot be created (a running Wine holds the hive) has nothing to lose.
void ExportKey(plat::RegRoot root, const std::string& key, const std::string& file, bool subkeys);

// A key a .reg file of a backup may write.
struct AllowedKey {
    std::string root;    // "HKEY_LOCAL_MACHINE", ...
    std::string key;     // without leading backslash
    bool subkeys = true;
};

// Imports a .reg file when it is there. A file with a section outside the allowed keys (or a
// value before the first section) is not imported at all and fails the job, as does an import
// that goes wrong.
void ImportReg(const std::string& winPath, const std::vector<AllowedKey>& allowed);

// One extraction step of named entries into WorkDir, each expected file deleted there first.
void ExtractToWork(const ClientJob& job, const std::vector<std::string>& entries);
// One flat extraction step of named entries into a target folder (ending with '\').
void ExtractEntries(const ClientJob& job, const std::vector<std::string>& entries, const std::string& target);
// One extraction step of every entry under `prefix` into a target folder (ending with '\'),
// flat or keeping the stored folders below the target.
void ExtractPrefix(const ClientJob& job, const std::string& prefix, const std::string& target, bool nested = false);

// Whether the infobak.ini just extracted names the client of the job; fails it otherwise (also
// after a stop, when nothing trustworthy arrived).
bool BackupIsFor(const ClientJob& job);

// Whether the infobak.ini in WorkDir lists `item` in [Items].
bool BackupHasItem(const std::string& item);

// The number of lines of a section of an INI file in WorkDir and the value of "Dir" + j.
struct DirList {
    bool present = false;               // the file arrived
    std::vector<std::string> values;    // values[j - 1] = "Dir" + j (empty when absent)
};
DirList ReadDirList(const std::string& fileName);

} // namespace engine::filesteps
