// The program's settings: the key \Software\Kestrune of HKEY_CURRENT_USER with its values, the
// last Backup-page selection (subkey LastClient) and the scheduled selection of every client
// (subkey AutoBackup\<code>), the program and documents folders, and the choice of the
// language file. Kept apart from the main window so that it can be used and tested without it:
// the window copies TSettings into its controls and back.
//
// Registry forms: integers and Booleans REG_DWORD (non-zero reads true), strings REG_SZ,
// date-times REG_BINARY of 8 bytes (a double day count, platform/datetime.h). A value that is
// missing, or stored with another type, reads as missing: its default is taken (and written
// where a default is written) and loading goes on with the next value.
//
// Several windows of the program (and the agent) may share the key: a save writes only what this
// window changed since it read it, and never a value that another process changed since then
// (app/OwnChanges.h). Every such save reports one of SaveOutcome.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What this process read from each value of \Software\Kestrune (by lower-cased name): the value
// as it then held it (its default when the value was missing) and as the registry held it
// (nullopt: missing). Values never read are written as they come.
struct SettingsBaseline {
    struct Read {
        std::string held;
        std::optional<std::string> stored;
    };
    std::map<std::string, Read> values;
};

enum class SaveOutcome {
    Saved,       // written, or nothing of this window's own to write
    KeptOthers,  // another process changed some of it since this window read it: kept as it is
    Failed       // a write failed (LastWriteError)
};

// The in-memory copy of the settings. Member names are those of the main window's variables.
// Every member starts with its default; the loaders reset their members to it before reading.
struct TSettings {
    // Window position (design values of the main window).
    int32_t X = 355;
    int32_t Y = 143;

    // Folders. AppFolder is the host folder of the program (ends with '/'); the others are
    // Windows paths and end with '\' unless the user typed otherwise.
    std::string AppFolder;
    std::string DocumentsFolder;      // "Personal" shell folder + "\"
    std::string BackupFolder;         // manual backups
    std::string RestoreFolder;        // where the Restore page's shell tree opens
    std::string AutoBackupFolder;     // scheduled backups
    std::string DefaultBackupFolder;  // text of the Options page's default-location edit

    // Schedule.
    bool AutoBackup = false;
    double BackupTime = 0;       // fraction of a day
    double BackupDate = 0;       // whole days
    int32_t BackupPeriod = 3;    // 0 hours, 1 days, 2 weeks, 3 months
    int32_t BackupInterval = 2;  // units between backups

    // Options. SplitVolumes and VolumeSizeIndex mirror the engine's state of the same names:
    // the main window hands them to the engine before a job.
    std::string LanguageName = "English";
    bool SplitVolumes = false;
    int32_t VolumeSizeIndex = 4;  // 0..4
    int32_t BackupMode = 2;       // 1 overwrite, 2 new file, 3 new file keeping BackupKeep
    int32_t OldBackupMode = 3;    // the mode in force before the last options save
    int32_t BackupKeep = 3;

    // What the loaders read, for the saves (see SettingsBaseline).
    SettingsBaseline Baseline;
};

// One row of a check list whose ticks are kept in the registry.
struct SelectionRow {
    std::string Name;
    bool Checked = false;
};
using SelectionRows = std::vector<SelectionRow>;

