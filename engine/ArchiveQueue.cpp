#include "engine/ArchiveQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unordered_map>
#include <unordered_set>

#include "engine/EngineState.h"
#include "engine/EngineUi.h"
#include "engine/RestoreScope.h"
#include "engine/clients/SettingsFiles.h"
#include "platform/containment.h"
#include "platform/file_stamp.h"
#include "platform/paths.h"
#include "platform/strutil.h"

namespace engine {

namespace {

ArchiveQueueState& q() {
    static ArchiveQueueState s;
    return s;
}

// The item label of the hidden progress page, read once per group of a job rather than on every
// progress event (the message lookup reads the language file).
struct LabelCache {
    int group = -1;
    std::string text;
} g_label;

// Writes `value` at 1-based `index`, growing the table; entries past it are dropped.
template <typename T>
void setAt(std::vector<T>& table, int index, T value) {
    table.resize(static_cast<size_t>(index) + 1);
    table[static_cast<size_t>(index)] = std::move(value);
}

template <typename T>
T at(const std::vector<T>& table, int64_t index) {
    if (index < 0 || static_cast<size_t>(index) >= table.size())
        return T{};
    return table[static_cast<size_t>(index)];
}

// Copies `text` into a zero-terminated field of `size` bytes; false when it does not fit (the
// field then holds as much as fits).
[[gnu::noinline]] bool putText(char* field, size_t size, const std::string& text) {
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
    return text.size() < size;
}

std::string getText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// Ends the job from inside the event handler because of a fault (not a stop on request).
int stopJob(int failure) {
    q().EventFailure = failure;
    return SQX_ANSWER_STOP;
}

// Ends the job because of an entry, saying why.
int failEntry(int failure, const std::string& text) {
    q().EventFailureText = plat::printableText(text);
    return stopJob(failure);
}

// The text that refuses an entry name holding characters Windows forbids in a name.
const std::string kForbiddenName = "The backup file holds a name Windows cannot have, which is not restored: ";

// Ends the job because an entry may not be written where it would go.
int refuseEntry(const std::string& text) {
    return failEntry(SQX_ERR_UNSAFE_ENTRY, text);
}

// The verdict on the folder files were last written to, kept while they go to the same folder:
// a file replaces its own name and never follows a link there, so its folder decides.
struct FolderVerdict {
    std::string target, folder;
    bool inside = false;
} g_verdict;

// Whether a file written to `out` stays below its target folder and where the restore may write.
bool outputStaysInside(const std::string& target, const std::string& out) {
    const std::string folder = plat::extractFilePath(out);
    if (!folder.empty() && g_verdict.target == target && g_verdict.folder == folder)
        return g_verdict.inside;
    const auto t = plat::followedWinPath(plat::excludeTrailingBackslash(target));
    const auto f = plat::followedWinPath(folder);
    bool inside = false;
    if (t && f) {
        const std::filesystem::path file = *f / plat::extractFileName(out);
        inside = plat::liesWithin(file, *t) && OutputInRestoreScope(file);
    }
    if (!JudgedByName(plat::extractFileName(out)))
        g_verdict = {target, folder, inside};
    return inside;
}

// The names of the archive listed last, as the library compares them, with the identity of
// its file then: an extraction from the same unchanged file need not ask the library for names
// it does not hold (a restore asks for every identity's files, held or not).
struct ListedNames {
    std::string archive;
    std::string host;  // where the archive's path led when it was listed
    bool valid = false;
    struct stat id {};
    std::unordered_map<std::string, uint64_t> keys;  // with the listed size of the first entry of the name
    bool sized = false;                              // the library gave the sizes
    std::unordered_set<std::string> folders;         // every folder part of a key ("a", "a\\b" of "a\\b\\c")
} g_listed;

// A name as the library compares it: ASCII lower case, '\' separators, no leading separators.
std::string listedKey(const std::string& name) {
    std::string k = plat::lowerAscii(name);
    std::replace(k.begin(), k.end(), '/', '\\');
    const size_t start = k.find_first_not_of('\\');
    return start == std::string::npos ? std::string() : k.substr(start);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return plat::stampOf(a) == plat::stampOf(b);
}

bool statArchive(const std::string& archivePath, struct stat& st, std::string* hostOut = nullptr) {
    const auto host = plat::resolvePath(archivePath);
    if (hostOut && host)
        *hostOut = host->string();
    return host && ::stat(host->c_str(), &st) == 0;
}

// Drops the queued names (not masks) that the unchanged archive, listed last, does not hold.
// Whether the listing kept in g_listed is of `archivePath` as that file is now.
bool listingCurrent(const std::string& archivePath) {
    struct stat now {};
    // The file listed, looked at where its path led then: one stat per extraction of a job's
    // many steps instead of resolving the path again.
    return g_listed.valid && g_listed.archive == archivePath && ::stat(g_listed.host.c_str(), &now) == 0 &&
           sameFile(now, g_listed.id);
}

bool isMask(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

void dropNamesNotListed(const std::string& archivePath) {
    ArchiveQueueState& s = q();
    if (!listingCurrent(archivePath))
        return;
    int kept = 0;
    for (int i = 1; i <= s.QueueCount; ++i) {
        const std::string& name = s.QueueFiles[static_cast<size_t>(i)];
        if (!isMask(name) && !g_listed.keys.count(listedKey(name)))
            continue;
        ++kept;
        if (kept != i) {
            s.QueueFiles[static_cast<size_t>(kept)] = s.QueueFiles[static_cast<size_t>(i)];
            s.QueueFolders[static_cast<size_t>(kept)] = s.QueueFolders[static_cast<size_t>(i)];
            s.QueueBases[static_cast<size_t>(kept)] = s.QueueBases[static_cast<size_t>(i)];
            s.QueueSizes[static_cast<size_t>(kept)] = s.QueueSizes[static_cast<size_t>(i)];
            s.QueueHosts[static_cast<size_t>(kept)] = s.QueueHosts[static_cast<size_t>(i)];
        }
    }
    s.QueueCount = kept;
}

// Whether the files queued for extraction fit the file systems they go to: the listed sizes of
// the entries of each target folder, added up per file system, against its free space with the
// library's margin kept (the library itself judges only its output folder, while the events
// send each file to its target). Judged when the unchanged archive's listing gave the sizes.
bool targetsHaveRoom(const std::string& archivePath) {
    const ArchiveQueueState& s = q();
    if (!g_listed.sized || !listingCurrent(archivePath))
        return true;
    struct FileSystem {
        uint64_t need = 0;
        std::optional<uint64_t> free;  // none: read-only or unknown, where writes fail on their own
    };
    std::unordered_map<dev_t, FileSystem> systems;
    std::unordered_map<std::string, std::optional<dev_t>> deviceOf;  // by target folder
    for (int i = 1; i <= s.QueueCount; ++i) {
        const std::string& name = s.QueueFiles[static_cast<size_t>(i)];
        const auto listed = g_listed.keys.find(listedKey(name));
        if (isMask(name) || listed == g_listed.keys.end())
            continue;
        const std::string& target = s.QueueFolders[static_cast<size_t>(i)];
        auto [known, fresh] = deviceOf.try_emplace(target);
        if (fresh) {
            // The folder, or the nearest one above it that is there: what the target will be made in.
            std::optional<std::filesystem::path> host = plat::resolvePath(plat::excludeTrailingBackslash(target));
            for (std::filesystem::path p = host.value_or(std::filesystem::path()); !p.empty(); p = p.parent_path()) {
                struct stat st {};
                struct statvfs v {};
                if (::stat(p.c_str(), &st) == 0 && ::statvfs(p.c_str(), &v) == 0) {
                    known->second = st.st_dev;
                    FileSystem& fs = systems[st.st_dev];
                    if (!(v.f_flag & ST_RDONLY))
                        fs.free = static_cast<uint64_t>(v.f_bavail) * static_cast<uint64_t>(v.f_frsize);
                    break;
                }
                if (p == p.parent_path())
                    break;
            }
        }
        if (known->second) {
            uint64_t& need = systems[*known->second].need;
            need = listed->second > UINT64_MAX - need ? UINT64_MAX : need + listed->second;
        }
    }
    for (const auto& [dev, fs] : systems)
        if (fs.free && (*fs.free < SQX_FREE_SPACE_MARGIN || *fs.free - SQX_FREE_SPACE_MARGIN < fs.need))
            return false;
    return true;
}

// The target folder the extraction events made sure of last (reset with every job).
std::string g_madeTarget;

// Adds one row to the queue tables.
void queueRow(const std::string& file, const std::string& folder, const std::string& base, int64_t size,
              std::string host = {}) {
    ArchiveQueueState& s = q();
    s.QueueCount += 1;
    setAt(s.QueueFiles, s.QueueCount, file);
    setAt(s.QueueFolders, s.QueueCount, folder);
    setAt(s.QueueBases, s.QueueCount, base);
    setAt(s.QueueSizes, s.QueueCount, size);
    setAt(s.QueueHosts, s.QueueCount, std::move(host));
}

// Puts every queued name on the library's name list of the next job.
void listQueuedFiles() {
    ArchiveQueueState& s = q();
    for (int i = 1; i <= s.QueueCount; ++i)
        SqxLibAddFileList(Engine().SqxBinding, s.QueueFiles[static_cast<size_t>(i)], s.SqxFileList);
}

void resetJobCounters() {
    ArchiveQueueState& s = q();
    g_madeTarget.clear();
    s.QueueCount = 0;
    s.CurrentFile = 0;
    s.CurrentGroup = 0;
    s.GroupCount = 0;
    s.BytesDoneTotal = 0;
    s.BytesDoneInGroup = 0;
    s.EventFailure = 0;
    s.EventFailureText.clear();
    g_label = LabelCache{};
    g_verdict = FolderVerdict{};
    s.ProgressGroups.assign(1, TProgressGroup{});
    s.GroupNames.assign(1, std::string());
}

void beginExtract(uint32_t keepFolders) {
    ArchiveQueueState& s = q();
    resetJobCounters();
    DropStagedSettingsFiles();  // nothing an earlier extraction left half done is placed
    std::memset(&s.ExtractOptions, 0, sizeof s.ExtractOptions);
    s.ExtractOptions.RecordSize = SQX_EXTRACT_OPTIONS_SIZE;
    s.ExtractOptions.Option4 = 1;
    s.ExtractOptions.KeepFolders = keepFolders;
    putText(s.ExtractOptions.OutputFolder, sizeof s.ExtractOptions.OutputFolder, Engine().WorkDir);
    SqxLibInitFileList(Engine().SqxBinding, s.SqxFileList);
}

// Names compared without regard to case or to the kind of separator.
std::string nameKey(const std::string& name) {
    std::string k = plat::lowerAscii(name);
    for (char& c : k)
        if (c == '/')
            c = '\\';
    return k;
}

// A relative output path that stays below its target: not empty, no drive, no leading
// separator, no ".." part.
bool safeRelative(const std::string& rel) {
    if (rel.empty() || rel.find(':') != std::string::npos || rel[0] == '\\' || rel[0] == '/')
        return false;
    std::string norm = nameKey(rel);
    for (const std::string& part : plat::split(norm, '\\'))
        if (part == "..")
            return false;
    return true;
}

// The library result of a job as flags and texts (design: every failure other than a stop
// fails the job).
void applyResult(int r) {
    ArchiveQueueState& s = q();
    if (s.EventFailure != 0)
        r = s.EventFailure;  // the handler stopped the job because of a fault, not on request
    std::string text;
    switch (r) {
        case SQX_OK:
            return;
        case SQX_ERR_STOPPED:
            // A stop leaves an earlier failure and its text as they are.
            NoteJobStopped();
            return;
        case SQX_ERR_ACCESS_DENIED:
            text = EngineMessage("Message16");
            break;
        case SQX_ERR_DISK_FULL:
            text = EngineMessage("Message15");
            break;
        case SQX_ERR_WRITE_PROTECTED:
            text = EngineMessage("Message17");
            break;
        default:
            // Codes the message table has no text for are named by the library's own text.
            text = SqxResultText(r);
            if (text == "unknown error")
                text += " " + std::to_string(r);
            break;
    }
    if (!s.EventFailureText.empty())
        text = s.EventFailureText;  // the handler said why it refused an entry
    FailJob(text);
}

// Inside a job that was stopped, no further library call runs: the file list is released and
// the job ends as stopped.
void endJobIfStopped() {
    if (!JobStopRequested())
        return;
    EndArchiveFileList();
    EndJobIfStopped();
}

int onFileAdding(TArchiveEvent& ev) {
    ArchiveQueueState& s = q();
    s.CurrentFile += 1;
    if (s.CurrentFile > s.QueueCount)
        return stopJob(SQX_ERR_INTERNAL);  // more files than were queued: nothing to match it with
    if (s.CurrentFile > 1) {
        s.BytesDoneTotal += at(s.QueueSizes, s.CurrentFile - 1);
        s.BytesDoneInGroup += at(s.QueueSizes, s.CurrentFile - 1);
    }
    if (s.CurrentFile > at(s.ProgressGroups, s.CurrentGroup).LastIndex) {
        s.CurrentGroup += 1;
        s.BytesDoneInGroup = 0;
        if (s.CurrentGroup > s.GroupCount) {
            // Files queued after the last closed group (the control files) form a group of
            // their own instead of meeting what an earlier job left behind.
            setAt(s.ProgressGroups, s.CurrentGroup,
                  TProgressGroup{SumQueuedSizes(s.CurrentFile, s.QueueCount), s.QueueCount});
            setAt(s.GroupNames, s.CurrentGroup, std::string());
        }
        int64_t bytes = at(s.ProgressGroups, s.CurrentGroup).Bytes;
        s.GroupScale = bytes == 0 ? 100.0 : 100.0 / static_cast<double>(bytes);
    }
    std::string source = getText(ev.EntryName, sizeof ev.EntryName);
    // A file that was there when queued must be stored: one gone meanwhile (deleted by another
    // program) would make an archive that silently lacks it.
    if (const std::string host = at(s.QueueHosts, s.CurrentFile); !host.empty()) {
        struct stat st {};
        if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return failEntry(SQX_ERR_READ, "The file " + source +
                                               " was there when the backup began but is gone now; the backup would "
                                               "lack it, so none was written.");
    }
    const std::string& base = s.QueueBases[static_cast<size_t>(s.CurrentFile)];
    std::string rest = source.size() > base.size() ? source.substr(base.size()) : std::string();
    std::string stored = s.QueueFolders[static_cast<size_t>(s.CurrentFile)] + "\\" + rest;
    if (!putText(ev.EntryName, sizeof ev.EntryName, stored))
        return stopJob(SQX_ERR_NAME_TOO_LONG);
    return SQX_ANSWER_CONTINUE;
}

// The queue entry of an extraction event: the next entry holding the stored name the library
// reports, else the next one by count.
int findExtractEntry(const std::string& stored) {
    ArchiveQueueState& s = q();
    if (!stored.empty()) {
        std::string key = nameKey(stored);
        for (int pass = 0; pass < 2; ++pass) {
            int from = pass == 0 ? s.CurrentFile + 1 : 1;
            int to = pass == 0 ? s.QueueCount : std::min(s.CurrentFile, s.QueueCount);
            for (int i = from; i <= to; ++i)
                if (nameKey(s.QueueFiles[static_cast<size_t>(i)]) == key)
                    return i;
        }
    }
    return s.CurrentFile + 1;
}

int onFileExtracting(TArchiveEvent& ev) {
    ArchiveQueueState& s = q();
    const int previous = s.CurrentFile;
    s.CurrentFile = findExtractEntry(getText(ev.EntryName, sizeof ev.EntryName));
    s.ExtractedCount += 1;
    const std::string file = s.CurrentFile <= s.QueueCount ? at(s.QueueFiles, s.CurrentFile) : std::string();
    const std::string target = s.CurrentFile <= s.QueueCount ? at(s.QueueFolders, s.CurrentFile) : std::string();
    if (file.empty() || target.empty()) {
        s.CurrentFile = previous;
        s.ExtractedCount -= 1;
        // An entry nobody queued goes where the library proposes: judged all the same.
        const std::string proposed = getText(ev.Path, sizeof ev.Path);
        const std::string outFolder = getText(s.ExtractOptions.OutputFolder, sizeof s.ExtractOptions.OutputFolder);
        const std::string stored = getText(ev.EntryName, sizeof ev.EntryName);
        const std::string below = plat::startsWithNoCase(proposed, outFolder + "\\")
                                      ? proposed.substr(outFolder.size() + 1)
                                      : plat::extractFileName(proposed);
        if (!NamesWindowsCanHave(below))
            return refuseEntry(kForbiddenName + stored);
        if (!FileKindAllowed(plat::extractFileName(proposed)))
            return refuseEntry("The backup file holds a program file that is not restored: " + stored);
        if (!outputStaysInside(outFolder + "\\", proposed))
            return refuseEntry("The backup file holds a file that would be written outside its folder: " + stored);
        return SQX_ANSWER_CONTINUE;
    }
    std::string proposed = getText(ev.Path, sizeof ev.Path);
    std::string outFolder = getText(s.ExtractOptions.OutputFolder, sizeof s.ExtractOptions.OutputFolder);
    std::string prefix = outFolder + "\\";
    std::string rel;
    if (plat::startsWithNoCase(proposed, prefix)) {
        rel = proposed.substr(prefix.size());
    } else {
        // Not below the output folder as expected: derive the part from the stored name.
        std::string stored = getText(ev.EntryName, sizeof ev.EntryName);
        rel = s.ExtractOptions.KeepFolders ? stored : plat::extractFileName(stored);
    }
    if (!safeRelative(rel))
        return stopJob(SQX_ERR_UNSAFE_ENTRY);
    std::string out = target + rel;
    // Judged before anything is made: a mask in the file list could still bring a program file.
    const std::string stored = getText(ev.EntryName, sizeof ev.EntryName);
    if (!NamesWindowsCanHave(rel))
        return refuseEntry(kForbiddenName + stored);
    if (!FileKindAllowed(plat::extractFileName(out)))
        return refuseEntry("The backup file holds a program file that is not restored: " + stored);
    if (!outputStaysInside(target, out))
        return refuseEntry("The backup file holds a file that would be written outside its folder: " + stored);
    // A settings file of a direct restore is written into the work folder and judged there before
    // it goes to its place (SettingsFiles.h).
    if (const std::optional<std::string> work = StageSettingsFile(out)) {
        if (!putText(ev.Path, sizeof ev.Path, *work))
            return stopJob(SQX_ERR_NAME_TOO_LONG);
        return SQX_ANSWER_CONTINUE;
    }
    // Entries of one target come in runs: its folder is checked once per run.
    if (target != g_madeTarget) {
        if (!plat::directoryExists(target))
            plat::forceDirectories(target);
        g_madeTarget = target;
    }
    if (!putText(ev.Path, sizeof ev.Path, out))
        return stopJob(SQX_ERR_NAME_TOO_LONG);
    return SQX_ANSWER_CONTINUE;
}

}  // namespace

ArchiveQueueState& Queue() {
    return q();
}

void ResetArchiveQueue() {
    q() = ArchiveQueueState{};
    g_listed = ListedNames{};
    g_madeTarget.clear();
    g_label = LabelCache{};
}

void BeginArchiveCreate() {
    ArchiveQueueState& s = q();
    const EngineState& e = Engine();
    resetJobCounters();
    TSqxCompressOptions& o = s.CreateOptions;
    std::memset(&o, 0, sizeof o);
    o.RecordSize = SQX_COMPRESS_OPTIONS_SIZE;
    o.Option4 = 3;
    o.Option8 = 0;
    o.Option12 = 0;
    o.Option16 = 1;
    o.Option24 = 0;
    o.Option32 = 1;
    putText(o.Password, sizeof o.Password, e.ArchivePassword);
    putText(o.WorkFolder, sizeof o.WorkFolder, e.WorkDir);
    o.Split = e.SplitVolumes ? 1 : 0;
    o.Option1404 = 1;
    o.VolumeSize = static_cast<uint32_t>(VolumeSizeCode(e.VolumeSizeIndex));
    SqxLibInitFileList(e.SqxBinding, s.SqxFileList);
}

void BeginArchiveExtract() {
    beginExtract(0);
}

void BeginNestedExtract() {
    beginExtract(1);
}

void EndArchiveFileList() {
    SqxLibDoneFileList(Engine().SqxBinding, q().SqxFileList);
}

void QueueFile(const std::string& path, const std::string& folder, const std::string& base) {
    // Queueing a large tree takes a while: a stop is heard here too.
    PollStop();
    struct stat st {};
    const auto host = plat::resolvePath(path);
    if (host && ::stat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode))
        queueRow(path, folder, base, static_cast<int64_t>(st.st_size), host->string());
    else
        queueRow(path, folder, base, 0);
}

void QueueEntry(const std::string& name, const std::string& target) {
    // A mask would make the library extract names never queued.
    if (name.find_first_of("*?") != std::string::npos) {
        FailJob("The backup file holds a name that is not restored: " + name);
        return;
    }
    if (!NamesWindowsCanHave(name)) {
        FailJob(plat::printableText(kForbiddenName + name));
        return;
    }
    if (!FileKindAllowed(plat::extractFileName(name))) {
        FailJob("The backup file holds a program file that is not restored: " + name);
        return;
    }
    queueRow(name, target, std::string(), 0);
}

void QueueByPrefix(const std::string& prefix, const std::string& target) {
    const ArchiveQueueState& s = q();
    const std::string p = plat::lowerAscii(prefix) + "\\";
    const int count = std::min<int>(s.ListingCount, static_cast<int>(s.ListingNames.size()) - 1);
    if (count > 0 && static_cast<int>(s.ListingIndex.size()) == count) {
        std::vector<int> hits;
        auto it = std::lower_bound(
            s.ListingIndex.begin(), s.ListingIndex.end(), p,
            [](const std::pair<std::string, int>& e, const std::string& key) { return e.first < key; });
        for (; it != s.ListingIndex.end() && it->first.starts_with(p); ++it)
            hits.push_back(it->second);
        std::sort(hits.begin(), hits.end());  // archive order
        for (int i : hits)
            QueueEntry(s.ListingNames[static_cast<size_t>(i)], target);
        return;
    }
    for (int i = 1; i <= count; ++i) {
        const std::string name = s.ListingNames[static_cast<size_t>(i)];
        if (plat::lowerAscii(name).starts_with(p))
            QueueEntry(name, target);
    }
}

void QueueFolderFiles(const std::string& dir, const std::string& folder, const std::string& base,
                      const std::string& ext) {
    for (const plat::FindEntry& e : plat::findFiles(dir + "\\*." + ext)) {
        if (e.name == "." || e.name == "..")
            continue;
        QueueFile(dir + "\\" + e.name, folder, base);
    }
}

void AddFoundFolder(const std::string& folder) {
    ArchiveQueueState& s = q();
    s.FoundCount += 1;
    setAt(s.FoundFolders, s.FoundCount, folder);
}

std::string StoredEntryName(int i) {
    const ArchiveQueueState& s = q();
    std::string file = at(s.QueueFiles, i);
    size_t cut = at(s.QueueBases, i).size();
    return at(s.QueueFolders, i) + "\\" + (file.size() > cut ? file.substr(cut) : std::string());
}

void BuildArchive(const std::string& archivePath) {
    ArchiveQueueState& s = q();
    EngineState& e = Engine();
    endJobIfStopped();
    SetTotalScale(s.QueueCount);
    listQueuedFiles();
    s.EventFailure = 0;
    int r = SqxLibAddFiles(e.SqxBinding, archivePath, s.SqxFileList, s.CreateOptions, ArchiveCallback, 0);
    applyResult(r);
    endJobIfStopped();
}

void ExtractArchive(const std::string& archivePath) {
    ArchiveQueueState& s = q();
    EngineState& e = Engine();
    endJobIfStopped();
    // Nothing to read, nothing to ask: restores ask once per identity or folder, and opening the
    // archive for nothing each time would make them grow with the square of the identities.
    if (s.QueueCount > 0)
        dropNamesNotListed(archivePath);
    if (s.QueueCount == 0)
        return;
    // Nothing is written when the files would not fit where they go.
    if (!targetsHaveRoom(archivePath)) {
        s.EventFailure = 0;
        s.EventFailureText.clear();
        applyResult(SQX_ERR_DISK_FULL);
        return;
    }
    listQueuedFiles();
    s.EventFailure = 0;
    int r = SqxLibExtractFiles(e.SqxBinding, archivePath, s.SqxFileList, s.ExtractOptions, ArchiveCallback, 0);
    const bool complete = r == SQX_OK && s.EventFailure == 0;
    applyResult(r);
    if (const StepResult placed = PlaceStagedSettingsFiles(complete && !JobStoppedSoFar() && !JobStopRequested());
        placed.failed())
        FailJob(placed.text);  // a settings file that was not placed fails the extraction
    endJobIfStopped();
}

bool ArchiveMayHold(const std::string& archivePath, const std::string& name) {
    return isMask(name) || !listingCurrent(archivePath) || g_listed.keys.count(listedKey(name)) > 0;
}

bool ArchiveMayHoldIn(const std::string& archivePath, const std::string& folder) {
    return ArchiveMayHoldInAny(archivePath, {folder});
}

bool ArchiveMayHoldInAny(const std::string& archivePath, std::initializer_list<std::string> folders) {
    std::vector<std::string> keys;
    for (const std::string& folder : folders) {
        std::string key = listedKey(folder);
        while (!key.empty() && key.back() == '\\')
            key.pop_back();
        if (key.empty() || isMask(folder))
            return true;
        keys.push_back(std::move(key));
    }
    if (!listingCurrent(archivePath))
        return true;
    for (const std::string& key : keys)
        if (g_listed.folders.count(key) > 0)
            return true;
    return false;
}

void ListArchive(const std::string& archivePath) {
    ArchiveQueueState& s = q();
    const TSqxLibrary& b = Engine().SqxBinding;
    endJobIfStopped();
    TSqxFileList files{};
    SqxLibInitFileList(b, files);
    SqxLibAddFileList(b, "*.*", files);
    TSqxArcFileList listing{};
    SqxLibInitArcFileList(b, listing);
    TSqxArchiveInfo info{};
    s.EventFailure = 0;
    g_listed = ListedNames{};
    struct stat before {};
    const bool known = statArchive(archivePath, before);
    int r = SqxLibListFiles(b, archivePath, files, listing, info, s.ExtractOptions, ArchiveCallback, 0);
    s.ListingNames.assign(1, std::string());
    for (const TSqxListNode* node = listing.Head; node; node = node->Next)
        s.ListingNames.emplace_back(node->EntryText);
    s.ListingCount = static_cast<int>(s.ListingNames.size()) - 1;
    s.ListingIndex.clear();
    s.ListingIndex.reserve(static_cast<size_t>(s.ListingCount));
    for (int i = 1; i <= s.ListingCount; ++i)
        s.ListingIndex.emplace_back(plat::lowerAscii(s.ListingNames[static_cast<size_t>(i)]), i);
    std::sort(s.ListingIndex.begin(), s.ListingIndex.end());
    struct stat after {};
    std::string host;
    if (r == SQX_OK && known && statArchive(archivePath, after, &host) && sameFile(before, after)) {
        g_listed.archive = archivePath;
        g_listed.host = host;
        g_listed.id = after;
        g_listed.sized = listing.Sizes != nullptr;
        for (int i = 1; i <= s.ListingCount; ++i) {
            const std::string key = listedKey(s.ListingNames[static_cast<size_t>(i)]);
            for (size_t cut = key.find('\\'); cut != std::string::npos; cut = key.find('\\', cut + 1))
                g_listed.folders.insert(key.substr(0, cut));
            g_listed.keys.emplace(key, g_listed.sized ? listing.Sizes[i - 1] : 0);
        }
        g_listed.valid = true;
    }
    SqxLibDoneArcFileList(b, listing);
    SqxLibDoneFileList(b, files);
    // A listing that failed would let a restore report success having restored nothing.
    applyResult(r);
    endJobIfStopped();
}

namespace {

// Lists the entries of an archive that match `masks` without touching the job's state; `read`
// sees the listing before it is freed. Whether the library listed the archive.
bool listQuietly(const std::string& archivePath, const std::vector<std::string>& masks,
                 const std::function<void(const TSqxArcFileList&, const TSqxArchiveInfo&)>& read) {
    const TSqxLibrary& b = Engine().SqxBinding;
    TSqxFileList files{};
    SqxLibInitFileList(b, files);
    for (const std::string& mask : masks)
        SqxLibAddFileList(b, mask, files);
    TSqxArcFileList listing{};
    SqxLibInitArcFileList(b, listing);
    TSqxArchiveInfo info{};
    TSqxExtractOptions options{};
    options.RecordSize = SQX_EXTRACT_OPTIONS_SIZE;
    const int r = SqxLibListFiles(b, archivePath, files, listing, info, options, ArchiveCallback, 0);
    read(listing, info);
    SqxLibDoneArcFileList(b, listing);
    SqxLibDoneFileList(b, files);
    return r == SQX_OK;
}

}  // namespace

std::optional<std::vector<std::string>> ListedNamesOf(const std::string& archivePath) {
    std::vector<std::string> names;
    const bool listed = listQuietly(archivePath, {"*.*"}, [&](const TSqxArcFileList& listing, const TSqxArchiveInfo&) {
        for (const TSqxListNode* node = listing.Head; node; node = node->Next)
            names.emplace_back(node->EntryText);
    });
    if (!listed)
        return std::nullopt;
    return names;
}

std::optional<uint64_t> LargestListedSize(const std::string& archivePath, const std::vector<std::string>& masks) {
    const std::optional<ListedSizes> sizes = ListedSizesOf(archivePath, masks);
    return sizes ? std::optional<uint64_t>(sizes->largest) : std::nullopt;
}

std::optional<ListedSizes> ListedSizesOf(const std::string& archivePath, const std::vector<std::string>& masks) {
    ListedSizes sizes;
    const bool listed =
        listQuietly(archivePath, masks, [&](const TSqxArcFileList& listing, const TSqxArchiveInfo& info) {
            sizes.largest = info.LargestMatch;
            size_t i = 0;
            for (const TSqxListNode* node = listing.Head; node && listing.Sizes; node = node->Next, ++i)
                sizes.total = listing.Sizes[i] > UINT64_MAX - sizes.total ? UINT64_MAX : sizes.total + listing.Sizes[i];
            sizes.total = std::max(sizes.total, sizes.largest);
        });
    if (!listed)
        return std::nullopt;
    return sizes;
}

int64_t SumQueuedSizes(int first, int last) {
    const ArchiveQueueState& s = q();
    int64_t sum = 0;
    for (int i = std::max(first, 1); i <= last; ++i)
        sum += at(s.QueueSizes, i);
    return sum;
}

void SetTotalScale(int n) {
    int64_t sum = SumQueuedSizes(1, n);
    q().TotalScale = sum == 0 ? 100.0 : 100.0 / static_cast<double>(sum);
}

void SetRestoreScale(int n) {
    q().RestoreScale = n == 0 ? 100.0 : 100.0 / n;
}

void CloseProgressGroup(int& groupIndex, int& groupEnd, const std::string& label) {
    ArchiveQueueState& s = q();
    groupIndex += 1;
    if (s.ProgressGroups.size() < static_cast<size_t>(groupIndex) + 1)
        s.ProgressGroups.resize(static_cast<size_t>(groupIndex) + 1);
    if (s.GroupNames.size() < static_cast<size_t>(groupIndex) + 1)
        s.GroupNames.resize(static_cast<size_t>(groupIndex) + 1);
    s.ProgressGroups[static_cast<size_t>(groupIndex)] =
        TProgressGroup{SumQueuedSizes(groupEnd + 1, s.QueueCount), s.QueueCount};
    groupEnd = s.QueueCount;
    s.GroupNames[static_cast<size_t>(groupIndex)] = label;
    s.GroupCount = groupIndex;
}

int64_t RoundHalfEven(double x) {
    double f = std::floor(x);
    double d = x - f;
    if (d > 0.5)
        f += 1;
    else if (d == 0.5 && std::fmod(f, 2.0) != 0)
        f += 1;
    return static_cast<int64_t>(f);
}

int ShowArchiveProgress(TArchiveEvent& ev) {
    ArchiveQueueState& s = q();
    const double p = ev.Value;
    const double size = s.CurrentFile >= 1 && s.CurrentFile <= s.QueueCount
                            ? static_cast<double>(at(s.QueueSizes, s.CurrentFile))
                            : 0.0;
    const int64_t part = RoundHalfEven(size * p / 100.0);
    const int64_t partRestore = RoundHalfEven(p * s.RestoreScale / 100.0);
    const int64_t overall =
        RoundHalfEven(static_cast<double>(s.BytesDoneTotal) * s.TotalScale + static_cast<double>(part) * s.TotalScale);
    const int64_t inGroup = RoundHalfEven(static_cast<double>(s.BytesDoneInGroup) * s.GroupScale +
                                          static_cast<double>(part) * s.GroupScale);
    const int64_t restore = RoundHalfEven(s.ExtractedCount * s.RestoreScale + static_cast<double>(partRestore));
    EngineUi& ui = Ui();
    ui.setProgress(ProgressBar::BackupOverall, static_cast<int>(overall));
    ui.setProgress(ProgressBar::RestoreOverall, static_cast<int>(restore));
    ui.setProgress(ProgressBar::HiddenOverall, static_cast<int>(overall));
    ui.setProgress(ProgressBar::HiddenGroup, static_cast<int>(inGroup));
    if (g_label.group != s.CurrentGroup) {
        g_label.group = s.CurrentGroup;
        g_label.text = EngineMessage("Message36") + at(s.GroupNames, s.CurrentGroup);
    }
    ui.setProgressLabel(g_label.text);
    ui.processEvents();
    return SQX_ANSWER_CONTINUE;
}

int AskNextVolume(TArchiveEvent& ev) {
    Engine().AbortRequested = 0;
    const std::string text = EngineMessage("Message14") + " " + std::to_string(ev.DiskNumber);
    EngineUi& ui = Ui();
    if (ev.SubKind == 2 || ev.SubKind == 11) {
        return ui.messageBox(text, "Confirm", plat::MsgButtons::OkCancel, plat::MsgIcon::Question) ==
                       plat::MsgResult::Ok
                   ? SQX_ANSWER_CONTINUE
                   : SQX_ANSWER_STOP;
    }
    // The prompt that checks the free space; it can be cancelled too.
    const std::string path = getText(ev.Path, sizeof ev.Path);
    for (;;) {
        if (ui.messageBox(text, "Confirm", plat::MsgButtons::OkCancel, plat::MsgIcon::Question) != plat::MsgResult::Ok)
            return SQX_ANSWER_STOP;
        if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0])))
            return SQX_ANSWER_CONTINUE;  // no drive letter to test
        auto free = plat::diskFree(static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))));
        if (free && *free >= ev.Value)
            return SQX_ANSWER_CONTINUE;
        ui.messageBox(EngineMessage("Message15"), "Error", plat::MsgButtons::Ok, plat::MsgIcon::Error);
        if (!ui.interactive())
            return SQX_ANSWER_STOP;  // nobody can change the disk
    }
}

