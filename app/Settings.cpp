/*
 * Keeps the program's settings in the current user's registry: typed reads and writes of the
 * settings key, window, folder and schedule values, options, the default backup folder, the choice
 * of language file, and the ticks of each client's selection. Loaders note each value they read in
 * the settings' SettingsBaseline, and the saves go through OwnChanges built on that baseline, so a
 * value another process changed since it was read can be kept instead of overwritten (reported as
 * KeptOthers). A failed write leaves the accessor's error in one file-wide string that
 * ReportWriteFailure shows; inside nested OneWriteFailureBox objects only the first failure is
 * shown, when the outermost box ends. Selection and schedule-flag saves hold the settings key and
 * commit their writes through a RegistryBatch.
 */
#include "app/Settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

#include "app/AgentControl.h"
#include "app/OwnChanges.h"
#include "components/LngINISupp.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/shell_folders.h"
#include "platform/strutil.h"
#include "platform/ui_seam.h"

namespace fs = std::filesystem;

namespace SettingsStore {

namespace {

// Set by noted, holdSettings, failed batch commits and SetLastWriteError. A success never clears
// it, so after a later success it may still hold an older failure.
std::string g_writeError;

// Keeps the accessor's error of a failed write for ReportWriteFailure; passes `ok` on.
bool noted(const plat::Registry& reg, bool ok) {
    // Only a failure replaces the kept error; the accessor's lastError is read here, before `reg`
    // goes out of scope.
    if (!ok)
        g_writeError = reg.lastError();
    return ok;
}

bool openSettings(plat::Registry& reg, bool create) {
    // Readers pass false so that reading never creates the settings key; writers pass true.
    return create ? reg.openKey(SettingsKeyPath, true) : reg.openKeyReadOnly(SettingsKeyPath);
}

// Reads with the accessor's typed getter; writes the default when the value is missing or of
// another type. Every loader goes through these, so one bad value never stops the others. Each
// notes what it read in the baseline.
int32_t loadInteger(plat::Registry& reg, const char* name, int32_t def, SettingsBaseline& b) {
    // Starts from the default, so a value that is missing or of another type yields def. The
    // default is written back so the next load finds it, and a failure of that write is ignored
    // here.
    int32_t v = def;
    if (auto r = reg.readInteger(name))
        v = *r;
    else
        reg.writeInteger(name, def);
    // The baseline notes the value s will hold, which is the default when the stored one was
    // unusable.
    NoteRead(b, reg, name, IntegerValue(v));
    return v;
}

bool loadBool(plat::Registry& reg, const char* name, bool def, SettingsBaseline& b) {
    bool v = def;
    if (auto r = reg.readBool(name))
        v = *r;
    else
        reg.writeBool(name, def);
    NoteRead(b, reg, name, BoolValue(v));
    return v;
}

double loadDateTime(plat::Registry& reg, const char* name, double def, SettingsBaseline& b) {
    double v = def;
    // A NaN or infinite date counts as unusable, like a missing one, and is replaced by def.
    if (auto r = reg.readDateTime(name); r && std::isfinite(*r))
        v = *r;
    else
        reg.writeDateTime(name, def);
    NoteRead(b, reg, name, DateTimeValue(v));
    return v;
}

// A non-empty string, else def written.
std::string loadFolder(plat::Registry& reg, const char* name, const std::string& def, SettingsBaseline& b) {
    std::string v = def;
    // An empty string counts as missing: for example, BackupDir stored as "" yields and writes the
    // given default folder.
    if (auto r = reg.readString(name); r && !r->empty())
        v = *r;
    else
        reg.writeString(name, def);
    NoteRead(b, reg, name, StringValue(v));
    return v;
}

// The four values the agent's schedule is made of, as this process holds them.
constexpr const char* kScheduleNames[] = {"BackupTime", "BackupDate", "BackupPeriod", "BackupInterval"};

// The order must match kScheduleNames, because readSchedule and putSchedule pair names and values
// by index.
std::vector<plat::RegValue> scheduleValues(const TSettings& s) {
    return {DateTimeValue(s.BackupTime), DateTimeValue(s.BackupDate), IntegerValue(s.BackupPeriod),
            IntegerValue(s.BackupInterval)};
}

// The stored schedule into `s` (a value missing or of another type leaves s's), noted as read.
void readSchedule(plat::Registry& reg, TSettings& s) {
    if (auto v = reg.readDateTime("BackupTime"); v && std::isfinite(*v))
        s.BackupTime = *v;
    if (auto v = reg.readDateTime("BackupDate"); v && std::isfinite(*v))
        s.BackupDate = *v;
    if (auto v = reg.readInteger("BackupPeriod"))
        s.BackupPeriod = *v;
    if (auto v = reg.readInteger("BackupInterval"))
        s.BackupInterval = *v;
    // The four values are noted after reading, so the baseline holds what s now holds, including
    // s's own value where the stored one was unusable.
    const std::vector<plat::RegValue> held = scheduleValues(s);
    for (size_t i = 0; i < held.size(); ++i)
        NoteRead(s.Baseline, reg, kScheduleNames[i], held[i]);
}

void readAutoBackup(plat::Registry& reg, TSettings& s) {
    if (auto v = reg.readBool("AutoBackup"))
        s.AutoBackup = *v;
    NoteRead(s.Baseline, reg, "AutoBackup", BoolValue(s.AutoBackup));
}

// The schedule as one: written when this process changed any of its four values, unless another
// process changed any of them since; LastBackupDate := `base`, or the base they give.
Put putSchedule(OwnChanges& w, const TSettings& s, std::optional<double> base) {
    // The four values are handled as one. For example, if this window changed BackupTime and
    // another process changed BackupPeriod, nothing is written and KeptOthers is returned, so no
    // mix of two schedules is stored.
    const std::vector<plat::RegValue> values = scheduleValues(s);
    bool here = false;
    bool others = false;
    for (size_t i = 0; i < values.size(); ++i) {
        here = here || w.ChangedHere(kScheduleNames[i], values[i]);
        others = others || w.ChangedByOthers(kScheduleNames[i]);
    }
    if (!here)
        return Put::Unchanged;
    if (others)
        return Put::KeptOthers;
    // Writing stops at the first failure; values written before it stay written.
    for (size_t i = 0; i < values.size(); ++i)
        if (w.Write(kScheduleNames[i], values[i]) == Put::Failed)
            return Put::Failed;
    // SaveSchedule passes the base explicitly; SaveSettings passes nullopt, so the base is derived
    // by AgentControl::ScheduleBaseDate from the four values just written.
    const double b =
        base ? *base : AgentControl::ScheduleBaseDate(s.BackupDate, s.BackupTime, s.BackupInterval, s.BackupPeriod);
    return w.WriteAlways("LastBackupDate", DateTimeValue(b)) ? Put::Written : Put::Failed;
}

// What the Options page shows of DefaultBackDir, as the baseline holds it: absent, or its text.
std::string defaultBackDirForm(const std::optional<std::string>& folder) {
    // "absent" keeps a missing value apart from a stored empty string, which has a ValueForm of
    // its own.
    return folder ? ValueForm(StringValue(*folder)) : std::string("absent");
}

// DefaultBackDir when it exists (of any type: another type reads as ""), nullopt when absent.
std::optional<std::string> shownDefaultBackDir(const plat::Registry& reg) {
    if (!reg.valueExists("DefaultBackDir"))
        return std::nullopt;
    // A value that exists but does not read as a string gives "", not nullopt.
    return reg.readString("DefaultBackDir").value_or("");
}

bool sameRows(const SelectionRows& a, const SelectionRows& b) {
    // Names are compared with case and in order, so the same rows in another order count as
    // different.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.Name == y.Name && x.Checked == y.Checked;
           });
}

