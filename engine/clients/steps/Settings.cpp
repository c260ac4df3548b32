/*
 * Reads a client's control files, its [Directory] folder lists and its text files within a byte
 * cap, and rewrites text files line by line. ReadDirList fills a DirList from a file in the work
 * folder, and ExtractDirList first extracts that file from the archive. ForEachProgramTextLine
 * adds ANSI-to-UTF-8 decoding on top of ForEachTextLine. Both line readers and RewriteTextLines
 * read through plat::CappedLineReader, so a file above its cap gives no line at all.
 * FileFitsItsCap judges by the file's size alone, without reading it.
 */
#include "engine/clients/steps/Settings.h"

#include <filesystem>
#include <fstream>

#include "engine/ArchiveQueue.h"
#include "engine/EngineState.h"
#include "engine/RestoreScope.h"
#include "engine/clients/steps/Archive.h"
#include "engine/clients/steps/NamesAndFolders.h"
#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/strutil.h"

namespace engine::steps {

// An index past the end gives an empty string rather than throwing, so a short section reads as
// blank lines.
std::string LineAt(const std::vector<std::string>& lines, size_t i) {
    return i < lines.size() ? lines[i] : std::string();
}

std::string LineAt(const LineValues& lines, size_t i) {
    return lines.at(i);
}

StepResult ReadDirList(const std::string& fileName, DirList& list) {
    // Reset first, so an absent or refused file leaves present false and no values from an earlier
    // call.
    list = DirList{};
    const std::string path = WorkFile(fileName);
    {
        // The cap's refusal is this step's result, which its caller adds to the job.
        StepWatch watch(StepWatch::Failures::KeptHere);
        list.present = ControlFileReads(path);
        if (const StepResult read = watch.result(); read.failed())
            return read;
    }
    // An absent file is not a failure: the default result comes back with present false.
    if (!list.present)
        return {};
    // "Dir1", "Dir2", ... up to the first one missing: only keys the file holds become folders.
    const plat::IniFile ini = plat::IniFile::fromWindowsPath(path);
    // The section's entry count bounds the loop, and the first missing key ends it. For example,
    // with Dir1, Dir2 and Dir4, n is 3, j = 3 finds no Dir3, and values holds two folders; Dir4 is
    // never read.
    const size_t n = ini.sectionLineList("Directory").size();
    for (size_t j = 1; j <= n; ++j) {
        const std::string key = "Dir" + std::to_string(j);
        if (!ini.hasKey("Directory", key))
            break;
        list.values.push_back(ini.readString("Directory", key, ""));
    }
    return {};
}

StepResult ExtractDirList(const ClientJob& job, const std::string& entry, DirList& list) {
    list = DirList{};
    const std::string name = plat::extractFileName(entry);
    // When the archive may not hold the entry and the file kind is allowed, nothing is extracted
    // and the list reads as absent, but EndJobIfStopped is still called.
    if (!ArchiveMayHold(job.ArchivePath, entry) && FileKindAllowed(name)) {
        EndJobIfStopped();
        return {};
    }
    (void)ExtractToWork(job, {entry});  // its failure is the job's too
    return ReadDirList(name, list);
}

StepResult FileFitsItsCap(const std::string& winPath, uint64_t cap, const std::string& what) {
    // A missing file has no size; value_or(0) lets it pass, since 0 never exceeds a cap. A 20 MiB
    // file against a 16 MiB cap fails with "is larger than 16 MB".
    if (plat::fileSize(winPath).value_or(0) <= cap)
        return {};
    return StepResult::Failed(what + " " + winPath + " " + plat::readStatusText(plat::ReadStatus::TooLarge, cap) +
                              ", far larger than any real one; it was not backed up.");
}

plat::ReadStatus ForEachProgramTextLine(const std::string& winPath, uint64_t cap,
                                        const std::function<void(std::string& line)>& take) {
    // The code page is looked up once per file, not once per line.
    const unsigned cp = plat::ansiCodePage();
    bool first = true, utf8 = false;
    return ForEachTextLine(winPath, cap, [&](std::string& line) {
        // Only the first line is checked for the mark. Once it is found, utf8 stays set, so no
        // later line is decoded again; otherwise every line goes through ansiToUtf8.
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3);
            utf8 = true;
        }
        first = false;
        if (!utf8)
            line = plat::ansiToUtf8(line, cp);
        take(line);
    });
}

plat::ReadStatus ForEachTextLine(const std::string& winPath, uint64_t cap,
                                 const std::function<void(std::string& line)>& take) {
    // A Windows path that does not resolve reads as Missing, like an absent file.
    const auto host = plat::resolvePath(winPath);
    if (!host)
        return plat::ReadStatus::Missing;
    plat::CappedLineReader in(*host, cap);
    std::string line;
    // The loop ends at the end of the file or on a failure; the returned status tells which.
    while (in.next(line))
        take(line);
    return in.status();
}

plat::ReadStatus RewriteTextLines(const std::string& winPath, uint64_t cap,
                                  const std::function<void(std::string& line)>& edit) {
    const auto host = plat::resolvePath(winPath);
    if (!host)
        return plat::ReadStatus::Missing;
    plat::CappedLineReader in(*host, cap);
    // Checked before the temporary file is created, so a missing or oversized file leaves nothing
    // behind.
    if (in.status() != plat::ReadStatus::Ok)
        return in.status();
    std::filesystem::path temp = *host;
    // The temporary file sits beside the original, so the rename below stays within one folder.
    temp += ".kestrune-new";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    std::string line;
    // Writing stops at the first output error.
    while (out && in.next(line)) {
        edit(line);
        // Every line, the last one included, ends with CR LF whatever it had, so a file without a
        // final line end gains one.
        out << line << "\r\n";
    }
    out.close();
    std::error_code ec;
    // Either a read failure (such as a file that grew past its cap) or a write failure drops the
    // temporary file and leaves the original as it was. A read failure is reported in preference
    // to a write failure.
    if (in.status() != plat::ReadStatus::Ok || !out) {
        std::filesystem::remove(temp, ec);
        return in.status() != plat::ReadStatus::Ok ? in.status() : plat::ReadStatus::Unreadable;
    }
    std::filesystem::rename(temp, *host, ec);
    // A failed rename also removes the temporary file and reports Unreadable.
    if (ec) {
        std::filesystem::remove(temp, ec);
        return plat::ReadStatus::Unreadable;
    }
    return plat::ReadStatus::Ok;
}

}  // namespace engine::steps
