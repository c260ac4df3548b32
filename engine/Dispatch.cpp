#include "engine/Dispatch.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/RestoreScope.h"
#include "engine/clients/ClientSteps.h"
#include "engine/clients/Clients.h"
#include "platform/hive.h"
#include "platform/paths.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "platform/strutil.h"

namespace engine {

bool ClientJob::identityTicked(int i) const {
    return i >= 0 && i < IdentityCount && i < static_cast<int>(Identities.size()) && Identities[i].Checked;
}

bool ClientJob::itemTicked(int k) const {
    return k >= 0 && k < ItemCount && k < static_cast<int>(Items.size()) && Items[k].Checked;
}

namespace {

enum class Operation { Backup, Restore, RestoreToPath };

ClientRoutine routineFor(TClientCode code, Operation op) {
    // Family codes never run anything, whatever the table says.
    if (IsFamilyCode(code) || !FindClient(code))
        return nullptr;
    const ClientRoutines* r = FindClientRoutines(code);
    if (!r)
        return nullptr;
    switch (op) {
        case Operation::Backup:
            return r->backup;
        case Operation::Restore:
            return r->restore;
        case Operation::RestoreToPath:
            return r->restoreToPath;
    }
    return nullptr;
}

ClientJob makeJob(const std::string& archivePath, TClientCode code, TSelectedArray&& identities, TSelectedArray&& items,
                  int identityCount, int itemCount) {
    ClientJob job;
    job.ArchivePath = archivePath;
    job.Code = code;
    job.Identities = std::move(identities);
    job.Items = std::move(items);
    job.IdentityCount = std::clamp(identityCount, 0, static_cast<int>(job.Identities.size()));
    job.ItemCount = std::clamp(itemCount, 0, static_cast<int>(job.Items.size()));
    return job;
}

Outcome runRoutine(ClientRoutine routine, ClientJob& job) {
    try {
        return routine(job);
    } catch (const JobStopped&) {
        return Outcome::Stopped;
    } catch (const std::exception& e) {
        // Nothing may escape to the caller.
        job.fail(e.what());
        return Outcome::Failed;
    } catch (...) {
        job.fail("internal error");
        return Outcome::Failed;
    }
}

// Runs a routine as one job; its outcome is added to the job's report.
void run(ClientRoutine routine, ClientJob& job) {
    StartEngineJob();
    JobScope scope;
    RunningReport running(job.Report);
    switch (runRoutine(routine, job)) {
        case Outcome::Done:
            break;
        case Outcome::Failed:
            if (!job.Report.failed())
                job.fail({});  // a routine that failed without a text
            break;
        case Outcome::Stopped:
            job.Report.stop();
            break;
    }
}

// Writes the job's report into the engine's state, the one place that does; whether it failed.
// A stop after a failure leaves the job failed; an earlier job's failure that nobody cleared
// keeps its text.
bool finish(const ClientJob& job) {
    EngineState& e = Engine();
    const JobReport& r = job.Report;
    if (r.failed()) {
        if (!e.OperationFailed || e.LastErrorText.empty())
            e.LastErrorText = r.text();
        e.OperationFailed = true;
    }
    if (r.stopped())
        e.OperationAborted = true;
    return e.OperationFailed;
}

// Makes a restore job's scope the running one, until the job is over on every way out.
class RunningScope {
public:
    explicit RunningScope(RestoreScope& scope) : outer_(Engine().Scope) { Engine().Scope = &scope; }
    ~RunningScope() { Engine().Scope = outer_; }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

private:
    RestoreScope* outer_;
};

FixedFileNames fixedNamesOf(TClientCode code) {
    const ClientRoutines* r = FindClientRoutines(code);
    return r ? r->fixedNames : FixedFileNames{};
}

std::vector<settings::JudgedFile> judgedSettingsOf(TClientCode code) {
    const ClientRoutines* r = FindClientRoutines(code);
    return r ? r->judgedSettings : std::vector<settings::JudgedFile>{};
}

}  // namespace

bool BackupEmailClient(const std::string& archivePath, TClientCode code, TSelectedArray identities,
                       TSelectedArray items, int identityCount, int itemCount) {
    ClientRoutine routine = routineFor(code, Operation::Backup);
    if (!routine)
        return false;
    ClientJob job = makeJob(archivePath, code, std::move(identities), std::move(items), identityCount, itemCount);
    // A running Wine holds the hives in memory and saves them only now and then: what the backup
    // reads of them may be some seconds old.
    const bool wineBefore = WineHoldsTheHivesFor(code);
    run(routine, job);
    if (wineBefore || WineHoldsTheHivesFor(code))
        Engine().JobNotice = WineRunningBackupText(plat::prefixDir().string());
    return finish(job);
}

bool RestoreEmailClient(const std::string& archivePath, TClientCode code, TSelectedArray identities,
                        TSelectedArray items, int identityCount, int itemCount) {
    ClientRoutine routine = routineFor(code, Operation::Restore);
    if (!routine)
        return false;
    ClientJob job = makeJob(archivePath, code, std::move(identities), std::move(items), identityCount, itemCount);
    // A running Wine keeps the hives in memory and would undo the restored settings, or the
    // restore would stop half done: it is refused before anything is extracted.
    if (WineHoldsTheHivesFor(code)) {
        StartEngineJob();
        job.fail(WineRunningText(plat::prefixDir().string()));
        return finish(job);
    }
    job.Scope = RestoreScope::Direct(fixedNamesOf(code), judgedSettingsOf(code));
    RunningScope running(job.Scope);
    // Holds the job over the registry write below: a termination signal ends the process only
    // after it.
    JobScope holdsTheWrite;
    // The whole job's registry changes are written together, each hive file once, after the
    // routine has left (its last checks of what it imported included), on every way out.
    plat::RegistryBatch batch;
    // Another job changing Wine's registry of this prefix is waited for once, here; when it goes
    // on, this one fails before it has changed anything.
    if (FindClientRoutines(code)->restoreWritesWineHives && !batch.holdWineHives()) {
        StartEngineJob();
        job.fail("Another job is changing the registry of the prefix " + plat::prefixDir().string() + " (" +
                 batch.error() + "). Nothing was restored; restore again when it has ended.");
        return finish(job);
    }
    run(routine, job);
    // Whatever the routine left of an import, on every way out, names nothing outside.
    try {
        job.take(steps::RejudgeImportedSettings());
    } catch (...) {
        job.fail("The restored settings could not be checked.");
    }
    if (!batch.commit())
        job.fail("The restored settings could not be written to the registry: " + batch.error());
    else if (job.Report.failed())
        job.Report.addToText(RestoredBeforeFailureText());
    return finish(job);  // the routine's outcome and the checks after it
}

bool RestoreToCustomPath(const std::string& archivePath, const std::string& targetFolder, TClientCode code,
                         TSelectedArray identities, TSelectedArray items, int identityCount, int itemCount) {
    ClientRoutine routine = routineFor(code, Operation::RestoreToPath);
    if (!routine)
        return false;
    ClientJob job = makeJob(archivePath, code, std::move(identities), std::move(items), identityCount, itemCount);
    job.TargetFolder = targetFolder;
    job.Scope = RestoreScope::IntoFolder(fixedNamesOf(code), targetFolder);
    RunningScope running(job.Scope);
    run(routine, job);
    return finish(job);
}

bool WineHoldsTheHivesFor(TClientCode code) {
    const ClientRoutines* r = FindClientRoutines(code);
    return r && r->restoreWritesWineHives && plat::wineServerRunning(plat::prefixDir());
}

std::string WineRunningText(const std::string& prefix) {
    return "Wine is running for the prefix " + prefix +
           ": it holds the registry and would undo the restored settings. Close the mail program and end Wine "
           "(wineserver -k), then restore again. Nothing was restored.";
}

std::string WineRunningBackupText(const std::string& prefix) {
    return "Wine is running for the prefix " + prefix +
           ": it saves its registry only now and then, so settings changed in Wine within the last half minute may "
           "be missing from this backup. End Wine (wineserver -k) for an exact backup.";
}

void BeginBackupRoutine(ClientJob& job) {
    job.GroupIndex = 0;
    job.GroupEnd = 0;
    // The old backup stays until the new one is complete: the library writes a fresh archive
    // under a temporary name and renames it over the target only on success.
    BeginArchiveCreate();
}

namespace {

// Whether the queue holds a file of the client's data that was there when queued.
bool queuedClientData() {
    const ArchiveQueueState& q = Queue();
    for (int i = 1; i <= q.QueueCount && i < static_cast<int>(q.QueueHosts.size()); ++i)
        if (!q.QueueHosts[static_cast<size_t>(i)].empty() &&
            IsClientDataFile(plat::extractFileName(q.QueueFiles[static_cast<size_t>(i)]),
                             static_cast<uint64_t>(q.QueueSizes[static_cast<size_t>(i)])))
            return true;
    return false;
}

}  // namespace

Outcome BuildBackupArchive(ClientJob& job) {
    // A job that has already failed never replaces an older backup: the older file stays whole.
    // What could be gathered is still written when no file of that name would be lost, but a
    // failed job that found none of the client's data (a client that is not installed) writes
    // nothing under a backup's name: pruning would count it among the backups.
    if (job.Report.failed() &&
        (plat::fileExists(job.ArchivePath) || plat::directoryExists(job.ArchivePath) || !queuedClientData())) {
        EndArchiveFileList();
        job.Report.addToText(" No backup was written.");
        return Outcome::Failed;
    }
    // What a failed job gathered is kept, marked so that pruning never counts it as a backup.
    if (job.Report.failed()) {
        const std::string mark = WorkFile(FailedMarkFile);
        if (WriteControlFile(mark, {{"Backup", {{"Failed", "1"}}}}))
            QueueFile(mark, "", Engine().WorkDir + "\\");
    }
    // A folder that cannot be made (a read-only file system) would fail the library with a bare
    // "path cannot be resolved".
    const std::string folder = plat::excludeTrailingBackslash(plat::extractFilePath(job.ArchivePath));
    if (!folder.empty() && !plat::directoryExists(folder)) {
        std::string why = "it cannot be made there";
        if (const auto host = plat::resolvePath(folder)) {
            std::error_code ec;
            std::filesystem::create_directories(*host, ec);
            if (ec)
                why = ec.message();
        }
        if (!plat::directoryExists(folder)) {
            EndArchiveFileList();
            job.fail("The folder " + folder + " of the backup cannot be made: " + why + ".");
            return Outcome::Failed;
        }
    }
    // A folder in the backup's place would fail the library with a bare "write failed".
    if (plat::directoryExists(job.ArchivePath)) {
        EndArchiveFileList();
        job.fail("The backup cannot be written to " + job.ArchivePath + ": a folder of that name is in its place.");
        return Outcome::Failed;
    }
    BuildArchive(job.ArchivePath);
    EndArchiveFileList();
    return job.outcome();
}

Outcome EndBackupRoutine(ClientJob& job, const std::vector<std::pair<std::string, std::string>>& directory,
                         bool baseWithSlash) {
    const std::string& w = Engine().WorkDir;
    if (!WriteInfoBak(ClientTag(job.Code), job, directory))
        job.fail("Cannot write " + WorkFile(InfoBakFile));
    QueueFile(WorkFile(InfoBakFile), "", baseWithSlash ? w + "\\" : w);
    return BuildBackupArchive(job);
}

bool BeginRestoreRoutine(ClientJob& job, const std::vector<std::string>& controlFiles) {
    const std::string target = Engine().WorkDir + "\\";
    plat::deleteFile(WorkFile(InfoBakFile));
    for (const std::string& name : controlFiles)
        plat::deleteFile(WorkFile(name));
    if (!BackupWithinCaps(job.ArchivePath)) {
        job.fail("Cannot read " + job.ArchivePath +
                 " as a backup: it holds a control or registry file larger than any real one.");
        return false;
    }
    BeginArchiveExtract();
    QueueEntry(InfoBakFile, target);
    for (const std::string& name : controlFiles)
        QueueEntry(name, target);
    ExtractArchive(job.ArchivePath);
    ListArchive(job.ArchivePath);
    EndArchiveFileList();
    Queue().ExtractedCount = 0;
    SetRestoreScale(Queue().ListingCount);
    return true;
}

}  // namespace engine