// The stored selection of a key, for telling whether another process changed it.
std::string storedSelection(const std::string& keyPath, bool withCode) {
    // The text is a snapshot that is only compared, never parsed. A value StoredForm cannot give
    // shows as "-". Section headers are written even when a subkey is missing, so a missing subkey
    // and an empty one give the same text: "[Identity]\n[Items]\n".
    std::string form;
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (withCode && reg.openKeyReadOnly(keyPath))
        form += "Code=" + StoredForm(reg, "Code").value_or("-") + "\n";
    for (const char* sub : {"Identity", "Items"}) {
        form += std::string("[") + sub + "]\n";
        if (reg.openKeyReadOnly(keyPath + "\\" + sub))
            for (const std::string& name : reg.valueNames())
                form += name + "=" + StoredForm(reg, name).value_or("-") + "\n";
    }
    return form;
}

// The settings key held for the rest of the caller's batch; false (LastWriteError) when it cannot be.
bool holdSettings() {
    // The key is opened with creation, so the hold can succeed on a first run. On failure the
    // accessor's error is kept for ReportWriteFailure.
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (reg.openKey(SettingsKeyPath, true) && reg.holdForChange())
        return true;
    g_writeError = reg.lastError();
    return false;
}

std::string hostFolderOf(const std::string& path) {
    // For example, "/opt/app/bin/prog" gives "/opt/app/bin/". The trailing '/' lets callers append
    // file names directly.
    fs::path p(path);
    std::string dir = p.parent_path().string();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

bool writeTextFile(const fs::path& target, const std::string& text) {
    std::error_code ec;
    fs::path tmp = target;
    // The text goes to a sibling temporary file first, named with the process id so that two
    // processes writing at once use different names. Renaming it over the target means a reader
    // sees either the old file or the whole new one.
    tmp += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << text;
        out.flush();
        // A failed write or flush removes the partial temporary file, so no stray copy is left
        // next to the target.
        if (!out) {
            out.close();
            fs::remove(tmp, ec);
            return false;
        }
    }
    fs::rename(tmp, target, ec);
    // A failed rename also removes the temporary file; the target keeps its previous content.
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

// Each line of the text ends with CR LF in the file, the last one included.
std::string withCrLf(const std::string& text) {
    // Each line gets exactly one CR LF: "a\nb" becomes "a\r\nb\r\n", "a\r\n" stays "a\r\n", and a
    // final "\n" adds no empty line because the loop ends when start reaches the end. Empty text
    // stays empty.
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl;
        size_t lineEnd = end;
        if (lineEnd > start && text[lineEnd - 1] == '\r')
            --lineEnd;
        out.append(text, start, lineEnd - start);
        out += "\r\n";
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return out;
}

// An empty file counts as no file: it would leave every caption as designed and every message
// "ERROR" (a truncated write, for instance).
bool usableLanguageFile(const fs::path& p) {
    // The error_code overloads make a missing or unreadable path give false instead of throwing.
    std::error_code ec;
    if (!fs::is_regular_file(p, ec))
        return false;
    auto size = fs::file_size(p, ec);
    return !ec && size > 0;
}

std::string scheduleKeyPath(int32_t code) {
    // For example, code 2 gives AutoBackupKeyPath + "\\2". ScheduledClientCodes reads these subkey
    // names back as codes.
    return std::string(AutoBackupKeyPath) + "\\" + std::to_string(code);
}

bool writeRows(const std::string& keyPath, const SelectionRows& rows) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    // The whole key is deleted first, so a row no longer shown does not stay stored with an old
    // tick.
    if (reg.keyExists(keyPath) && !reg.deleteKey(keyPath))
        return noted(reg, false);
    if (!reg.openKey(keyPath, true))
        return noted(reg, false);
    bool ok = true;
    // Every row is attempted even after one fails; ok records whether any failed.
    for (const auto& row : rows)
        ok = reg.writeBool(row.Name, row.Checked) && ok;
    return noted(reg, ok);
}

