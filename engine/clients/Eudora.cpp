/*
 * Backs up and restores a client whose files all sit under one data folder named by a registry
 * value. The backup reads that value from the classes root and queues the files of each ticked
 * item relative to the folder. It also writes directory.ini, which lists the nested ".fol"
 * folders. The restore reads the folder from the current user's key and passes it, or the job's
 * target folder, to restoreSteps, which extracts the same items back. The two restores differ only
 * in where the archive's "Mail" entries land.
 */
#include "engine/clients/Eudora.h"

#include <optional>

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/clients/ClientSteps.h"
#include "engine/clients/SettingsFiles.h"
#include "platform/paths.h"
#include "platform/strutil.h"

namespace engine {

namespace eudora {

namespace {

// The text between the n-th and the (n+1)-th occurrence of `c`; nullopt when there are fewer.
std::optional<std::string> between(const std::string& s, char c, int n) {
    // start holds the position of the latest hit: the first search begins at 0, each later one
    // just after the previous hit. Example: between("a b c", ' ', 1) finds the blank at 1 and the
    // next at 3, and returns "b".
    size_t start = std::string::npos;
    for (int i = 0; i < n; ++i) {
        start = s.find(c, start == std::string::npos ? 0 : start + 1);
        if (start == std::string::npos)
            return std::nullopt;
    }
    const size_t end = s.find(c, start + 1);
    if (end == std::string::npos)
        return std::nullopt;
    return s.substr(start + 1, end - start - 1);
}

}  // namespace

// For example, "x.exe C:\Data C:\Data\x.ini" gives "C:\Data"; a value with no second blank comes
// back whole.
std::string FolderFromBackupValue(const std::string& value) {
    return between(value, ' ', 1).value_or(value);
}

std::string FolderFromRestoreValue(const std::string& value) {
    if (!value.empty() && value[0] == '"')
        return between(value, '"', 3).value_or(value);
    return FolderFromBackupValue(value);
}

}  // namespace eudora

namespace {

using namespace steps;

const char* const kBackupKey = "\\SOFTWARE\\Qualcomm\\Eudora\\CommandLine\\Current";
const char* const kRestoreKey = "\\SOFTWARE\\Qualcomm\\Eudora\\CommandLine";
const char* const kMailExts[] = {"mbx", "toc", "pce"};

// The folders of a restore: the data folder (direct) or the target folder, with its backslash,
// and where the archive's "Mail" entries go.
struct Targets {
    std::string root;
    std::string mail;
};

// Item indices match the backup below: 0 is the spool and settings, 1 mail with stationery and
// nested folders, 2 filters, 3 signatures, 4 the nndbase files. Each ticked item runs its own
// extraction passes, and item 4 is handled before item 3.
void restoreSteps(ClientJob& job, const Targets& t) {
    if (job.itemTicked(0)) {
        ExtractPrefix(job, "Spool", t.root + "Spool\\");
        ExtractEntries(job, {"eudora.ini"}, t.root);
    }
    if (job.itemTicked(1)) {
        ExtractPrefix(job, "Stationery", t.root + "Stationery\\");
        ExtractPrefix(job, "Mail", t.mail);
        (void)ExtractToWork(job, {DirectoryFile});  // its failure is the job's too
        DirList dirs;
        job.take(ReadDirList(DirectoryFile, dirs));
        // A missing list fails the job, but the other items still run. dirs.values is then empty,
        // so the loop below does nothing.
        if (!dirs.present)
            job.fail("The backup file holds no directory.ini: the mail folders were not restored.");
        // Walks the list from last to first. k counts down from the size and stops at 1, so an
        // empty list never wraps the unsigned index.
        for (size_t k = dirs.values.size(); k >= 1; --k) {
            const std::string& v = dirs.values[k - 1];
            // Empty entries are skipped without a message. An unsafe entry fails the job, yet the
            // entries after it are still restored.
            if (v.empty() || !IsSafeListedFolder(v)) {
                if (!v.empty())
                    job.fail("The backup file names a mail folder that cannot be restored: " + v);
                continue;
            }
            // The archive holds each nested folder under its relative name, such as "Inbox.fol".
            // The prefix therefore drops any trailing backslash, and with nested set the files go
            // below the root.
            ExtractPrefix(job, plat::excludeTrailingBackslash(v), t.root, true);
        }
    }
    if (job.itemTicked(2)) {
        ExtractPrefix(job, "Filters", t.root + "Filters\\");
        ExtractEntries(job, {"filters.pce"}, t.root);
    }
    if (job.itemTicked(4))
        ExtractEntries(job, {"nndbase.toc", "nndbase.txt"}, t.root);
    if (job.itemTicked(3))
        ExtractPrefix(job, "Sigs", t.root + "Sigs\\");
}

}  // namespace

void ListEudoraContents(std::vector<std::string>& identities, std::vector<std::string>& items) {
    AddEudoraItems(items);
    identities.push_back("Default");
}

Outcome BackupEudora(ClientJob& job) {
    EngineState& e = Engine();
    // The default value (empty name) of kBackupKey under the classes root is read as a command
    // line; the folder is cut out of it and its trailing backslash dropped.
    const std::string ed = plat::excludeTrailingBackslash(
        eudora::FolderFromBackupValue(ReadRegString(plat::RegRoot::ClassesRoot, kBackupKey, "")));
    job.ClientFolder = ed;
    // Without the data folder every path would start from nothing; the previous backup stays.
    if (!IsSafeFolder(ed + "\\") || !plat::directoryExists(ed)) {
        job.fail(ed.empty() ? "The Eudora data folder is not set."
                            : "The Eudora data folder " + ed + " does not exist.");
        return job.outcome();
    }
    const std::string base = ed + "\\";
    BeginBackupRoutine(job);

    if (job.itemTicked(0)) {
        QueueFolderFiles(ed + "\\Spool", "", base, "*");
        QueueFile(ed + "\\eudora.ini", "", base);
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 0));
    }
    if (job.itemTicked(1)) {
        // Finds every folder that holds a .pce file. The data folder itself is skipped here,
        // compared case-insensitively with base, because its own mailboxes are queued under "Mail"
        // below.
        const std::vector<std::string> found = FindFolders(ed + "\\*.pce");
        for (const std::string& folder : found) {
            if (plat::lowerAscii(folder) == plat::lowerAscii(base))
                continue;
            for (const char* ext : kMailExts)
                QueueFolderFiles(plat::excludeTrailingBackslash(folder), "", base, ext);
        }
        for (const char* ext : kMailExts)
            QueueFolderFiles(ed, "Mail", base, ext);

        IniPairs dirs;
        for (const std::string& folder : found) {
            const std::string d = plat::excludeTrailingBackslash(folder);
            // Only ".fol" folders go into directory.ini, as the path after base. With ed
            // "C:\Data", "C:\Data\Inbox.fol" becomes Dir1=Inbox.fol; the size check keeps substr
            // inside the string.
            if (!plat::endsWithNoCase(d, ".fol") || d.size() <= base.size())
                continue;
            dirs.emplace_back("Dir" + std::to_string(dirs.size() + 1), d.substr(base.size()));
        }
        if (!WriteControlFile(WorkFile(DirectoryFile), {{"Directory", dirs}}))
            job.fail("Cannot write " + WorkFile(DirectoryFile));
        // Queued relative to the work folder, so it sits at the archive root, where restoreSteps
        // extracts it from.
        QueueFile(WorkFile(DirectoryFile), "", e.WorkDir + "\\");
        QueueFolderFiles(ed + "\\Stationery", "", base, "*");
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 1));
    }
    if (job.itemTicked(2)) {
        QueueFolderFiles(ed + "\\Filters", "", base, "*");
        QueueFile(ed + "\\filters.pce", "", base);
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 2));
    }
    if (job.itemTicked(3)) {
        QueueFolderFiles(ed + "\\Sigs", "", base, "*");
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 3));
    }
    if (job.itemTicked(4)) {
        QueueFile(ed + "\\nndbase.toc", "", base);
        QueueFile(ed + "\\nndbase.txt", "", base);
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 4));
    }
    return EndBackupRoutine(job);
}

