// Registry values and .reg files: reading a setting, exporting keys, and checking, clearing and
// importing a backup's .reg files within the keys its export covered.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "engine/Outcome.h"
#include "platform/registry.h"

namespace engine::steps {

// The value `name` of `key` (opened read-only); a missing key or value reads as empty. The
// machine's and the classes' keys are installer keys: a 32-bit installer's place in a 64-bit
// prefix is read too (plat::readInstallerString).
std::string ReadRegString(plat::RegRoot root, const std::string& key, const std::string& name);

// The same value with the view of the program that wrote it (plat::readInstallerSetting): a value
// found in the 32-bit view of a 64-bit prefix is a 32-bit program's setting, and its %NAME%
// references name that program's folders (plat::expandEnvironmentStrings with the view).
plat::InstallerSetting ReadRegSetting(plat::RegRoot root, const std::string& key, const std::string& name);
// The root a .reg file's section names ("HKEY_CURRENT_USER", ...), without regard to case.
std::optional<plat::RegRoot> RootNamed(const std::string& name);

// Exports a key with RegExporter; `key` may start with a backslash or not. Only reads: a missing
// key exports as the header alone. A key that cannot be written out fails, with the exporter's
// reason.
StepResult ExportKey(plat::RegRoot root, const std::string& key, const std::string& file, bool subkeys);

// A key a .reg file of a backup may write.
struct AllowedKey {
    std::string root;  // "HKEY_LOCAL_MACHINE", ...
    std::string key;   // without leading backslash
    bool subkeys = true;
};

// How a .reg file is read before it may be imported.
struct RegFileRules {
    bool rootAnyCase = false;                // a section's root matches an allowed root in any case
    bool nothingBeforeFirstSection = false;  // any line before the first section is refused, not only a value
};

// Whether every section of a .reg file names an allowed key (no "." or ".." parts, the bracket
// first on its line), no value stands before the first section, and the whole file reads as the
// importer would import it (TIORegistry::CheckFileRestricted: no invalid digits, no line it
// would skip), within the cap of registry text. A file that cannot be read is not within. A
// restore checks every file it will import with it before it deletes or replaces anything; a
// file in the work folder that is not within is removed from it.
bool RegFileStaysWithin(const std::string& winPath, const std::vector<AllowedKey>& allowed, RegFileRules rules = {});

// Imports a .reg file when it is there, limited to the allowed keys. A file that does not stay
// within them is not imported at all and fails, as does an import that goes wrong (with the
// registry layer's reason in the text). A restore that has failed (`report`, the job's) imports
// nothing more.
StepResult ImportReg(const JobReport& report, const std::string& winPath, const std::vector<AllowedKey>& allowed,
                     RegFileRules rules = {});

// Replaces what a .reg file's export covered by the file: ClearKeysOf(`cleared`), then ImportReg
// within `allowed`, as one step that a stop never splits (the keys are either as they were or as
// restored). The file is checked whole first; a restore that has failed changes nothing more. A
// key it cannot clear fails it, and the file is still imported.
StepResult ReplaceKeys(const JobReport& report, const std::string& winPath, const std::vector<AllowedKey>& cleared,
                       const std::vector<AllowedKey>& allowed, RegFileRules rules = {});

// Removes a file the job refused or failed on from the work folder (a file elsewhere stays).
void DropWorkFile(const std::string& winPath);

// Makes room for a .reg file that replaces what its export covered: of each allowed key that the
// file holds as a section, a key exported with its subkeys is deleted whole, and a key exported
// alone loses its values but keeps its subkeys. Keys the file does not hold are kept. Fails when
// something cannot be deleted (the other keys are still cleared); a restore that has failed
// changes nothing.
StepResult ClearKeysOf(const JobReport& report, const std::string& winPath, const std::vector<AllowedKey>& allowed);

// Whether a restore may still change settings: its job's report has no failure.
bool SettingsMayChange(const JobReport& report);

}  // namespace engine::steps