void loadTicks(const std::string& keyPath, SelectionRows& identities, SelectionRows& items, bool itemsEnabled) {
    // Identity names are matched without regard to case and item names exactly. When items are
    // disabled, every item row ends ticked whatever is stored.
    MatchSelection(identities, ReadSelectionValues(keyPath + "\\Identity"), true);
    MatchSelection(items, ReadSelectionValues(keyPath + "\\Items"), false);
    if (!itemsEnabled)
        for (auto& row : items)
            row.Checked = true;
}

}  // namespace

// ---- typed access ------------------------------------------------------------------------------

std::optional<int32_t> ReadInteger(const std::string& name) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    // The read-only open returns nullopt for a missing key without creating it, as it does for a
    // missing value.
    const bool ok = openSettings(reg, false);
    return ok ? reg.readInteger(name) : std::nullopt;
}

std::optional<bool> ReadBool(const std::string& name) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    const bool ok = openSettings(reg, false);
    return ok ? reg.readBool(name) : std::nullopt;
}

std::optional<std::string> ReadString(const std::string& name) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    const bool ok = openSettings(reg, false);
    return ok ? reg.readString(name) : std::nullopt;
}

std::optional<double> ReadDateTime(const std::string& name) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    const bool ok = openSettings(reg, false);
    return ok ? reg.readDateTime(name) : std::nullopt;
}

bool ValueExists(const std::string& name) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    const bool ok = openSettings(reg, false);
    return ok && reg.valueExists(name);
}

bool WriteInteger(const std::string& name, int32_t value) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    // Writers open with creation, so the first write of a run can create the key. A failure,
    // whether of the open or of the write, is noted for ReportWriteFailure.
    const bool ok = openSettings(reg, true);
    return noted(reg, ok && reg.writeInteger(name, value));
}

bool WriteBool(const std::string& name, bool value) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    const bool ok = openSettings(reg, true);
    return noted(reg, ok && reg.writeBool(name, value));
}

bool WriteString(const std::string& name, const std::string& value) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    const bool ok = openSettings(reg, true);
    return noted(reg, ok && reg.writeString(name, value));
}

bool WriteDateTime(const std::string& name, double value) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    const bool ok = openSettings(reg, true);
    return noted(reg, ok && reg.writeDateTime(name, value));
}

bool DeleteValue(const std::string& name) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    const bool ok = openSettings(reg, false);
    return noted(reg, ok && reg.deleteValue(name));
}

// ---- folders -----------------------------------------------------------------------------------

std::string ProgramFolder() {
    std::error_code ec;
    // On Linux /proc/self/exe links to the running executable. If it cannot be read, "./" makes
    // paths relative to the working directory.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "./";
    return hostFolderOf(exe.string());
}

void LoadDocumentsFolder(TSettings& s, const std::string& exePath) {
    // A given executable path wins over the one the process reports.
    s.AppFolder = exePath.empty() ? ProgramFolder() : hostFolderOf(exePath);
    s.DocumentsFolder = plat::includeTrailingBackslash(plat::shellFolder("Personal"));
}