Outcome RestoreEudora(ClientJob& job) {
    if (!StartRestore(job))
        return job.outcome();
    const std::string ed = plat::excludeTrailingBackslash(
        eudora::FolderFromRestoreValue(ReadRegString(plat::RegRoot::CurrentUser, kRestoreKey, "Current")));
    job.ClientFolder = ed;
    if (!IsSafeFolder(ed + "\\")) {
        job.fail(ed.empty() ? "The Eudora data folder is not set: nothing was restored."
                            : "The Eudora data folder " + ed + " cannot be used.");
        return job.outcome();
    }
    AllowCurrentFolder(ed);  // the client's own data folder, named by its current setting
    // Both targets are the data folder, so the "Mail" entries land directly in it, where the
    // backup took them from.
    restoreSteps(job, {ed + "\\", ed + "\\"});
    return job.outcome();
}

Outcome RestoreEudoraToPath(ClientJob& job) {
    const std::string t = plat::includeTrailingBackslash(job.TargetFolder);
    if (!StartRestore(job))
        return job.outcome();
    restoreSteps(job, {t, t + "Mail\\"});
    return job.outcome();
}

std::vector<settings::JudgedFile> EudoraSettingsFiles() {
    return {settings::IniSettingsFile("eudora.ini", {{"AttachDir"}, {"AutoReceiveDir"}})};
}

}  // namespace engine