int SupplyArchivePassword(TArchiveEvent& ev) {
    putText(ev.Path, sizeof ev.Path, Engine().ArchivePassword);
    return SQX_ANSWER_CONTINUE;
}

int HandleArchiveEvent(TArchiveEvent& ev) {
    if (Engine().AbortRequested == 1 || StopRequestedBySignal())
        return SQX_ANSWER_STOP;
    Ui().processEvents();
    switch (ev.Kind) {
        case SQX_EVENT_PROGRESS:
            return ShowArchiveProgress(ev);
        case SQX_EVENT_QUERY:
            return SQX_ANSWER_KIND1;
        case SQX_EVENT_NEXT_VOLUME:
            return AskNextVolume(ev);
        case SQX_EVENT_PASSWORD:
            return SupplyArchivePassword(ev);
        case SQX_EVENT_ADDING:
            return onFileAdding(ev);
        case SQX_EVENT_EXTRACTING:
            return onFileExtracting(ev);
        default:
            return SQX_ANSWER_CONTINUE;
    }
}

int32_t SQX_CALL ArchiveCallback(int32_t, TArchiveEvent* event) {
    if (!event)
        return SQX_ANSWER_STOP;
    // Nothing may unwind through the library's frames.
    try {
        Ui().processEvents();
        return HandleArchiveEvent(*event);
    } catch (...) {
        q().EventFailure = SQX_ERR_INTERNAL;
        return SQX_ANSWER_STOP;
    }
}

}  // namespace engine