// ---- settings ----------------------------------------------------------------------------------

void LoadSettings(TSettings& s, int32_t windowLeft, int32_t windowTop, double now) {
    // Defaults are set first, so if the key cannot be opened s keeps them. `now` is a day count:
    // for example, 45000.75 splits into BackupDate 45000 and BackupTime 0.75.
    const TSettings defaults;
    s.X = windowLeft;
    s.Y = windowTop;
    s.BackupFolder = s.DocumentsFolder;
    s.RestoreFolder = s.DocumentsFolder;
    s.AutoBackup = defaults.AutoBackup;
    s.AutoBackupFolder = s.DocumentsFolder + "AutoBackup\\";
    s.BackupTime = now - std::floor(now);
    s.BackupDate = std::floor(now);
    s.BackupPeriod = defaults.BackupPeriod;
    s.BackupInterval = defaults.BackupInterval;

    plat::Registry reg(plat::RegRoot::CurrentUser);
    const bool ok = openSettings(reg, true);
    if (!ok)
        return;  // the defaults stand; nothing can be written

    SettingsBaseline& b = s.Baseline;
    s.X = loadInteger(reg, "X", s.X, b);
    s.Y = loadInteger(reg, "Y", s.Y, b);

    // A non-empty DefaultBackDir replaces BackupDir, which is then neither read nor written. The
    // baseline notes BackupDir as holding the DefaultBackDir text, since that is what s now holds.
    if (auto def = reg.readString("DefaultBackDir"); def && !def->empty()) {
        s.BackupFolder = *def;
        NoteRead(b, reg, "BackupDir", StringValue(s.BackupFolder));
    } else {
        s.BackupFolder = loadFolder(reg, "BackupDir", s.DocumentsFolder, b);
    }
    // The entry keeps both the form the Options page shows and the stored form. SaveDefaultBackDir
    // compares against them to tell its own change from another process's change.
    b.values["defaultbackdir"] = {defaultBackDirForm(shownDefaultBackDir(reg)), StoredForm(reg, "DefaultBackDir")};

    s.RestoreFolder = loadFolder(reg, "RestoreDir", s.DocumentsFolder, b);
    s.AutoBackup = loadBool(reg, "AutoBackup", s.AutoBackup, b);
    s.AutoBackupFolder = loadFolder(reg, "AutoBackupDir", s.AutoBackupFolder, b);
    s.BackupTime = loadDateTime(reg, "BackupTime", s.BackupTime, b);
    s.BackupDate = loadDateTime(reg, "BackupDate", s.BackupDate, b);
    s.BackupPeriod = loadInteger(reg, "BackupPeriod", s.BackupPeriod, b);
    s.BackupInterval = loadInteger(reg, "BackupInterval", s.BackupInterval, b);
}

void LoadSettings(TSettings& s, int32_t windowLeft, int32_t windowTop) {
    LoadSettings(s, windowLeft, windowTop, plat::ui().now());
}

void ApplyRestoreTreePath(TSettings& s, const std::string& restoreTreePath) {
    if (restoreTreePath.empty())
        return;
    // A path naming an existing file gives that file's folder; any other path is taken as the
    // folder itself.
    const std::string folder =
        plat::fileExists(restoreTreePath) ? plat::extractFilePath(restoreTreePath) : restoreTreePath;
    // The tree names the folder it opened on without the trailing backslash: that is no change.
    if (!plat::equalsNoCase(plat::excludeTrailingBackslash(folder), plat::excludeTrailingBackslash(s.RestoreFolder)))
        s.RestoreFolder = folder;
}

bool SaveSettings(TSettings& s, const std::string& restoreTreePath, bool* keptOthers) {
    OwnChanges w(s.Baseline);
    if (!w.Open())
        return false;
    bool ok = true;
    bool kept = false;
    // A failure does not stop the later writes. ok ends false if any part failed, and kept records
    // whether any value of another process was kept.
    auto take = [&](Put p) {
        ok = ok && p != Put::Failed;
        kept = kept || p == Put::KeptOthers;
    };
    take(w.Write("X", IntegerValue(s.X)));
    take(w.Write("Y", IntegerValue(s.Y)));
    take(w.Write("AutoBackup", BoolValue(s.AutoBackup)));
    if (!s.BackupFolder.empty())
        take(w.Write("BackupDir", StringValue(s.BackupFolder)));
    // RestoreFolder must be updated from the tree before it is written on the next line.
    ApplyRestoreTreePath(s, restoreTreePath);
    take(w.Write("RestoreDir", StringValue(s.RestoreFolder)));
    take(w.Write("AutoBackupDir", StringValue(s.AutoBackupFolder)));
    // The agent counts from LastBackupDate with the schedule's values: a schedule this window
    // changed (the Schedule page could not store it) moves the base with it, in this write.
    take(putSchedule(w, s, std::nullopt));
    // keptOthers is set before the commit, so it holds a value even when Commit fails.
    if (keptOthers)
        *keptOthers = kept;
    return w.Commit() && ok;
}

