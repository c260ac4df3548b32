// The process-wide state of the backup engine: the status flags into which the dispatchers write
// how each job went, the options the main application hands to the engine, the work folder and
// the engine's message reader and registry exporter. Engine routines report through their job's
// report (Outcome.h), never through exceptions.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "components/MsgINISupp.h"
#include "engine/Outcome.h"
#include "engine/SqxBinding.h"

class TIORegistry;

namespace engine {

class RestoreScope;

struct EngineState {
    // ---- status of the last job ----
    // Written by the dispatchers alone, from the job's report, when a job ends.
    bool OperationFailed = false;   // a job failed; cleared by the progress windows
    bool OperationAborted = false;  // the last job was stopped
    int AbortRequested = 0;         // 1 = stop requested; polled by the archive event handler
    std::string LastErrorText;      // text of the job's first failure
    // What a restore has brought back whole so far ("the identity Ann"), when its client keeps
    // count (NoteRestored); a failed restore's text names it.
    std::vector<std::string> Restored;
    bool RestoredCounted = false;
    // What the user should know of how the job went, whatever its outcome (a backup read while
    // Wine ran); empty = nothing. Cleared by each job.
    std::string JobNotice;
    // The rules of the restore running, owned by its job; set by the dispatcher for the job's
    // time, null outside a restore (RestoreScope.h).
    RestoreScope* Scope = nullptr;

    // ---- options set by the main application before a job ----
    std::string ArchivePassword;  // empty = no password
    bool SplitVolumes = false;
    int VolumeSizeIndex = 0;   // 0..4, see VolumeSizeCode()
    std::string LanguageFile;  // read by InitBackupEngine only

    // ---- set up once by InitBackupEngine ----
    std::string WorkDir;  // this process's own folder below the user's temporary folder (Windows
                          // path, no trailing '\'; see MakeWorkFolder)
    std::shared_ptr<TMsgINISupp> MsgIni;
    std::shared_ptr<TIORegistry> RegExporter;
    TSqxLibrary SqxBinding;
};

// The one engine state of the process.
EngineState& Engine();

// Puts every field back to its start value (status, options, work folder, components). The
// library binding is unloaded. For tests and a fresh start.
void ResetEngineState();

// Clears the stop request and the stopped flag before a new job (a stop of one job never
// reaches the next). The dispatchers call it before running a client routine.
void StartEngineJob();

// Makes a job's report the running one while it lives: the stops the job hears go into it
// (reports nest; the innermost is running).
class RunningReport {
public:
    explicit RunningReport(JobReport& report);
    ~RunningReport();
    RunningReport(const RunningReport&) = delete;
    RunningReport& operator=(const RunningReport&) = delete;

private:
    JobReport* outer_;
};

// A stop holds for the rest of its job: the dispatchers run each client routine as a job, and
// inside it EndJobIfStopped ends the routine (by JobStopped, which the dispatcher catches) once a
// stop was requested or the library stopped, so no further step runs and the job ends as stopped.
// Outside a job (listings, tests of single steps) it does nothing.
struct JobStopped {
    // The failures of the steps the stop cut short, found before it: the dispatcher adds them to
    // the job, as if the steps had returned.
    StepResult before;
};
class JobScope {
public:
    JobScope();
    ~JobScope();
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;

private:
    bool outer_;
};
// Whether a job runs and has been stopped (a stop request, or the library stopped), outside a
// StopHeld step.
bool JobStopRequested();
// Termination signals (SIGTERM, SIGINT, SIGHUP) that come while a job runs stop it as the Stop
// button does, so that what it restored is kept whole (a restore's registry changes included);
// when the outermost job is over, the process ends by that signal. Outside a job, or at a second
// signal, they end the process at once as before.
void StopJobsOnTerminationSignals();
// Whether a termination signal asked the running job to stop; turns it into the job's stop request.
bool StopRequestedBySignal();
// When JobStopRequested, or when the step stopped here (`soFar`, what it found so far, stopped, or
// `stoppedHere`: its library call stopped after a failure) inside a job outside a StopHeld step:
// the running job counts as stopped and JobStopped is thrown, carrying `soFar`.
void EndJobIfStopped(const StepResult& soFar = {}, bool stoppedHere = false);
// Lets the windows handle their messages (at most every few dozen milliseconds, so that a loop
// may call it for every element), then EndJobIfStopped: every loop of a job hears a stop, from
// the Stop button or a signal, within a moment.
void PollStop();

// A step that is never split by a stop: while one lives, a stop that comes (the Stop button, a
// signal) is held, and the job ends at the first check after it. The archive library still hears
// the stop at once, so an extraction inside the step ends early and reports that it stopped.
// Steps may nest.
class StopHeld {
public:
    StopHeld();
    ~StopHeld();
    StopHeld(const StopHeld&) = delete;
    StopHeld& operator=(const StopHeld&) = delete;
};

// Notes that a restore brought `what` back whole (its files and its settings).
void NoteRestored(const std::string& what);
// The sentence a failed restore adds to its text: what it brought back before (" Restored before
// the failure: the identity Ann, the identity Bob." / " Nothing was restored before the
// failure."); empty when the client keeps no count.
std::string RestoredBeforeFailureText();

// Clears every outcome of the last job (failed, stopped, stop request, failure text), so that
// the next job is judged by its own run.
void ClearEngineOutcome();

// The work folder of this process: a folder of its own below the temporary folder (made with
// rights for its owner only and named with the process's id and start time, so that runs at once
// never meet each other's control files and exports), emptied after every job and removed when
// the process ends; folders that ended runs left there are removed first. Its Windows path
// without a trailing backslash; the temporary folder itself when no folder can be made there.
std::string MakeWorkFolder();

// Start-up, run once by the main window's creation: registry exporter, message reader on
// LanguageFile, WorkDir (MakeWorkFolder), the archive library from the program folder.
// When the library or one of its entry points is missing it shows the error box
// "SQX.DLL not found! Reinstall Kestrune!" and returns false: the program must end without
// showing a window or running any job. `libraryPath` names another copy of the library (tests);
// empty means the program folder.
bool InitBackupEngine(const std::string& libraryPath = std::string());
// Frees nothing: the engine's components and the library live until the process ends.
void DoneBackupEngine();

// Makes sure a restore folder can be used: creates `path` (one level); when that fails and the
// path begins with a drive letter, `result` becomes the same path on the first fixed drive of
// A..X (not created there). Otherwise `result` is left as it was.
void MakeFolderOrRelocate(const std::string& path, std::string& result);

// The path without its last backslash-separated part; a path without backslash comes back
// unchanged ("C:\a\b" -> "C:\a", "C:\a\" -> "C:\a", "abc" -> "abc").
std::string StripLastPathPart(const std::string& path);

// The library's volume size value for a volume size index (0..4), 0 for any other index.
int VolumeSizeCode(int volumeSizeIndex);

// The message text of `key` through MsgIni ("ERROR" when the engine has no message reader).
std::string EngineMessage(const std::string& key);

}  // namespace engine
