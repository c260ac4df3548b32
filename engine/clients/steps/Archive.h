// What goes into a backup and comes out of one: queueing a client's folders, the extraction steps,
// the start of a restore and the restore of one part of a client. A step ends with its StepResult,
// which the routine adds to its job; the steps given the job itself (StartRestore, RestorePart)
// add their steps' results to its report.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "engine/Dispatch.h"
#include "engine/Outcome.h"

namespace engine::steps {

// The progress label of item row k: the row's name, else the catalogue's name of item k.
std::string ItemLabel(const ClientJob& job, int k);

// Queues every entry of `dir` (one level). A folder that is not there fails the step with a text
// when `required`, and is skipped otherwise (Done, nothing queued).
StepResult QueueExistingFolder(const std::string& dir, const std::string& folder, const std::string& base,
                               bool required);

// As QueueExistingFolder, but a folder that is no safe drive path (IsSafeFolder) counts as not
// there.
StepResult QueueClientFolder(const std::string& dir, const std::string& folder, const std::string& base, bool required);

// Restores one part of a client that has files and settings (an identity, a user): `files` runs
// its extraction steps first (adding their results to the job), and only when they all went well
// and the restore has not failed before (the job's report: nothing failed, nothing stopped) does
// `settings` run, as one step a stop never splits; then NoteRestored(`what`). A stop during the
// files ends the job with the part's settings as they were. Returns whether the part came back
// whole.
bool RestorePart(ClientJob& job, const std::string& what, const std::function<void()>& files,
                 const std::function<void()>& settings);

// The extraction steps. Each fails with the first entry it refused or the extraction's failure;
// the entries it could extract are extracted all the same.

// One extraction step of named entries into WorkDir; each file expected there is deleted first,
// so a file that did not arrive is never read.
StepResult ExtractToWork(const ClientJob& job, const std::vector<std::string>& entries);

// One flat extraction step of named entries into a target folder (ending with '\').
StepResult ExtractEntries(const ClientJob& job, const std::vector<std::string>& entries, const std::string& target);

// One extraction step of every entry under `prefix` into a target folder (ending with '\'),
// flat or keeping the stored folders below the target.
StepResult ExtractPrefix(const ClientJob& job, const std::string& prefix, const std::string& target,
                         bool nested = false);

// Extracts the control file sub\name of the backup into WorkDir\sub\, deleted there first so
// that the file of an earlier run is never read; `path` is its path there.
StepResult ExtractControlFile(const ClientJob& job, const std::string& sub, const std::string& name, std::string& path);

// Whether the infobak.ini just extracted names the client of `code` (Done); Failed otherwise with
// `clientName` in the text. A restore stopped before (`soFar`, the job's report) has nothing
// trustworthy to read: Stopped; one failed before whose infobak.ini did not arrive fails with the
// failure it has.
StepResult BackupIsFor(const JobReport& soFar, TClientCode code, const std::string& clientName);

// As above, with the client of the job and its catalogue name.
StepResult BackupIsFor(const ClientJob& job);

// The start of every restore routine: BeginRestoreRoutine with the control files, then
// BackupIsFor, into the job's report. False when the routine must end at once.
bool StartRestore(ClientJob& job, const std::vector<std::string>& controlFiles = {});

bool StartRestore(ClientJob& job, TClientCode code, const std::string& clientName,
                  const std::vector<std::string>& controlFiles = {});

}  // namespace engine::steps