SaveOutcome SaveSchedule(TSettings& s, double lastBackupDate) {
    OwnChanges w(s.Baseline);
    if (!w.Open())
        return SaveOutcome::Failed;
    // The caller's lastBackupDate becomes the base when the schedule is written.
    Put p = putSchedule(w, s, lastBackupDate);
    if (p == Put::Unchanged && !w.Reg().valueExists("LastBackupDate")) {
        // The agent needs a base: that of the schedule as stored.
        TSettings stored = s;
        readSchedule(w.Reg(), stored);
        const double base = AgentControl::ScheduleBaseDate(stored.BackupDate, stored.BackupTime, stored.BackupInterval,
                                                           stored.BackupPeriod);
        // Written only when no LastBackupDate exists; an existing base is left alone when the
        // schedule is unchanged.
        p = w.WriteAlways("LastBackupDate", DateTimeValue(base)) ? Put::Written : Put::Failed;
    }
    if (!w.Commit() || p == Put::Failed)
        return SaveOutcome::Failed;
    return p == Put::KeptOthers ? SaveOutcome::KeptOthers : SaveOutcome::Saved;
}

// Another process's schedule is adopted only when this window changed none of the four values;
// otherwise the window's values stand. AutoBackup is decided on its own. Returns whether anything
// was taken.
bool TakeOthersSchedule(TSettings& s) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (!openSettings(reg, false))
        return false;
    bool taken = false;
    const std::vector<plat::RegValue> values = scheduleValues(s);
    bool here = false;
    bool others = false;
    for (size_t i = 0; i < values.size(); ++i) {
        here = here || ChangedHere(s.Baseline, reg, kScheduleNames[i], values[i]);
        others = others || ChangedByOthers(s.Baseline, reg, kScheduleNames[i]);
    }
    if (others && !here) {
        readSchedule(reg, s);
        taken = true;
    }
    if (ChangedByOthers(s.Baseline, reg, "AutoBackup") &&
        !ChangedHere(s.Baseline, reg, "AutoBackup", BoolValue(s.AutoBackup))) {
        readAutoBackup(reg, s);
        taken = true;
    }
    return taken;
}

// Reads the stored schedule and AutoBackup unconditionally, replacing any unsaved values in s.
void ReloadSchedule(TSettings& s) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (!openSettings(reg, false))
        return;
    readSchedule(reg, s);
    readAutoBackup(reg, s);
}

// ---- options -----------------------------------------------------------------------------------

void LoadOptions(TSettings& s) {
    const TSettings defaults;
    s.LanguageName = defaults.LanguageName;
    s.SplitVolumes = defaults.SplitVolumes;
    s.VolumeSizeIndex = defaults.VolumeSizeIndex;
    s.BackupMode = defaults.BackupMode;
    s.OldBackupMode = defaults.OldBackupMode;
    s.BackupKeep = defaults.BackupKeep;

    plat::Registry reg(plat::RegRoot::CurrentUser);
    const bool ok = openSettings(reg, true);
    if (!ok)
        return;
    // Unlike the folder loaders, any string is accepted here, even an empty one; only a value that
    // does not read as a string is replaced.
    if (auto v = reg.readString("Language")) {
        s.LanguageName = *v;
    } else {
        reg.writeString("Language", s.LanguageName);
    }
    SettingsBaseline& b = s.Baseline;
    NoteRead(b, reg, "Language", StringValue(s.LanguageName));
    s.SplitVolumes = loadBool(reg, "MultipleVolumes", s.SplitVolumes, b);
    s.VolumeSizeIndex = loadInteger(reg, "Volumes", s.VolumeSizeIndex, b);
    s.BackupMode = loadInteger(reg, "BackupMode", s.BackupMode, b);
    s.OldBackupMode = loadInteger(reg, "OldBackupMode", s.OldBackupMode, b);
    s.BackupKeep = loadInteger(reg, "BackupKeep", s.BackupKeep, b);
}

bool SaveOptions(TSettings& s, const std::function<bool(TSettings&)>& readBackupModeFromControls, bool* keptOthers) {
    OwnChanges w(s.Baseline);
    if (!w.Open())
        return false;
    bool ok = true;
    bool kept = false;
    auto take = [&](Put p) {
        ok = ok && p != Put::Failed;
        kept = kept || p == Put::KeptOthers;
        if (keptOthers)
            *keptOthers = kept;
    };
    take(w.Write("Language", StringValue(s.LanguageName)));
    take(w.Write("MultipleVolumes", BoolValue(s.SplitVolumes)));
    take(w.Write("Volumes", IntegerValue(s.VolumeSizeIndex)));
    // OldBackupMode gets the mode held before the controls are read, so the previous mode is
    // stored alongside the new one.
    take(w.Write("OldBackupMode", IntegerValue(s.BackupMode)));
    // If an earlier write failed, or the callback rejects the controls, false is returned before
    // Commit.
    if (!ok)
        return false;
    // The callback may change s.BackupMode and s.BackupKeep, which are written only after it
    // succeeds.
    if (readBackupModeFromControls && !readBackupModeFromControls(s))
        return false;
    take(w.Write("BackupMode", IntegerValue(s.BackupMode)));
    take(w.Write("BackupKeep", IntegerValue(s.BackupKeep)));
    return w.Commit() && ok;
}

