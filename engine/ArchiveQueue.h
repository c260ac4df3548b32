// The archive queue: a job opens, queues files (creating) or stored entry names (extracting)
// with where each belongs, and lets the archive library build or extract the archive in one
// call. The library's events come back through ArchiveCallback / HandleArchiveEvent, which turn
// them into stored names, output paths, prompts, progress and the answer to a stop request.
// The tables are 1-based (entry 0 is unused) and grow as needed.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/sqx_api.h"
#include "engine/Outcome.h"

namespace engine {

struct TProgressGroup {
    int64_t Bytes = 0;      // sum of QueueSizes of the group's entries
    int64_t LastIndex = 0;  // queue index of the group's last entry
};

struct ArchiveQueueState {
    // Queue, entries 1..QueueCount.
    std::vector<std::string> QueueFiles;  // building: source path; extracting: stored entry name
    std::vector<std::string>
        QueueFolders;  // building: archive folder (may be empty); extracting: target folder ending in '\'
    std::vector<std::string> QueueBases;    // building: leading part of the source path cut off when stored
    std::vector<int64_t> QueueSizes;        // building: file size when queued
    std::vector<std::string> QueueHosts;    // building: host path of a file that was there when queued
    std::vector<std::string> ListingNames;  // entries 1..ListingCount: stored names of the archive listed last
    // The listed names in ASCII lower case, sorted, with their indexes: prefix lookups without a
    // pass over the whole listing. Made by ListArchive; used while it covers ListingCount names.
    std::vector<std::pair<std::string, int>> ListingIndex;
    std::vector<std::string> FoundFolders;       // entries 1..FoundCount: folders of file-search matches (trailing '\')
    std::vector<TProgressGroup> ProgressGroups;  // 1..number of closed groups; entry 0 stays zero
    std::vector<std::string> GroupNames;         // label of each group

    int QueueCount = 0;
    int ListingCount = 0;
    int FoundCount = 0;   // a routine sets it to 0 before a file search
    int CurrentFile = 0;  // queue index the library is working on
    int CurrentGroup = 0;
    int GroupCount = 0;      // groups closed in the current build
    int ExtractedCount = 0;  // files extracted in the current restore
    int64_t BytesDoneTotal = 0;
    int64_t BytesDoneInGroup = 0;
    double TotalScale = 0;         // percent per byte of the whole build
    double GroupScale = 0;         // percent per byte of the current group
    double RestoreScale = 0;       // percent per extracted entry
    int EventFailure = 0;          // a library code the event handler met (unsafe path, name too long); 0 = none
    std::string EventFailureText;  // why the event handler refused an entry; empty = none

