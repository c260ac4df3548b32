// What a restore may write, judged in one place for every client. Where: a direct restore writes
// inside the prefix folder, the user's shell folders and the folders the client's current setup
// names; a restore into a folder writes only below that folder. What: never a file of a kind that
// Windows or the desktop runs, unless the client's backup stores it under a fixed name. Paths are
// judged on the host, with every link followed.
//
// The rules of one restore are a RestoreScope its job owns (ClientJob::Scope); the dispatcher
// makes it the running one for the job's time (EngineState::Scope), and the free functions below
// judge by it. What is particular to a client comes in as data from its row of the client table.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/SettingsRules.h"

namespace engine {

// Files a client keeps under fixed names that the rules would refuse any other client.
struct FixedFileNames {
    // Kept in the Windows folder, which is otherwise closed to a direct restore.
    std::vector<std::string> inWindowsFolder{};
    // Of a kind Windows or the desktop runs (IsProgramFileName), stored by its backup under these
    // names (preference scripts).
    std::vector<std::string> programKinds{};
};

class RestoreScope {
public:
    // No restore: an entry is only held below its own target folder.
    RestoreScope() = default;

    // The scope of a direct restore: the prefix folder (not its own top-level files and drive
    // links), the system drive C: (also when linked out of the prefix folder), the user's shell
    // folders and WorkDir, read now, before anything from the backup is imported. Closed even
    // inside the prefix: the Startup folders and the Windows folder (but the client's fixed files
    // there). A shell folder or current setting that is the home folder, holds it or the prefix,
    // or names a whole drive, opens nothing.
    // `judged`: the client's settings files, judged before they go into place (SettingsFiles.h).
    static RestoreScope Direct(FixedFileNames fixed, std::vector<settings::JudgedFile> judged = {});
    // The scope of a restore into `targetFolder`: that folder and WorkDir.
    static RestoreScope IntoFolder(FixedFileNames fixed, const std::string& targetFolder);
    // The folders a backup may name outside a restore (reading its control files): the prefix
    // and the user's shell folders. Judges folders only; it is no restore.
    static RestoreScope Outside();

    bool active() const { return active_; }
    bool direct() const { return active_ && direct_; }

    // Adds a folder that the client's current setup names (read from the registry before anything
    // of the backup was imported). Not within a folder restore.
    void allowCurrentFolder(const std::string& winFolder);

    // Whether a folder named by a backup may be used by a direct restore: its host path, links
    // followed, lies inside the prefix, a shell folder or a folder of allowCurrentFolder. A shell
    // folder itself, the user's profile folder and the system drive's root hold the user's own
    // files: they count only when a folder of allowCurrentFolder holds them. Outside a restore
    // only the prefix and the shell folders count.
    bool folderInScope(const std::string& winFolder);

    // Whether a file the library is about to write (a host path as followedPath gives it) lies
    // where the restore may write, WorkDir included. True outside a restore.
    bool outputInScope(const std::filesystem::path& followed) const;
    // Whether outputInScope judges a file of this name apart from the other files of its folder
    // (a fixed file the client keeps in the Windows folder): its verdict holds for it alone.
    bool judgedByName(const std::string& name) const;
    // Whether the restore may write a file of that name: no program file, or one of the fixed
    // names its client's backup stores.
    bool fileKindAllowed(const std::string& name) const;
    // How a direct restore reads the settings file `name` to judge it; nullptr for a file it
    // does not judge, and in any other scope.
    const settings::FileKind* judgedSettings(const std::string& name) const;

    // The registry keys a direct restore imported from a backup's .reg files (root name and key,
    // as the files' sections name them): judged again, every value, when the restore ends.
    void noteImportedKey(const std::string& root, const std::string& key);
    const std::vector<std::pair<std::string, std::string>>& importedKeys() const { return imported_; }

private:
    bool inScope(const std::filesystem::path& p, bool output) const;
    bool shellItself(const std::filesystem::path& p) const;
    bool opensTooMuch(const std::filesystem::path& p) const;
    std::optional<std::filesystem::path> addFolder(const std::string& winFolder, bool rootsToo = false);
    void addShellFolders();
    void addShellSelves();
    void addClosedFolders();
    bool inClosedFolder(const std::filesystem::path& p) const;
    bool fixedWindowsFile(const std::string& name) const;
    static RestoreScope begin(FixedFileNames fixed, bool direct);

    bool active_ = false;
    bool direct_ = false;
    FixedFileNames fixed_;
    std::vector<settings::JudgedFile> judged_;
    std::vector<std::pair<std::string, std::string>> imported_;
    std::unordered_set<std::string> importedSeen_;  // "ROOT\KEY" in upper case
    std::optional<std::filesystem::path> prefix_;   // direct restore: the prefix folder
    std::vector<std::filesystem::path> folders_;    // shell folders, current settings, the target folder
    std::optional<std::filesystem::path> work_;     // WorkDir
    std::vector<std::filesystem::path> homes_;      // the user's home folder (a setting naming it opens nothing)
    std::vector<std::filesystem::path> closed_;     // direct restore: Startup and Windows folders, lower case
    // Direct restore: the user's shell folders and profile folder themselves, and the system
    // drive's root: no folder of a backup's own, only a current setting may name one.
    std::vector<std::filesystem::path> shells_;
    std::vector<std::filesystem::path> current_;    // the folders of allowCurrentFolder
    std::optional<std::filesystem::path> windows_;  // direct restore: the Windows folder, lower case
    // Verdicts of folderInScope by folder, with the number of `folders_` they were judged with: a
    // restore writes no links, and its scope only grows, so a folder inside stays inside and one
    // outside is judged again once another folder was allowed.
    struct Verdict {
        size_t folders = 0;
        bool inside = false;
    };
    std::unordered_map<std::string, Verdict> verdicts_;
};

// ---- the running restore's scope (EngineState::Scope); outside a restore, as documented ----

// RestoreScope::allowCurrentFolder of the running direct restore; nothing otherwise.
void AllowCurrentFolder(const std::string& winFolder);
// RestoreScope::folderInScope of the running restore; outside one, whether the folder lies in
// the prefix or a shell folder.
bool FolderInRestoreScope(const std::string& winFolder);
// RestoreScope::outputInScope of the running restore; true outside one.
bool OutputInRestoreScope(const std::filesystem::path& followed);
// RestoreScope::judgedByName of the running restore; false outside one.
bool JudgedByName(const std::string& name);
// RestoreScope::fileKindAllowed of the running restore; outside one, no program file.
bool FileKindAllowed(const std::string& name);
// RestoreScope::judgedSettings of the running restore; nullptr outside one.
const settings::FileKind* JudgedSettingsFile(const std::string& name);

// Whether every part of a relative path (parts separated by '\') is a name Windows can have:
// none holds '"', '<', '>', '|', ':', '*', '?' or a control character. Wine would show a file of
// another name under a short name of its own (a name that may end in ".EXE").
bool NamesWindowsCanHave(const std::string& relative);

// Whether a file name has a kind that Windows or the desktop runs (.exe, .dll, .lnk, .desktop,
// ...), without regard to case.
bool IsProgramFileName(const std::string& name);

}  // namespace engine