std::optional<std::string> ReadDefaultBackDir() {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    const bool ok = openSettings(reg, false);
    return ok ? shownDefaultBackDir(reg) : std::nullopt;
}

// Unlike the plain overload, this one also refreshes the baseline, so a later SaveDefaultBackDir
// compares against this read.
std::optional<std::string> ReadDefaultBackDir(TSettings& s) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (!openSettings(reg, false))
        return std::nullopt;
    const std::optional<std::string> shown = shownDefaultBackDir(reg);
    s.Baseline.values["defaultbackdir"] = {defaultBackDirForm(shown), StoredForm(reg, "DefaultBackDir")};
    return shown;
}

bool WriteDefaultBackDir(const std::string& folder) {
    // The folder is stored with a trailing backslash; SaveDefaultBackDir stores it the same way.
    return WriteString("DefaultBackDir", plat::includeTrailingBackslash(folder));
}

SaveOutcome SaveDefaultBackDir(TSettings& s, const std::optional<std::string>& folder) {
    OwnChanges w(s.Baseline);
    if (!w.Open())
        return SaveOutcome::Failed;
    plat::Registry& reg = w.Reg();
    // nullopt asks for the value to be deleted. A folder is given its trailing backslash before
    // comparing, so "C:\B" and "C:\B\" count as the same wish.
    const std::optional<std::string> wanted =
        folder ? std::optional<std::string>(plat::includeTrailingBackslash(*folder)) : std::nullopt;
    const std::string form = defaultBackDirForm(wanted);
    const auto read = s.Baseline.values.find("defaultbackdir");
    // Without a baseline entry, the wish is compared with what is stored now. For example, with
    // "C:\B\" held and "C:\B" wanted, here is false and Saved is returned without writing.
    const bool here = read == s.Baseline.values.end() ? defaultBackDirForm(shownDefaultBackDir(reg)) != form
                                                      : read->second.held != form;
    if (!here)
        return SaveOutcome::Saved;
    if (read != s.Baseline.values.end() && StoredForm(reg, "DefaultBackDir") != read->second.stored)
        return SaveOutcome::KeptOthers;
    const bool ok = wanted ? reg.writeString("DefaultBackDir", *wanted)
                           : (!reg.valueExists("DefaultBackDir") || reg.deleteValue("DefaultBackDir"));
    if (!noted(reg, ok))
        return SaveOutcome::Failed;
    // The baseline learns the new form, so the next save compares against what this one stored.
    w.Learn("DefaultBackDir", form);
    return w.Commit() ? SaveOutcome::Saved : SaveOutcome::Failed;
}

bool DeleteDefaultBackDir() {
    return DeleteValue("DefaultBackDir");
}

// ---- language ----------------------------------------------------------------------------------

std::string FallbackLanguageFolder() {
    std::string base;
    // Follows the XDG base directory convention: $XDG_DATA_HOME, else $HOME/.local/share. With
    // neither set it returns "", and LoadLanguage then has no fallback folder.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        return {};
    }
    if (base.back() != '/')
        base += '/';
    return base + "kestrune/";
}

LanguageResult LoadLanguage(TSettings& s, const std::string& builtinText) {
    LanguageResult result;
    std::error_code ec;
    fs::path chosen = fs::path(s.AppFolder + s.LanguageName + ".lng");
    if (!usableLanguageFile(chosen)) {
        // s.LanguageName itself is switched to English, so a later SaveOptions stores English.
        s.LanguageName = "English";
        fs::path english = fs::path(s.AppFolder + "English.lng");
        chosen = english;
        if (!usableLanguageFile(english)) {
            // Language files are written with CR LF line ends; an empty builtinText means the
            // built-in English text.
            const std::string text = withCrLf(builtinText.empty() ? BuiltInEnglishText() : builtinText);
            if (writeTextFile(english, text)) {
                result.WroteEnglish = true;
            } else {
                // The program folder is read-only: keep the built-in text in the user's folder.
                std::string folder = FallbackLanguageFolder();
                if (!folder.empty()) {
                    fs::path fallback = fs::path(folder) / "English.lng";
                    fs::create_directories(folder, ec);
                    // A copy left in the fallback folder by an earlier run is also used when this
                    // write fails.
                    if (writeTextFile(fallback, text) || usableLanguageFile(fallback)) {
                        chosen = fallback;
                        result.UsedFallback = true;
                    }
                }
            }
        }
    }
    // If every write failed, Path still names English.lng in the program folder, although that
    // file is not usable.
    result.Path = chosen.string();
    // A restore folder that no longer exists falls back to the documents folder.
    if (!plat::directoryExists(s.RestoreFolder))
        s.RestoreFolder = s.DocumentsFolder;
    return result;
}

