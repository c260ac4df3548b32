// Steps every client module shares: reading a registry value, failing the job with a text, the
// checks that keep names and folders from a backup file in their place, exporting keys and
// importing .reg files within the keys a backup covered, queueing a client folder, the file
// search's folders, the extraction steps and the checks of the control files a restore reads.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/BackupContents.h"
#include "engine/Catalogue.h"
#include "engine/Dispatch.h"
#include "engine/RestoreScope.h"
#include "engine/clients/ValueTexts.h"
#include "platform/capped_file.h"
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

// Marks the job failed with a text (FailJob: the job's first failure keeps its text).
void Fail(const std::string& text);

// ---- names and folders that come from a backup file ----

// One plain path component: not empty, not "." or "..", no separator, drive colon, wildcard
// or control character.
bool IsSafeComponent(const std::string& s);

// A relative folder path made of safe components separated by single backslashes; neither the
// empty text nor a trailing backslash passes.
bool IsSafeRelative(const std::string& s);
// A folder of a backup's folder list, relative to its root: the empty text (the root itself),
// or a path IsSafeRelative accepts, with one trailing backslash allowed.
bool IsSafeListedFolder(const std::string& s);

// An absolute drive path ("C:\...") whose parts after the drive are neither "." nor ".." and hold
// no '/' (another separator) or ':'. Says nothing of where the path leads.
bool IsSafeFolder(const std::string& path);

// Whether a direct restore may use a folder: IsSafeFolder, and its host path, with every link
// followed, lies inside the prefix, one of the user's shell folders or a folder the client's
// current setup names (AllowCurrentFolder, RestoreScope.h).
bool FolderContained(const std::string& folder);
// The folder a direct restore puts `what` in when the backup names `fromBackup`: itself when
// FolderContained, else `fallback` (where the current setup or the client's default puts it)
// when that is contained. None when neither: the job fails with a text naming `what`, and the
// caller skips the item.
std::optional<std::string> RestoreFolder(const std::string& fromBackup, const std::string& fallback,
                                         const std::string& what);

// The archive folder that holds the files of a client's identity named `name`: the name itself
// when it is one plain path component without a blank at either end or a closing dot (all that
// older backups could store and restore); otherwise the name with each character that cannot
// stand there, every '%', and such blanks and dots written as %XX. Always one plain component.
std::string StoredFolderName(const std::string& name);

// ---- paths a restore brings back, in the registry or in a settings file ----

// The text a path check looks at: without blanks, control characters or quotes at either end,
// which a client may take away before it uses the path.
std::string PathCore(const std::string& text);
// Whether a text names a path in any form Windows takes: a drive path, one relative to a drive
// ("Z:home"), to the current drive's root ("\home"), a UNC, device or NT path ("\\?\Z:\",
// "\??\", "//host/share"). A drive letter before digits is a host and port; one slash before a
// name is no path here (Exchange keeps its names so: "/o=Org/ou=Site/cn=Recipients/cn=ann").
bool NamesAnyPath(const std::string& text);
// Whether a path may stay a setting: a drive path ("X:\...") whose folder `up` levels above the
// named file (0: the path itself) is FolderContained, and that names no file (`up` > 0) of a kind
// Windows or the desktop runs (the client would make that file).
bool PathSettingInScope(const std::string& path, int up);
// The one rule for a path text a restore brought back: a text that names no path stays (with
// `anyForm`, a setting known to hold a path: that counts as outside too), as does one
// PathSettingInScope as it stands; otherwise it takes the text `relocate` gives for its PathCore
// when that is in scope, else it goes.
TextVerdict JudgePathText(const std::string& text, int up,
                          const std::function<std::string(const std::string& core)>& relocate, bool anyForm = false);

// Re-judges the paths a direct restore just imported from a backup's .reg file into `key` of
// `root` and its subkeys, so that a folder from the backup never becomes a setting that opens
// the scope of a later restore: every text a value holds as a client reads it (ValueTexts.h: a
// string up to its first zero, each string of a multi-string, the bytes of other types as ANSI
// or UTF-16 text), with blanks, control characters and quotes at its ends left out, that names a
// path whose folder, `up` levels above the named file (1: the file's own folder), is not
// FolderContained takes the text `relocate` gives for it, written in the value's own form; a
// value still outside after that is removed (of a multi-string, that string). Paths in other
// forms than "X:\..." (relative to a drive or its root, UNC, device or NT paths) are never
// contained. A value naming a file (`up` > 0) of a kind Windows or the desktop runs
// (IsProgramFileName) counts as outside wherever it lies. A value it cannot write or remove
// fails the job. `up` 0 judges the value as a folder itself. With `valueName`, only that value of `key` is
// judged (no subkeys).
void KeepImportedPathsInScope(plat::RegRoot root, const std::string& key, int up,
                              const std::function<std::string(const std::string& value)>& relocate,
                              const std::optional<std::string>& valueName = std::nullopt);

