// The three job dispatchers and the shape every client routine shares: a dispatcher copies the
// caller's rows into a ClientJob, picks the client's routine by code and runs it synchronously.
// A routine ends with its Outcome, its steps' results added up in the job's JobReport; the
// dispatcher alone turns them into the engine's state (OperationFailed, OperationAborted,
// LastErrorText: the job's first failure) and its own answer.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "engine/Catalogue.h"
#include "engine/Outcome.h"
#include "engine/RestoreScope.h"

namespace engine {

// The record a dispatcher fills and hands to a client routine.
struct ClientJob {
    std::string ArchivePath;   // archive to create (backup) or to read (restores)
    std::string TargetFolder;  // restore to a folder only; ends with a backslash
    TClientCode Code = ClientNone;
    TSelectedArray Identities;  // the job's own copies of the caller's rows
    TSelectedArray Items;
    int IdentityCount = 0;  // rows in use (never more than the vectors hold)
    int ItemCount = 0;
    int GroupIndex = 0;        // backup: number of the last closed progress group
    int GroupEnd = 0;          // backup: queue index of the last entry of that group
    std::string ClientFolder;  // a folder the routine keeps for itself
    RestoreScope Scope;        // restores: where and what this job may write
    JobReport Report;          // how the job's steps went so far

    // The job's report, for short: fail with a text, add a step's result (whether it went well),
    // the outcome so far.
    void fail(const std::string& text) { Report.fail(text); }
    bool take(const StepResult& step) { return Report.take(step); }
    Outcome outcome() const { return Report.outcome(); }

    // Whether identity / item row i (0-based, within the count) is ticked.
    bool identityTicked(int i) const;
    bool itemTicked(int k) const;
};

// A client routine ends with its job's outcome (job.outcome()).
using ClientRoutine = Outcome (*)(ClientJob& job);

// Each returns whether the job failed: the routine ended Failed, or a step failed the job (a job
// stopped without a failure returns false, with OperationAborted set). A code without a routine
// runs nothing, changes no flag and returns false. The caller's arrays are never changed. Counts
// larger than an array are cut to its size.
// A client whose settings live in Wine's hives, backed up while a wineserver runs for the prefix,
// gets JobNotice (WineRunningBackupText): Wine writes its hives only now and then.
bool BackupEmailClient(const std::string& archivePath, TClientCode code, TSelectedArray identities,
                       TSelectedArray items, int identityCount, int itemCount);
// A client whose restore writes Wine's hives is not restored while a wineserver runs for the
// prefix (WineHoldsTheHivesFor): the job fails at once with WineRunningText, before anything is
// extracted. It takes Wine's hives before anything is extracted: while another job holds them it
// waits once (up to 10 s), then fails without having changed anything.
bool RestoreEmailClient(const std::string& archivePath, TClientCode code, TSelectedArray identities,
                        TSelectedArray items, int identityCount, int itemCount);
// TargetFolder ends with a backslash (the callers add it).
bool RestoreToCustomPath(const std::string& archivePath, const std::string& targetFolder, TClientCode code,
                         TSelectedArray identities, TSelectedArray items, int identityCount, int itemCount);

// Whether a direct restore of `code` is refused now: its restore writes Wine's hives and a
// wineserver runs for the prefix.
bool WineHoldsTheHivesFor(TClientCode code);
// The failure text of a restore refused because Wine runs for `prefix`.
std::string WineRunningText(const std::string& prefix);
// The notice of a backup taken while Wine runs for `prefix`.
std::string WineRunningBackupText(const std::string& prefix);

// ---- The common opening and closing of client routines ----

// Backup opening: group counters reset, archive creation begun. An existing file at
// ArchivePath stays until the new archive is complete.
void BeginBackupRoutine(ClientJob& job);

// Backup closing: writes WorkDir\infobak.ini (tag, ticked identities and items, the client's
// [Directory] lines) and queues it at the archive root, then builds the archive. `baseWithSlash`
// chooses the queue base WorkDir + "\" (true) or WorkDir (false). Ends with the job's outcome.
Outcome EndBackupRoutine(ClientJob& job, const std::vector<std::pair<std::string, std::string>>& directory = {},
                         bool baseWithSlash = true);

// Builds the archive from the queue and closes the file list. Ends with the job's outcome.
Outcome BuildBackupArchive(ClientJob& job);

// Restore opening: extracts infobak.ini and the given further control files into WorkDir (each
// deleted there first), lists the archive, resets the restore progress. False (the job failed
// with a text, nothing extracted) when the backup lists a control or registry file above its cap.
bool BeginRestoreRoutine(ClientJob& job, const std::vector<std::string>& controlFiles = {});

}  // namespace engine
