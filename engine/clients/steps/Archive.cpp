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

std::string ItemLabel(const ClientJob& job, int k) {
    if (k >= 0 && k < static_cast<int>(job.Items.size()) && !job.Items[k].Name.empty())
        return job.Items[k].Name;
    const auto& items = ClientItems(job.Code);
    return k >= 0 && k < static_cast<int>(items.size()) ? items[k] : std::string();
}

StepResult QueueExistingFolder(const std::string& dir, const std::string& folder, const std::string& base,
                               bool required) {
    PollStop();
    if (!plat::directoryExists(dir))
        return required ? StepResult::Failed("The folder " + dir + " does not exist.") : StepResult();
    QueueFolderFiles(dir, folder, base, "*");
    return {};
}

StepResult QueueClientFolder(const std::string& dir, const std::string& folder, const std::string& base,
                             bool required) {
    if (!IsSafeFolder(plat::includeTrailingBackslash(dir)))
        return required ? StepResult::Failed("The folder " + dir + " does not exist.") : StepResult();
    return QueueExistingFolder(dir, folder, base, required);
}

bool RestorePart(ClientJob& job, const std::string& what, const std::function<void()>& files,
                 const std::function<void()>& settings) {
    PollStop();
    {
        // A stop ends the extraction steps at once, but leaves the choice to this step.
        StopHeld filesFirst;
        files();
    }
    // The library stopped or something failed: not every file came back. A stop asked for once
    // they all had is heard after the settings.
    if (!job.Report.ok())
        return false;
    {
        StopHeld oneStep;
        settings();
    }
    if (job.Report.failed())
        return false;
    NoteRestored(what);
    return true;
}

namespace {

// Extracts what was queued since the extraction began (how that went: `queued`) and ends the
// library's file list.
StepResult extractQueued(const ClientJob& job, const StepResult& queued) {
    StepResult result = ExtractArchive(job.ArchivePath, queued, job.Report);
    EndArchiveFileList();
    return result;
}

}  // namespace

StepResult ExtractToWork(const ClientJob& job, const std::vector<std::string>& entries) {
    BeginArchiveExtract();
    StepResult queued;
    for (const std::string& entry : entries) {
        plat::deleteFile(WorkFile(plat::extractFileName(entry)));
        queued.add(QueueEntry(entry, Engine().WorkDir + "\\"));
    }
    const StepResult result = extractQueued(job, queued);
    // A job stopped before has not extracted everything either.
    if (result.ok() && job.Report.stopped())
        return StepResult::Stopped();
    return result;
}

StepResult ExtractEntries(const ClientJob& job, const std::vector<std::string>& entries, const std::string& target) {
    BeginArchiveExtract();
    StepResult queued;
    for (const std::string& entry : entries)
        queued.add(QueueEntry(entry, target));
    return extractQueued(job, queued);
}

StepResult ExtractPrefix(const ClientJob& job, const std::string& prefix, const std::string& target, bool nested) {
    if (nested)
        BeginNestedExtract();
    else
        BeginArchiveExtract();
    return extractQueued(job, QueueByPrefix(prefix, target));
}

StepResult ExtractControlFile(const ClientJob& job, const std::string& sub, const std::string& name,
                              std::string& path) {
    const std::string dir = Engine().WorkDir + "\\" + sub + "\\";
    path = dir + name;
    plat::deleteFile(path);
    return ExtractEntries(job, {sub + "\\" + name}, dir);
}

StepResult BackupIsFor(const JobReport& soFar, TClientCode code, const std::string& clientName) {
    if (soFar.stopped())
        return StepResult::Stopped();
    bool reads = false;
    if (const StepResult read = ControlFileReads(WorkFile(InfoBakFile), reads); read.failed())
        return read;
    // What made the file not arrive is the failure.
    if (!reads && soFar.failed())
        return StepResult::Failed(soFar.text());
    const std::string tag =
        plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile)).readString("Backup", "EmailClient", "");
    if (!tag.empty() && tag == ClientTag(code))
        return {};
    return StepResult::Failed("The backup file holds no " + clientName + " backup.");
}

StepResult BackupIsFor(const ClientJob& job) {
    const ClientInfo* info = FindClient(job.Code);
    return BackupIsFor(job.Report, job.Code, info ? info->name : "such");
}

bool StartRestore(ClientJob& job, const std::vector<std::string>& controlFiles) {
    return BeginRestoreRoutine(job, controlFiles) && job.take(BackupIsFor(job));
}

bool StartRestore(ClientJob& job, TClientCode code, const std::string& clientName,
                  const std::vector<std::string>& controlFiles) {
    return BeginRestoreRoutine(job, controlFiles) && job.take(BackupIsFor(job.Report, code, clientName));
}

}  // namespace engine::steps