// Runs the checks added to it when it goes, also when a stop ends the restore between an import
// and the step that would have put its folder settings right: what a restore imported is judged
// again (KeepImportedPathsInScope) on every way out of the routine. The checks run whole, a stop
// held until they are done; one that cannot finish fails the job, and the others still run.
class AfterImports {
public:
    AfterImports() = default;
    AfterImports(const AfterImports&) = delete;
    AfterImports& operator=(const AfterImports&) = delete;
    ~AfterImports();
    void add(std::function<void()> check) { checks_.push_back(std::move(check)); }

private:
    std::vector<std::function<void()>> checks_;
};

// Whether a name from a backup file is one plain path component; fails the job with "The backup
// file names <what> that cannot be restored: <name>" otherwise (`what` as "a user").
bool CheckNameFromBackup(const std::string& name, const std::string& what);

// The names of the ticked identity rows, in order.
std::vector<std::string> TickedIdentities(const ClientJob& job);

// ---- backup steps ----

// The progress label of item row k: the row's name, else the catalogue's name of item k.
std::string ItemLabel(const ClientJob& job, int k);

// Exports a key with RegExporter; `key` may start with a backslash or not. Only reads: a missing
// key exports as the header alone. A key that cannot be written out fails the job with the
// exporter's reason.
void ExportKey(plat::RegRoot root, const std::string& key, const std::string& file, bool subkeys);

// Queues every entry of `dir` (one level). A folder that is not there fails the job with a text
// when `required`, and is skipped otherwise. Returns whether the folder was queued.
bool QueueExistingFolder(const std::string& dir, const std::string& folder, const std::string& base, bool required);
// As QueueExistingFolder, but a folder that is no safe drive path (IsSafeFolder) counts as not
// there.
bool QueueClientFolder(const std::string& dir, const std::string& folder, const std::string& base, bool required);

// Runs the file search for `pattern` and returns the folders it reported (with trailing
// backslash), in order, one per match.
std::vector<std::string> FindFolders(const std::string& pattern);
// The distinct folders of FindFolders, in the order first reported (exact comparison): the
// search reports a folder once per match in it.
std::vector<std::string> FindDistinctFolders(const std::string& pattern);

// The names a backup has stored identities (users, accounts) under so far. The archive matches
// entry names without regard to case: an identity whose name differs from a stored one only in
// case would meet that one's entries, and a restore would give it the other's files.
class StoredNames {
public:
    // `one` and `many` name the kind in texts ("user", "users").
    StoredNames(std::string one, std::string many) : one_(std::move(one)), many_(std::move(many)) {}

    // Whether the identity `name`, kept in the folder `folder` (a Windows path; empty when it
    // has none of its own), may be stored now. Not when a name of any case was stored before:
    // when both name one folder it is that identity again and is passed over quietly; otherwise
    // the job fails naming both, and only the first is in the backup.
    bool admit(const std::string& name, const std::string& folder = {});

private:
    struct Stored {
        std::string name;
        std::optional<std::pair<uint64_t, uint64_t>> folder;  // device and inode
    };
    std::string one_, many_;
    std::vector<Stored> stored_;
};

// ---- .reg files of a backup ----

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
// within them is not imported at all and fails the job, as does an import that goes wrong (with
// the registry layer's reason in the text). A restore that has failed imports nothing more.
void ImportReg(const std::string& winPath, const std::vector<AllowedKey>& allowed, RegFileRules rules = {});

// Replaces what a .reg file's export covered by the file: ClearKeysOf(`cleared`), then ImportReg
// within `allowed`, as one step that a stop never splits (the keys are either as they were or as
// restored). The file is checked whole first; a restore that has failed changes nothing more.
void ReplaceKeys(const std::string& winPath, const std::vector<AllowedKey>& cleared,
                 const std::vector<AllowedKey>& allowed, RegFileRules rules = {});