// ---- selections --------------------------------------------------------------------------------

void MatchSelection(SelectionRows& rows, const std::vector<std::pair<std::string, bool>>& stored, bool ignoreCase) {
    // Every row is cleared first, so rows with no stored name end unticked.
    for (auto& row : rows)
        row.Checked = false;
    // Stored values are applied in order, so a later duplicate name wins. One stored name sets
    // every row equal to it, so two identity rows that differ only in case share a tick.
    for (const auto& [name, tick] : stored) {
        for (auto& row : rows) {
            bool same = ignoreCase ? plat::equalsNoCase(name, row.Name) : name == row.Name;
            if (same)
                row.Checked = tick;
        }
    }
}

std::vector<std::pair<std::string, bool>> ReadSelectionValues(const std::string& keyPath) {
    std::vector<std::pair<std::string, bool>> values;
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (!reg.openKeyReadOnly(keyPath))
        return values;
    for (const auto& name : reg.valueNames()) {
        // Values that do not read as a bool are skipped. The order is whatever valueNames gives.
        if (auto v = reg.readBool(name))
            values.emplace_back(name, *v);
    }
    return values;
}

int32_t LoadLastClientCode() {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (!reg.openKeyReadOnly(LastClientKeyPath))
        return 1;
    // Code 1 is the default when the key or the value is missing.
    return reg.readInteger("Code").value_or(1);
}

void LoadLastClientTicks(SelectionRows& identities, SelectionRows& items, bool itemsEnabled) {
    loadTicks(LastClientKeyPath, identities, items, itemsEnabled);
}

bool SaveLastClientSelection(int32_t code, const SelectionRows& identities, const SelectionRows& items) {
    const std::string base = LastClientKeyPath;
    plat::Registry reg(plat::RegRoot::CurrentUser);
    // The result of this delete is ignored; writeRows deletes and rewrites the subkey again below.
    if (reg.keyExists(base + "\\Identity"))
        reg.deleteKey(base + "\\Identity");
    // Each of the three parts is attempted even if an earlier one failed.
    bool ok = noted(reg, reg.openKey(base, true) && reg.writeInteger("Code", code));
    ok = writeRows(base + "\\Identity", identities) && ok;
    ok = writeRows(base + "\\Items", items) && ok;
    return ok;
}

bool EnsureLastClientDefaults() {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    // Returns false both when the key already exists, in which case nothing is written, and when a
    // write fails.
    if (reg.keyExists(LastClientKeyPath))
        return false;
    const std::string base = LastClientKeyPath;
    // The defaults are code 1, one identity and six items, all ticked.
    SelectionRows identities{{"Main Identity", true}};
    SelectionRows items{{"Accounts Settings", true}, {"Address Book", true}, {"Mail Folders", true},
                        {"Message Rules", true},     {"Signatures", true},   {"Stationery", true}};
    bool ok = reg.openKey(base, true) && reg.writeInteger("Code", 1);
    ok = writeRows(base + "\\Identity", identities) && ok;
    ok = writeRows(base + "\\Items", items) && ok;
    return ok;
}

void LoadScheduleTicks(int32_t code, SelectionRows& identities, SelectionRows& items, bool itemsEnabled) {
    loadTicks(scheduleKeyPath(code), identities, items, itemsEnabled);
}

std::string StoredSelection(const std::string& keyPath) {
    return storedSelection(keyPath, plat::equalsNoCase(keyPath, LastClientKeyPath));
}

SaveOutcome SaveOwnSelection(ShownSelection& shown, const std::string& keyPath, int32_t code,
                             const SelectionRows& identities, const SelectionRows& items) {
    // A page showing the last selection has one key for every code; a schedule page has one key
    // per code, so a change of code means another key.
    const bool lastClient = plat::equalsNoCase(keyPath, LastClientKeyPath);
    // The schedule's lists belong to one client each; the last selection has one key for all.
    const bool sameKey = shown.known && (lastClient || shown.code == code);
    // An own change is a change of key or code, or rows that differ from those the page showed.
    const bool ownChange =
        !sameKey || shown.code != code || !sameRows(shown.identities, identities) || !sameRows(shown.items, items);
    plat::RegistryBatch batch;
    if (!holdSettings())
        return SaveOutcome::Failed;
    // Rows as shown are written again (they are what the stored selection means), unless another
    // process saved a selection since: then it stands, and only a change of this window's own
    // that it replaces is reported.
    if (sameKey && storedSelection(keyPath, lastClient) != shown.stored)
        return ownChange ? SaveOutcome::KeptOthers : SaveOutcome::Saved;
    const bool written =
        lastClient ? SaveLastClientSelection(code, identities, items) : SaveScheduleSelection(code, identities, items);
    // The batch commit is checked before `written`, so its error takes precedence in g_writeError.
    if (!batch.commit()) {
        g_writeError = batch.error();
        return SaveOutcome::Failed;
    }
    if (!written)
        return SaveOutcome::Failed;
    // The snapshot is taken after the commit, so the next save compares against what this save
    // stored.
    shown = {true, code, identities, items, storedSelection(keyPath, lastClient)};
    return SaveOutcome::Saved;
}

