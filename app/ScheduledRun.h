// Scheduled backups: the default backup file names, the unattended run of every client ticked
// for scheduled backups, and the pruning of a client's older scheduled backups.
//
// Names this program gives a backup: [logon prefix] + word + " " + [version code + " "] + date
// + ".qvx", where the date is the short date with every character that is no digit turned into
// "-". The version code appears only in a scheduled run where two or more versions of one family
// (PocoMail, Opera, Netscape) are ticked, so that they never write the same file; pruning only
// ever touches names of exactly this shape.
#pragma once
#include <string>
#include <vector>

#include "app/Settings.h"
#include "engine/Catalogue.h"

namespace sched {

// Used when the prefix has no short date format.
inline constexpr const char* DefaultShortDateFormat = "M/d/yyyy";
inline constexpr const char* InternationalKeyPath = "\\Control Panel\\International";
inline constexpr const char* ExplorerKeyPath = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";

// The word a client's backup names begin with ("OExpressBackup"); "" for codes without one
// (0, the families 7, 8, 9, and codes that name no client).
std::string FileNameWord(engine::TClientCode code);

// Writes a date (day count, platform/datetime.h) in a Windows short-date picture: d dd ddd dddd,
// M MM MMM MMMM, y yy yyyy, g/gg (era), text in single quotes ('' is a quote), anything else as is.
// Names are English.
std::string FormatShortDate(double date, const std::string& format);

// sShortDate of HKCU\Control Panel\International; DefaultShortDateFormat when missing or empty.
std::string ShortDateFormat();

// The default backup file name of a client, without folder: word + " " + [marker + " "] + the
// date written by `format` with every non-digit turned into "-" + ".qvx". "" when the code has
// no word.
std::string MakeBackupFileName(engine::TClientCode code, double date, const std::string& format,
                               const std::string& marker = "");
// For today (clock of the ui seam) in the prefix's short date format.
std::string MakeBackupFileName(engine::TClientCode code);

// "Logon User Name" of HKCU\...\Explorer followed by one blank; "" when missing or empty.
// Characters that cannot stand in a Windows file name become "-".
std::string LogonPrefix();

// Whether `name` (without folder) is a name that MakeBackupFileName gives `code` with this
// logon prefix and marker, on any day (compared without regard to case).
bool IsScheduledBackupName(const std::string& name, const std::string& logonPrefix, engine::TClientCode code,
                           const std::string& marker = "");

// Whether `name` is a continuation volume of `archiveName` (backup.qvx: backup.q01, backup.q02...).
bool IsContinuationVolume(const std::string& name, const std::string& archiveName);

struct PruneRequest {
    std::string Folder;  // the scheduled-backup folder (Windows path, trailing '\' optional)
    std::string LogonPrefix;
    engine::TClientCode Code = engine::ClientNone;
    std::string Marker;   // the version marker the run gave the client ("" for none)
    std::string NewFile;  // the backup just written (full Windows path); never deleted
    int BackupMode = 2;   // 1 delete the previous backup, 2 keep all, else keep BackupKeep
    int BackupKeep = 3;
};

// Deletes the older scheduled backups of a client after a successful backup, newest first by
// modification time, with their continuation volumes. Returns the names of the backups deleted.
// Deletions that fail are ignored.
std::vector<std::string> DeleteOldBackups(const PruneRequest& request);

struct ScheduledRunOutcome {
    int BackedUp = 0;                  // clients backed up
    int Skipped = 0;                   // clients whose program ran and was not closed
    std::vector<std::string> Errors;   // one line per client whose backup failed or stopped
    std::vector<std::string> Notices;  // what a backup's JobNotice said, one line per backup
    bool ok() const { return Errors.empty(); }
};

// The version marker of every ticked code: the code in decimal for versions of a family of which
// more than one version is ticked, "" for the others.
std::vector<std::string> VersionMarkers(const std::vector<engine::TClientCode>& codes);

// Whether the backup holds nothing but control files ("infobak.ini" and its kin, at any depth):
// none of a client's data. One that cannot be listed counts as such.
bool HoldsControlFilesOnly(const std::string& archive);

// Backs up every client ticked in \Software\Kestrune\AutoBackup into s.AutoBackupFolder (created
// when missing), with the stored identities and items, then prunes that client's older scheduled
// backups by s.BackupMode and s.BackupKeep. Identity rows are the client's listed identities,
// ticked by the stored names; a client none of whose ticked identities it still lists fails
// naming them and is neither backed up nor pruned. A client whose backup failed or stopped, or
// holds none of its data, prunes nothing; codes without a file name are skipped. The engine must be started.
ScheduledRunOutcome RunScheduledBackups(const TSettings& s);

}  // namespace sched