    TSqxFileList SqxFileList{};
    TSqxCompressOptions CreateOptions{};
    TSqxExtractOptions ExtractOptions{};
};

// The one queue of the process.
ArchiveQueueState& Queue();
// Empties every table and counter (tests, a fresh start).
void ResetArchiveQueue();

// ---- opening and closing a job ----
// Counters reset, CreateOptions filled from ArchivePassword, WorkDir, SplitVolumes and
// VolumeSizeIndex, the file list initialised.
void BeginArchiveCreate();
// Counters reset, ExtractOptions filled (entries land flat in WorkDir), file list initialised.
void BeginArchiveExtract();
// As BeginArchiveExtract, but each entry keeps its stored folder path below its target.
void BeginNestedExtract();
// Releases the file list.
void EndArchiveFileList();

// ---- queueing ----
// Building: a file with its archive folder and the base cut off its path; the size is read now
// (0 when the file does not exist, which is allowed). A file that was there when queued and is
// gone when its turn comes fails the build: it is never silently left out of the archive.
void QueueFile(const std::string& path, const std::string& folder, const std::string& base);
// Extracting: a stored entry name and its target folder (ending in '\'). A name that is a mask
// ('*', '?'), one Windows cannot have or a file of a program kind the restore may not write
// (RestoreScope.h) is not queued: the step fails with a text and the other entries go on.
StepResult QueueEntry(const std::string& name, const std::string& target);
// Extracting: every listed name that begins with `prefix` + "\" (without regard to case); fails
// with the first name it does not queue.
StepResult QueueByPrefix(const std::string& prefix, const std::string& target);
// Building: every entry of dir + "\*." + ext (one folder, no recursion; "*" takes everything),
// subfolders whose names match included, as QueueFile(dir + "\" + name, folder, base).
void QueueFolderFiles(const std::string& dir, const std::string& folder, const std::string& base,
                      const std::string& ext);
// A folder found by the main window's file search (called by its found-file handler).
void AddFoundFolder(const std::string& folder);

// The stored entry name of queue entry i: QueueFolders[i] + "\" + QueueFiles[i] without its
// first Length(QueueBases[i]) characters.
std::string StoredEntryName(int i);

// ---- running a job ----
// Each library call ends with its result: a library result other than success fails it with a
// text, a stop makes it Stopped. Inside a job, outside a StopHeld step, a stop (asked for before
// or during the call, or the library's) ends the job instead (EndJobIfStopped), with the step's
// failures so far.
// Creates the archive from the queue.
StepResult BuildArchive(const std::string& archivePath);
// Extracts the queued entry names into their targets. Each file stays below its target folder and
// within the current restore's scope (RestoreScope.h), judged on its host folder with every link
// followed; an entry that would leave them stops the step, which fails with a text. `queued` is
// how queueing the entries went (the names refused): it comes first in the result. `job` is the
// job's report: settings files are placed only when the job has not been stopped before.
StepResult ExtractArchive(const std::string& archivePath, StepResult queued = {}, const JobReport& job = {});
// Fills ListingNames / ListingCount with every entry of the archive, in archive order.
StepResult ListArchive(const std::string& archivePath);
// False only when the archive listed last, unchanged since, does not hold the entry `name`:
// then an extraction of it finds nothing (a mask, another or a changed file: true).
bool ArchiveMayHold(const std::string& archivePath, const std::string& name);
// As above for every entry below `folder` (a stored folder name without a trailing '\').
bool ArchiveMayHoldIn(const std::string& archivePath, const std::string& folder);
// Whether it may hold an entry below any of `folders` (one look at the file for all).
bool ArchiveMayHoldInAny(const std::string& archivePath, std::initializer_list<std::string> folders);
// Every stored name of the archive, in archive order; nullopt when it cannot be listed. Touches
// no job state.
std::optional<std::vector<std::string>> ListedNamesOf(const std::string& archivePath);
// The largest size the archive lists for an entry matching one of `masks`; nullopt when the
// archive cannot be listed. Touches no job state.
std::optional<uint64_t> LargestListedSize(const std::string& archivePath, const std::vector<std::string>& masks);
// The largest of those sizes and their sum (as far as it goes), in the same way.
struct ListedSizes {
    uint64_t largest = 0;
    uint64_t total = 0;
};
std::optional<ListedSizes> ListedSizesOf(const std::string& archivePath, const std::vector<std::string>& masks);

// ---- progress ----
int64_t SumQueuedSizes(int first, int last);
void SetTotalScale(int n);
void SetRestoreScale(int n);
// Closes one progress group over the entries queued since the last one; works on the job's
// GroupIndex and GroupEnd (ClientJob).
void CloseProgressGroup(int& groupIndex, int& groupEnd, const std::string& label);

// ---- archive events ----
// The callback handed to the library: pumps once, then HandleArchiveEvent.
int32_t SQX_CALL ArchiveCallback(int32_t userParam, TArchiveEvent* event);
int HandleArchiveEvent(TArchiveEvent& event);
int AskNextVolume(TArchiveEvent& event);
int SupplyArchivePassword(TArchiveEvent& event);
int ShowArchiveProgress(TArchiveEvent& event);

// Rounds to the nearest integer, halves to the even neighbour.
int64_t RoundHalfEven(double x);

}  // namespace engine
