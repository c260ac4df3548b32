/*
 * Queues a client's folders for a backup and runs the archive steps of a restore: extracting named
 * entries or a prefix, fetching control files, checking that infobak.ini names the client, and
 * restoring one part files first, settings second. Every extraction uses the engine's shared
 * archive queue in one fixed order: begin a list, queue entries, extract the archive, end the
 * list. Outcomes are read back from the job's state through JobFailedSoFar and JobStoppedSoFar
 * rather than from return values.
 */
#include "engine/clients/steps/Archive.h"

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/clients/steps/NamesAndFolders.h"
#include "engine/clients/steps/Settings.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/strutil.h"

namespace engine::steps {

// An out-of-range k, such as -1, falls through both checks and yields an empty label.
std::string ItemLabel(const ClientJob& job, int k) {
    if (k >= 0 && k < static_cast<int>(job.Items.size()) && !job.Items[k].Name.empty())
        return job.Items[k].Name;
    const auto& items = ClientItems(job.Code);
    return k >= 0 && k < static_cast<int>(items.size()) ? items[k] : std::string();
}

bool QueueExistingFolder(const std::string& dir, const std::string& folder, const std::string& base, bool required) {
    // Polling first lets a pending stop end the step before anything is queued.
    PollStop();
    if (!plat::directoryExists(dir)) {
        if (required)
            Fail("The folder " + dir + " does not exist.");
        return false;
    }
    QueueFolderFiles(dir, folder, base, "*");
    return true;
}

bool QueueClientFolder(const std::string& dir, const std::string& folder, const std::string& base, bool required) {
    // The backslash is added so the check sees the folder form; a folder judged unsafe takes the
    // same path as a missing one.
    if (!IsSafeFolder(plat::includeTrailingBackslash(dir))) {
        if (required)
            Fail("The folder " + dir + " does not exist.");
        return false;
    }
    return QueueExistingFolder(dir, folder, base, required);
}

bool RestorePart(const std::string& what, const std::function<void()>& files, const std::function<void()>& settings) {
    PollStop();
    {
        // A stop ends the extraction steps at once, but leaves the choice to this step.
        StopHeld filesFirst;
        files();
    }
    // The library stopped or something failed: not every file came back. A stop asked for once
    // they all had is heard after the settings.
    if (JobFailedSoFar() || JobStoppedSoFar())
        return false;
    {
        StopHeld oneStep;
        settings();
    }
    // A settings failure skips NoteRestored, so the part is not reported as restored.
    if (JobFailedSoFar())
        return false;
    NoteRestored(what);
    return true;
}

StepResult ExtractToWork(const ClientJob& job, const std::vector<std::string>& entries) {
    StepWatch watch;
    BeginArchiveExtract();
    for (const std::string& entry : entries) {
        // Entries land flat in WorkDir, so only the file name is deleted; a stale copy can then
        // never stand in for an entry that did not arrive.
        plat::deleteFile(WorkFile(plat::extractFileName(entry)));
        QueueEntry(entry, Engine().WorkDir + "\\");
    }
    ExtractArchive(job.ArchivePath);
    EndArchiveFileList();
    return watch.result();
}

void ExtractEntries(const ClientJob& job, const std::vector<std::string>& entries, const std::string& target) {
    BeginArchiveExtract();
    for (const std::string& entry : entries)
        QueueEntry(entry, target);
    ExtractArchive(job.ArchivePath);
    EndArchiveFileList();
}

void ExtractPrefix(const ClientJob& job, const std::string& prefix, const std::string& target, bool nested) {
    // Nested keeps the stored folders below the target; flat puts every file directly in it.
    if (nested)
        BeginNestedExtract();
    else
        BeginArchiveExtract();
    QueueByPrefix(prefix, target);
    ExtractArchive(job.ArchivePath);
    EndArchiveFileList();
}

std::string ExtractControlFile(const ClientJob& job, const std::string& sub, const std::string& name) {
    const std::string dir = Engine().WorkDir + "\\" + sub + "\\";
    plat::deleteFile(dir + name);
    ExtractEntries(job, {sub + "\\" + name}, dir);
    // The path is returned even when extraction failed; the earlier delete leaves no file there.
    return dir + name;
}

bool BackupIsFor(TClientCode code, const std::string& clientName) {
    if (JobStoppedSoFar())
        return false;
    // An unreadable file ends the check quietly only if the job already failed; otherwise the
    // empty tag leads to the failure text below.
    if (!ControlFileReads(WorkFile(InfoBakFile)) && JobFailedSoFar())
        return false;
    const std::string tag =
        plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile)).readString("Backup", "EmailClient", "");
    if (!tag.empty() && tag == ClientTag(code))
        return true;
    Fail("The backup file holds no " + clientName + " backup.");
    return false;
}

bool BackupIsFor(const ClientJob& job) {
    const ClientInfo* info = FindClient(job.Code);
    // An uncatalogued code yields the text "holds no such backup."
    return BackupIsFor(job.Code, info ? info->name : "such");
}

bool StartRestore(ClientJob& job, const std::vector<std::string>& controlFiles) {
    // BackupIsFor runs only after BeginRestoreRoutine succeeds.
    return BeginRestoreRoutine(job, controlFiles) && BackupIsFor(job);
}

bool StartRestore(ClientJob& job, TClientCode code, const std::string& clientName,
                  const std::vector<std::string>& controlFiles) {
    return BeginRestoreRoutine(job, controlFiles) && BackupIsFor(code, clientName);
}

}  // namespace engine::steps