namespace SettingsStore {

inline constexpr const char* SettingsKeyPath = "\\Software\\Kestrune";
inline constexpr const char* LastClientKeyPath = "\\Software\\Kestrune\\LastClient";
inline constexpr const char* AutoBackupKeyPath = "\\Software\\Kestrune\\AutoBackup";

// ---- Typed access to single values under \Software\Kestrune --------------------------------
// Reads open the key without creating it; a missing key, a missing value or a value of another
// type give nullopt. Writes create the key; they return false when the hive cannot be written.
std::optional<int32_t> ReadInteger(const std::string& name);
std::optional<bool> ReadBool(const std::string& name);
std::optional<std::string> ReadString(const std::string& name);
std::optional<double> ReadDateTime(const std::string& name);
bool ValueExists(const std::string& name);  // of any type
bool WriteInteger(const std::string& name, int32_t value);
bool WriteBool(const std::string& name, bool value);
bool WriteString(const std::string& name, const std::string& value);
bool WriteDateTime(const std::string& name, double value);
bool DeleteValue(const std::string& name);

// ---- Folders ---------------------------------------------------------------------------------
// The host folder of the running program, with a trailing '/'.
std::string ProgramFolder();
// AppFolder := folder of exePath (the running program when empty); DocumentsFolder := the
// "Personal" shell folder of the current user + "\" ("\" when the value is missing).
void LoadDocumentsFolder(TSettings& s, const std::string& exePath = "");

// ---- Settings and options --------------------------------------------------------------------
// X, Y, the backup, restore and scheduled-backup folders and the schedule values. Missing values
// take their defaults and are written: X/Y the window's current edges, the folders from
// DocumentsFolder, BackupTime/BackupDate the time of day / the date of `now` (a day count).
// A non-empty DefaultBackDir gives BackupFolder and leaves BackupDir alone.
void LoadSettings(TSettings& s, int32_t windowLeft, int32_t windowTop, double now);
void LoadSettings(TSettings& s, int32_t windowLeft = 355, int32_t windowTop = 143);  // clock of plat::ui()
// Writes what this window changed since the loaders read it, of X, Y (set them from the window
// first), AutoBackup, BackupDir (when BackupFolder is not empty), RestoreDir, AutoBackupDir and
// the schedule (BackupTime, BackupDate, BackupPeriod, BackupInterval), in one write; a value that
// another process changed since is kept. The schedule goes as one: when this window changed it,
// all of it with the base the agent counts from (LastBackupDate, as the Schedule page computes
// it), unless another process changed any of it since. Returns false when a write failed;
// *keptOthers (when given) tells whether another process's value was kept.
// restoreTreePath: the Restore page's current shell path (Windows path), "" when none.
bool SaveSettings(TSettings& s, const std::string& restoreTreePath = "", bool* keptOthers = nullptr);
// The schedule the agent reads, written together in one write of the hive, so that the agent
// never sees a base date with the interval of another schedule: when this window changed it
// since it read it, BackupTime, BackupDate, BackupPeriod, BackupInterval and LastBackupDate :=
// lastBackupDate; else only a missing LastBackupDate (the base of the stored schedule). Nothing
// is written when another process changed the schedule since this window read it (KeptOthers).
SaveOutcome SaveSchedule(TSettings& s, double lastBackupDate);
// The Schedule page is shown: the schedule values and AutoBackup that another process changed
// since this window read them, and that this window has not changed, are taken into `s`.
// Returns whether any was.
bool TakeOthersSchedule(TSettings& s);
// After KeptOthers: the stored schedule and AutoBackup replace this window's (read again).
void ReloadSchedule(TSettings& s);
// RestoreFolder := path, or its folder part when it names an existing file; "" changes nothing.
void ApplyRestoreTreePath(TSettings& s, const std::string& restoreTreePath);

// Language, MultipleVolumes, Volumes, BackupMode, OldBackupMode, BackupKeep; each missing one
// takes its default, which is written.
void LoadOptions(TSettings& s);
// Writes Language, MultipleVolumes, Volumes, then OldBackupMode := BackupMode before the save;
// then readBackupModeFromControls (may be empty) updates BackupMode, OldBackupMode and BackupKeep
// in memory and returns false to stop the save there (a keep count that is no number); then
// BackupMode and BackupKeep are written. Each only when this window changed it since it read it,
// and not over a value another process changed since (*keptOthers, when given, tells). Returns
// false when stopped or a write failed.
bool SaveOptions(TSettings& s, const std::function<bool(TSettings&)>& readBackupModeFromControls = {},
                 bool* keptOthers = nullptr);

// The Options page's default location: the stored text when DefaultBackDir exists (of any type:
// a value of another type reads as ""), nullopt when absent.
std::optional<std::string> ReadDefaultBackDir();
// The same, noted as what the Options page shows, for SaveDefaultBackDir.
std::optional<std::string> ReadDefaultBackDir(TSettings& s);
bool WriteDefaultBackDir(const std::string& folder);  // adds a trailing '\' when missing
// The Options page's default location (a folder, or nullopt to delete it) when it changed it
// since it showed it, unless another process changed the value since.
SaveOutcome SaveDefaultBackDir(TSettings& s, const std::optional<std::string>& folder);
bool DeleteDefaultBackDir();

// ---- Language file ---------------------------------------------------------------------------
struct LanguageResult {
    std::string Path;           // host path of the language file to use
    bool WroteEnglish = false;  // the built-in text was written as "English.lng"
    bool UsedFallback = false;  // the program folder could not be written: the built-in text
                                // was written to the user's data folder instead
};
// Chooses AppFolder + LanguageName + ".lng"; when it does not exist, "English.lng" (LanguageName
// := "English"), written from builtinText (CR LF line ends) when missing too. An empty file counts
// as missing. When the program folder cannot be written, the built-in text goes to
// FallbackLanguageFolder() and that file is used. Also resets RestoreFolder to DocumentsFolder
// when it names no existing folder (not written). builtinText empty: the built-in English text
// of the language component.
// The registry is not changed.
LanguageResult LoadLanguage(TSettings& s, const std::string& builtinText = "");
// ${XDG_DATA_HOME:-~/.local/share}/kestrune/ (host, ends with '/').
std::string FallbackLanguageFolder();

// ---- Selections ------------------------------------------------------------------------------
// Ticks rows from stored (name, tick) pairs: a row takes the value whose name equals its text,
// compared without regard to the case of A-Z when ignoreCase, else exactly; when several values
// match a row the later one decides; rows without a match stay unticked; unmatched values are
// ignored. Rows are unticked first.
void MatchSelection(SelectionRows& rows, const std::vector<std::pair<std::string, bool>>& stored, bool ignoreCase);
// The Boolean values of a key in enumeration order (non-DWORD values are skipped).
std::vector<std::pair<std::string, bool>> ReadSelectionValues(const std::string& keyPath);

// LastClient\Code, or 1 when missing.
int32_t LoadLastClientCode();
// Ticks from LastClient\Identity (identities, case-insensitive) and LastClient\Items (items,
// exact); when itemsEnabled is false every item row is ticked.
void LoadLastClientTicks(SelectionRows& identities, SelectionRows& items, bool itemsEnabled);
// Replaces LastClient\Identity and LastClient\Items by the rows and writes Code.
bool SaveLastClientSelection(int32_t code, const SelectionRows& identities, const SelectionRows& items);
// First start: when LastClient is missing, writes Code 1, Identity "Main Identity" and the six
// items of Outlook Express, all ticked. Returns true when it wrote them.
bool EnsureLastClientDefaults();

// What a window loaded of a stored selection: the rows it showed and the stored selection they
// came from (StoredSelection). A save writes the window's rows only when they differ from what
// it showed, and keeps a selection that another process saved since.
struct ShownSelection {
    bool known = false;
    int32_t code = 0;
    SelectionRows identities, items;
    std::string stored;
};
// A stored selection as it is now: LastClient's Code (for LastClientKeyPath) and the values of its
// Identity and Items subkeys.
std::string StoredSelection(const std::string& keyPath);
// LastClient (with Code := code) or AutoBackup\<code> := the rows, unless another process saved a
// selection there since `shown` was loaded (it stands: KeptOthers when the rows differ from
// `shown`, Saved when they do not); `shown` then holds them.
SaveOutcome SaveOwnSelection(ShownSelection& shown, const std::string& keyPath, int32_t code,
                             const SelectionRows& identities, const SelectionRows& items);

// The same for AutoBackup\<code>; a missing key ticks nothing.
void LoadScheduleTicks(int32_t code, SelectionRows& identities, SelectionRows& items, bool itemsEnabled);
// Replaces AutoBackup\<code>\Identity and \Items; Selected is not touched.
bool SaveScheduleSelection(int32_t code, const SelectionRows& identities, const SelectionRows& items);
// AutoBackup\<code>\Selected: created as false when missing (the key too); returns the value.
bool EnsureScheduleSelected(int32_t code);
std::optional<bool> ReadScheduleSelected(int32_t code);  // without creating anything
bool WriteScheduleSelected(int32_t code, bool selected);
std::string ScheduleKeyPath(int32_t code);  // \Software\Kestrune\AutoBackup\<code>
// The Schedule page's flags when it is left: Selected := `selected` where the page changed it
// since it showed `shown`, unless another process changed the stored flag since (kept); a flag
// the page did not read (`shown` nullopt) where it differs from the stored one. One write.
struct ScheduleFlag {
    int32_t code = 0;
    bool selected = false;
    std::optional<bool> shown;
};
SaveOutcome SaveScheduleFlags(const std::vector<ScheduleFlag>& flags);
// Codes of the AutoBackup subkeys whose Selected is true, in enumeration order (subkeys whose name
// is no decimal number are skipped).
std::vector<int32_t> ScheduledClientCodes();

// ---- Failed writes -----------------------------------------------------------------------------
// The registry's error of the last write above that failed (it names the value).
std::string LastWriteError();
// Shows that error in an error box through the platform seam; while a OneWriteFailureBox lives,
// only the first failure is kept, for its box.
void ReportWriteFailure();

// Around a step that saves several things (closing the window): the failed writes inside it are
// shown in one box, when the outermost one ends, instead of one box per write.
class OneWriteFailureBox {
public:
    OneWriteFailureBox();
    ~OneWriteFailureBox();
    OneWriteFailureBox(const OneWriteFailureBox&) = delete;
    OneWriteFailureBox& operator=(const OneWriteFailureBox&) = delete;
};

}  // namespace SettingsStore
