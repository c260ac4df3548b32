#include "app/ScheduledRun.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "app/ClientCheck.h"
#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/strutil.h"
#include "platform/ui_seam.h"

namespace sched {

namespace {

const char* const kMonthShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthLong[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
const char* const kDayShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kDayLong[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string twoDigits(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

bool allDateChars(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Backslash runs collapsed, '/' read as '\', so two spellings of one path compare equal.
std::string normalisedPath(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '/')
            c = '\\';
        if (c == '\\' && !out.empty() && out.back() == '\\')
            continue;
        out += c;
    }
    return out;
}

}  // namespace

std::string FileNameWord(engine::TClientCode code) {
    switch (code) {
        case 1:
            return "OExpressBackup";
        case 2:
            return "OutlookBackup";
        case 3:
            return "EudoraBackup";
        case 4:
            return "IncrediMailBackup";
        case 5:
            return "PegasusMailBackup";
        case 6:
            return "TheBatBackup";
        case 10:
            return "FavoritesBackup";
        case 72:
        case 73:
        case 720:
            return "PocoMailBackup";
        case 86:
        case 87:
            return "OperaBackup";
        case 94:
        case 967:
            return "NetscapeBackup";
        default:
            return {};
    }
}

std::string FormatShortDate(double date, const std::string& format) {
    const plat::DateParts d = plat::decodeDate(date);
    const int weekDay = plat::dayOfWeek(date) - 1;
    std::string out;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c == '\'') {
            // Quoted text; '' inside (or alone) stands for one quote.
            ++i;
            if (i < format.size() && format[i] == '\'') {
                out += '\'';
                ++i;
                continue;
            }
            while (i < format.size()) {
                if (format[i] == '\'') {
                    if (i + 1 < format.size() && format[i + 1] == '\'') {
                        out += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += format[i++];
            }
            continue;
        }
        const char lc = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lc != 'd' && lc != 'm' && lc != 'y' && lc != 'g') {
            out += c;
            ++i;
            continue;
        }
        size_t run = 1;
        while (i + run < format.size() && (format[i + run] == c))
            ++run;
        i += run;
        switch (lc) {
            case 'd':
                if (run == 1)
                    out += std::to_string(d.day);
                else if (run == 2)
                    out += twoDigits(d.day);
                else if (run == 3)
                    out += kDayShort[weekDay];
                else
                    out += kDayLong[weekDay];
                break;
            case 'm':
                if (run == 1)
                    out += std::to_string(d.month);
                else if (run == 2)
                    out += twoDigits(d.month);
                else if (run == 3)
                    out += kMonthShort[d.month - 1];
                else
                    out += kMonthLong[d.month - 1];
                break;
            case 'y':
                if (run == 1)
                    out += std::to_string(d.year % 100);
                else if (run == 2)
                    out += twoDigits(d.year % 100);
                else
                    out += std::to_string(d.year);
                break;
            default:  // era
                out += "A.D.";
                break;
        }
    }
    return out;
}

std::string ShortDateFormat() {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (reg.openKeyReadOnly(InternationalKeyPath)) {
        const std::string format = reg.readString("sShortDate").value_or("");
        if (!format.empty())
            return format;
    }
    return DefaultShortDateFormat;
}

std::string MakeBackupFileName(engine::TClientCode code, double date, const std::string& format,
                               const std::string& marker) {
    const std::string word = FileNameWord(code);
    if (word.empty())
        return {};
    // Every character that is no digit becomes one "-" (a character of several UTF-8 bytes too).
    std::string dateText;
    for (char c : FormatShortDate(date, format)) {
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80)
            continue;
        dateText += (c >= '0' && c <= '9') ? c : '-';
    }
    return word + " " + (marker.empty() ? "" : marker + " ") + dateText + ".qvx";
}

std::string MakeBackupFileName(engine::TClientCode code) {
    return MakeBackupFileName(code, plat::ui().now(), ShortDateFormat());
}

std::string LogonPrefix() {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    std::string user;
    if (reg.openKeyReadOnly(ExplorerKeyPath))
        user = reg.readString("Logon User Name").value_or("");
    if (user.empty())
        return {};
    // The name becomes part of a file name: it must not lead into another folder.
    for (char& c : user)
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 32)
            c = '-';
    return user + " ";
}