bool SaveScheduleSelection(int32_t code, const SelectionRows& identities, const SelectionRows& items) {
    const std::string base = scheduleKeyPath(code);
    bool ok = writeRows(base + "\\Identity", identities);
    ok = writeRows(base + "\\Items", items) && ok;
    return ok;
}

bool EnsureScheduleSelected(int32_t code) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    // The key is created when missing. A Selected value that is missing or of another type is
    // written as false.
    if (!reg.openKey(scheduleKeyPath(code), true))
        return false;
    if (auto v = reg.readBool("Selected"))
        return *v;
    reg.writeBool("Selected", false);
    return false;
}

std::optional<bool> ReadScheduleSelected(int32_t code) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (!reg.openKeyReadOnly(scheduleKeyPath(code)))
        return std::nullopt;
    return reg.readBool("Selected");
}

bool WriteScheduleSelected(int32_t code, bool selected) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    return noted(reg, reg.openKey(scheduleKeyPath(code), true) && reg.writeBool("Selected", selected));
}

std::string ScheduleKeyPath(int32_t code) {
    return scheduleKeyPath(code);
}

SaveOutcome SaveScheduleFlags(const std::vector<ScheduleFlag>& flags) {
    plat::RegistryBatch batch;
    if (!holdSettings())
        return SaveOutcome::Failed;
    bool ok = true;
    bool kept = false;
    for (const ScheduleFlag& f : flags) {
        const std::optional<bool> stored = ReadScheduleSelected(f.code);
        // A flag is skipped when the stored value already equals the wish, or when the page showed
        // the same value it now asks for (not changed on the page).
        if (stored == f.selected || (f.shown && *f.shown == f.selected))
            continue;  // stored already, or not changed on the page
        // For example, with shown false, selected true and no key stored, stored is nullopt, which
        // differs from false, so the flag counts as changed elsewhere and is kept. A flag with no
        // shown value is always written.
        if (f.shown && stored != f.shown) {
            kept = true;  // changed by another process since the page showed it
            continue;
        }
        ok = WriteScheduleSelected(f.code, f.selected) && ok;
    }
    if (!batch.commit()) {
        g_writeError = batch.error();
        return SaveOutcome::Failed;
    }
    if (!ok)
        return SaveOutcome::Failed;
    return kept ? SaveOutcome::KeptOthers : SaveOutcome::Saved;
}

std::vector<int32_t> ScheduledClientCodes() {
    std::vector<int32_t> codes;
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (!reg.openKeyReadOnly(AutoBackupKeyPath))
        return codes;
    for (const auto& name : reg.keyNames()) {
        // Only names of one to nine digits are taken, so std::stol never overflows and the value
        // fits int32_t (at most 999999999).
        if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int32_t code = static_cast<int32_t>(std::stol(name));
        // Only clients whose Selected value reads as true are scheduled; a missing or unreadable
        // value counts as unselected.
        if (ReadScheduleSelected(code).value_or(false))
            codes.push_back(code);
    }
    return codes;
}

void SetLastWriteError(const std::string& error) {
    g_writeError = error;
}

std::string LastWriteError() {
    return g_writeError;
}

namespace {
// The depth of nested OneWriteFailureBox objects. While it is above zero, failures are held rather
// than shown.
int g_oneBoxDepth = 0;
std::string g_heldFailure;  // the first failure inside a OneWriteFailureBox

void showWriteFailure(const std::string& error) {
    plat::ui().messageBox("Error setting data: " + error, "Kestrune", plat::MsgButtons::Ok, plat::MsgIcon::Error);
}
}  // namespace

void ReportWriteFailure() {
    if (g_oneBoxDepth > 0) {
        // Only the first failure inside the boxes is kept. If no accessor error was noted, a
        // general text stands in for it.
        if (g_heldFailure.empty())
            g_heldFailure = g_writeError.empty() ? std::string("the settings could not be written") : g_writeError;
        return;
    }
    showWriteFailure(g_writeError);
}

OneWriteFailureBox::OneWriteFailureBox() {
    ++g_oneBoxDepth;
}

OneWriteFailureBox::~OneWriteFailureBox() {
    // Only the outermost box shows the held failure. It is moved out and cleared first, so the
    // next box starts empty.
    if (--g_oneBoxDepth > 0 || g_heldFailure.empty())
        return;
    const std::string error = std::move(g_heldFailure);
    g_heldFailure.clear();
    showWriteFailure(error);
}

}  // namespace SettingsStore