// Restores one part of a client that has files and settings (an identity, a user): `files` runs
// its extraction steps first, and only when they all went well and the restore has not failed
// before (nothing failed, nothing stopped) does `settings` run, as one step a stop never splits;
// then NoteRestored(`what`). A stop during the files ends the job with the part's settings as
// they were. Returns whether the part came back whole.
bool RestorePart(const std::string& what, const std::function<void()>& files, const std::function<void()>& settings);

// Removes a file the job refused or failed on from the work folder (a file elsewhere stays).
void DropWorkFile(const std::string& winPath);

// Judges again, when a direct restore ends, every value of every key its imports wrote (the
// sections of each imported file, noted by ImportReg): a text naming a path outside the restore's
// scope in any form (JudgePathText, as a folder) is removed. What the client's own checks have
// pointed at the folder actually used stays; keys the backup did not hold are not looked at.
void RejudgeImportedSettings();

// Makes room for a .reg file that replaces what its export covered: of each allowed key that the
// file holds as a section, a key exported with its subkeys is deleted whole, and a key exported
// alone loses its values but keeps its subkeys. Keys the file does not hold are kept. Fails the
// job when something cannot be deleted.
void ClearKeysOf(const std::string& winPath, const std::vector<AllowedKey>& allowed);

// ---- restore steps ----

// Whether a restore may still change settings: it has not failed.
bool SettingsMayChange();

// One extraction step of named entries into WorkDir; each file expected there is deleted first,
// so a file that did not arrive is never read. Its result is the step's own: a failure before it
// does not count, one in it also fails the job.
StepResult ExtractToWork(const ClientJob& job, const std::vector<std::string>& entries);
// One flat extraction step of named entries into a target folder (ending with '\').
void ExtractEntries(const ClientJob& job, const std::vector<std::string>& entries, const std::string& target);
// One extraction step of every entry under `prefix` into a target folder (ending with '\'),
// flat or keeping the stored folders below the target.
void ExtractPrefix(const ClientJob& job, const std::string& prefix, const std::string& target, bool nested = false);
// Extracts the control file sub\name of the backup into WorkDir\sub\, deleted there first so
// that the file of an earlier run is never read. Returns its path there.
std::string ExtractControlFile(const ClientJob& job, const std::string& sub, const std::string& name);

// Whether the infobak.ini just extracted names the client of `code`; fails the job otherwise
// with `clientName` in the text (also after a stop, when nothing trustworthy arrived).
bool BackupIsFor(TClientCode code, const std::string& clientName);
// As above, with the client of the job and its catalogue name.
bool BackupIsFor(const ClientJob& job);

// The start of every restore routine: BeginRestoreRoutine with the control files, then
// BackupIsFor. False when the routine must end at once.
bool StartRestore(ClientJob& job, const std::vector<std::string>& controlFiles = {});
bool StartRestore(ClientJob& job, TClientCode code, const std::string& clientName,
                  const std::vector<std::string>& controlFiles = {});

// The stored names of the archive listed last (by StartRestore), in archive order.
std::vector<std::string> ListedEntries();
// Those of them stored directly in `folder` (no deeper), compared without regard to case.
std::vector<std::string> ListedEntriesIn(const std::string& folder);
// Whether the listing holds `entry`, compared without regard to case.
bool IsListed(const std::string& entry);

// Line i of a section read by position; a missing line reads as empty.
std::string LineAt(const std::vector<std::string>& lines, size_t i);
std::string LineAt(const LineValues& lines, size_t i);

// The folder list of the [Directory] section of an INI file in WorkDir: the values of "Dir1",
// "Dir2", ... in turn, as far as the file holds them without a gap and has lines for them.
// A file above the cap of control files fails the job and is removed (ControlFileReads).
struct DirList {
    bool present = false;             // the file arrived and reads
    std::vector<std::string> values;  // values[j - 1] = "Dir" + j
};
DirList ReadDirList(const std::string& fileName);
// ExtractToWork of one entry, then ReadDirList of its file name. An entry the unchanged archive
// does not hold reads as absent without a look at WorkDir (a restore asks once per identity).
DirList ExtractDirList(const ClientJob& job, const std::string& entry);

// Whether a settings file the program reads (within ControlFileCap) or a list file of the client
// (users, accounts, profiles: ListFileCap) may be backed up: a missing one may, one above its cap
// fails the job with `what` in the text and is left out, so that no backup carries a file that
// would make it unreadable.
bool FileFitsItsCap(const std::string& winPath, uint64_t cap, const std::string& what);
inline bool ListFileFits(const std::string& winPath, const std::string& what) {
    return FileFitsItsCap(winPath, ListFileCap, what);
}

// ---- text files ----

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