bool IsScheduledBackupName(const std::string& name, const std::string& logonPrefix, engine::TClientCode code,
                           const std::string& marker) {
    const std::string word = FileNameWord(code);
    if (word.empty())
        return false;
    const std::string head = logonPrefix + word + " " + (marker.empty() ? "" : marker + " ");
    if (name.size() <= head.size() + 4 || !plat::startsWithNoCase(name, head) || !plat::endsWithNoCase(name, ".qvx"))
        return false;
    return allDateChars(name.substr(head.size(), name.size() - head.size() - 4));
}

bool IsContinuationVolume(const std::string& name, const std::string& archiveName) {
    // The archive library names volume n+1 by the archive's name with the extension ".q" and n
    // in at least two digits.
    const std::string stem = archiveName.substr(0, archiveName.size() - plat::extractFileExt(archiveName).size());
    if (name.size() < stem.size() + 4 || !plat::startsWithNoCase(name, stem))
        return false;
    const std::string rest = name.substr(stem.size());
    return rest.size() >= 4 && (rest[0] == '.') && (rest[1] == 'q' || rest[1] == 'Q') && allDigits(rest.substr(2));
}

bool HoldsControlFilesOnly(const std::string& archive) {
    return !engine::BackupHoldsClientData(archive).value_or(false);
}

std::vector<std::string> DeleteOldBackups(const PruneRequest& request) {
    std::vector<std::string> deleted;
    const std::string folder = plat::includeTrailingBackslash(request.Folder);
    const std::vector<plat::FindEntry> entries = plat::findFiles(folder + "*");
    const std::string newFile = normalisedPath(request.NewFile);

    std::vector<const plat::FindEntry*> candidates;
    for (const plat::FindEntry& e : entries) {
        if (e.isDirectory || !IsScheduledBackupName(e.name, request.LogonPrefix, request.Code, request.Marker))
            continue;
        if (plat::equalsNoCase(normalisedPath(folder + e.name), newFile))
            continue;
        // A file that pruning counts is a backup that succeeded: one holding none of its client's
        // data, or marked as written by a failed run, is no backup to keep in place of another.
        if (engine::BackupIsComplete(folder + e.name) == false)
            continue;
        candidates.push_back(&e);
    }
    // Newest first; equal times in name order so that a run decides the same way each time.
    std::sort(candidates.begin(), candidates.end(), [](const plat::FindEntry* a, const plat::FindEntry* b) {
        if (a->modified != b->modified)
            return a->modified > b->modified;
        return plat::compareNoCase(a->name, b->name) > 0;
    });

    size_t keep = 0;
    if (request.BackupMode == 1)
        keep = 0;
    else if (request.BackupMode == 2 || request.BackupKeep <= 0)
        return deleted;
    else
        keep = static_cast<size_t>(request.BackupKeep);

    for (size_t i = keep; i < candidates.size(); ++i) {
        const std::string& name = candidates[i]->name;
        plat::deleteFile(folder + name);
        for (const plat::FindEntry& e : entries)
            if (!e.isDirectory && IsContinuationVolume(e.name, name))
                plat::deleteFile(folder + e.name);
        deleted.push_back(name);
        if (request.BackupMode == 1)
            break;
    }
    return deleted;
}

std::vector<std::string> VersionMarkers(const std::vector<engine::TClientCode>& codes) {
    std::map<engine::TClientCode, int> perFamily;
    for (engine::TClientCode c : codes)
        if (engine::FamilyOf(c) != engine::ClientNone)
            ++perFamily[engine::FamilyOf(c)];
    std::vector<std::string> markers;
    for (engine::TClientCode c : codes) {
        const engine::TClientCode family = engine::FamilyOf(c);
        markers.push_back(family != engine::ClientNone && perFamily[family] > 1 ? std::to_string(c) : std::string());
    }
    return markers;
}

ScheduledRunOutcome RunScheduledBackups(const TSettings& s) {
    ScheduledRunOutcome outcome;
    const std::string folder = plat::includeTrailingBackslash(s.AutoBackupFolder);
    if (!plat::directoryExists(folder))
        plat::forceDirectories(folder);
    const std::string logon = LogonPrefix();
    const std::string format = ShortDateFormat();
    const double today = plat::ui().now();

    const std::vector<int32_t> codes = SettingsStore::ScheduledClientCodes();
    const std::vector<std::string> markers = VersionMarkers(codes);
    for (size_t n = 0; n < codes.size(); ++n) {
        const engine::TClientCode code = codes[n];
        const std::string fileName = MakeBackupFileName(code, today, format, markers[n]);
        if (fileName.empty())
            continue;  // the tree's root and the families have no backup of their own
        const std::string archive = folder + logon + fileName;

        const std::string key = std::string(SettingsStore::AutoBackupKeyPath) + "\\" + std::to_string(code);
        const auto storedIdentities = SettingsStore::ReadSelectionValues(key + "\\Identity");
        const auto storedItems = SettingsStore::ReadSelectionValues(key + "\\Items");
        std::vector<std::string> listedIdentities, listedItems;
        engine::ListClientContents(code, listedIdentities, listedItems);

        // Identity row r must stand for the client's r-th identity (routines pair a row with the
        // identity listed at its place). Each row is ticked as the Schedule page shows it: by the
        // stored name equal to its own without regard to case. The page stores a name once, so
        // every identity listed under it is ticked: a client that cannot store two of one name
        // apart then says so, instead of saving one of them as if it were all.
        SelectionRows shown;
        for (const std::string& listed : listedIdentities)
            shown.push_back({listed, false});
        SettingsStore::MatchSelection(shown, storedIdentities, true);
        engine::TSelectedArray identities;
        bool anyLeft = false;
        for (const SelectionRow& row : shown) {
            identities.push_back({row.Checked, row.Name});
            anyLeft = anyLeft || row.Checked;
        }
        std::vector<std::string> gone;  // ticked names the client no longer lists
        for (const auto& [name, ticked] : storedIdentities)
            if (ticked && std::none_of(listedIdentities.begin(), listedIdentities.end(),
                                       [&](const std::string& listed) { return plat::equalsNoCase(listed, name); }))
                gone.push_back(name);
        // Item row k must stand for the client's k-th item: ticks are taken by name.
        engine::TSelectedArray items;
        for (const std::string& listed : listedItems) {
            engine::selected row{false, listed};
            for (const auto& [name, ticked] : storedItems)
                if (plat::equalsNoCase(name, listed))
                    row.Checked = ticked;
            items.push_back(row);
        }

        // A backup of none of them would save nothing of what the schedule is for, and its
        // pruning would cost the backups that hold them.
        if (!anyLeft && !gone.empty()) {
            std::string names;
            for (const std::string& n : gone)
                names += (names.empty() ? "" : ", ") + n;
            outcome.Errors.push_back(archive + ": none of the identities ticked for this client exists any more (" +
                                     names + "); nothing was backed up or deleted.");
            continue;
        }
        if (CheckClientRunning(code, true)) {
            ++outcome.Skipped;
            continue;
        }
        // One client's failure is never read as the next one's.
        engine::ClearEngineOutcome();
        engine::BackupEmailClient(archive, code, identities, items, static_cast<int>(identities.size()),
                                  static_cast<int>(items.size()));
        const engine::EngineState& e = engine::Engine();
        if (!e.JobNotice.empty())
            outcome.Notices.push_back(archive + ": " + e.JobNotice);
        if (e.OperationFailed || e.OperationAborted || !plat::fileExists(archive)) {
            std::string why = e.OperationAborted ? "stopped" : e.LastErrorText;
            if (why.empty())
                why = "no backup was written";
            outcome.Errors.push_back(archive + ": " + why);
            continue;  // an incomplete new backup never costs an older one
        }
        // A backup of control files alone saved nothing the schedule is for (nothing ticked for
        // the client was there to save): the older backups are all that hold its data.
        if (HoldsControlFilesOnly(archive)) {
            outcome.Errors.push_back(archive +
                                     ": the backup holds none of the client's data (nothing ticked for it was found); "
                                     "no older backup was deleted.");
            continue;
        }
        ++outcome.BackedUp;
        DeleteOldBackups({folder, logon, code, markers[n], archive, s.BackupMode, s.BackupKeep});
    }
    return outcome;
}

}  // namespace sched
