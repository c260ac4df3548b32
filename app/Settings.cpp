#include "app/Settings.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

#include "app/AgentControl.h"
#include "components/LngINISupp.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/shell_folders.h"
#include "platform/strutil.h"
#include "platform/ui_seam.h"

namespace fs = std::filesystem;

namespace SettingsStore {

namespace {

std::string g_writeError;

// Keeps the accessor's error of a failed write for ReportWriteFailure; passes `ok` on.
bool noted(const plat::Registry& reg, bool ok) {
    if (!ok)
        g_writeError = reg.lastError();
    return ok;
}

bool openSettings(plat::Registry& reg, bool create) {
    return create ? reg.openKey(SettingsKeyPath, true) : reg.openKeyReadOnly(SettingsKeyPath);
}

// Reads with the accessor's typed getter; writes the default when the value is missing or of
// another type. Every loader goes through these, so one bad value never stops the others.
int32_t loadInteger(plat::Registry& reg, const char* name, int32_t def) {
    if (auto v = reg.readInteger(name))
        return *v;
    reg.writeInteger(name, def);
    return def;
}

bool loadBool(plat::Registry& reg, const char* name, bool def) {
    if (auto v = reg.readBool(name))
        return *v;
    reg.writeBool(name, def);
    return def;
}

double loadDateTime(plat::Registry& reg, const char* name, double def) {
    if (auto v = reg.readDateTime(name); v && std::isfinite(*v))
        return *v;
    reg.writeDateTime(name, def);
    return def;
}

// A non-empty string, else def written.
std::string loadFolder(plat::Registry& reg, const char* name, const std::string& def) {
    if (auto v = reg.readString(name); v && !v->empty())
        return *v;
    reg.writeString(name, def);
    return def;
}

std::string hostFolderOf(const std::string& path) {
    fs::path p(path);
    std::string dir = p.parent_path().string();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

bool writeTextFile(const fs::path& target, const std::string& text) {
    std::error_code ec;
    fs::path tmp = target;
    tmp += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << text;
        out.flush();
        if (!out) {
            out.close();
            fs::remove(tmp, ec);
            return false;
        }
    }
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

// Each line of the text ends with CR LF in the file, the last one included.
std::string withCrLf(const std::string& text) {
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
    std::error_code ec;
    if (!fs::is_regular_file(p, ec))
        return false;
    auto size = fs::file_size(p, ec);
    return !ec && size > 0;
}

std::string scheduleKeyPath(int32_t code) {
    return std::string(AutoBackupKeyPath) + "\\" + std::to_string(code);
}

bool writeRows(const std::string& keyPath, const SelectionRows& rows) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (reg.keyExists(keyPath) && !reg.deleteKey(keyPath))
        return noted(reg, false);
    if (!reg.openKey(keyPath, true))
        return noted(reg, false);
    bool ok = true;
    for (const auto& row : rows)
        ok = reg.writeBool(row.Name, row.Checked) && ok;
    return noted(reg, ok);
}

void loadTicks(const std::string& keyPath, SelectionRows& identities, SelectionRows& items, bool itemsEnabled) {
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
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "./";
    return hostFolderOf(exe.string());
}

void LoadDocumentsFolder(TSettings& s, const std::string& exePath) {
    s.AppFolder = exePath.empty() ? ProgramFolder() : hostFolderOf(exePath);
    s.DocumentsFolder = plat::includeTrailingBackslash(plat::shellFolder("Personal"));
}

// ---- settings ----------------------------------------------------------------------------------

void LoadSettings(TSettings& s, int32_t windowLeft, int32_t windowTop, double now) {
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

    s.X = loadInteger(reg, "X", s.X);
    s.Y = loadInteger(reg, "Y", s.Y);

    if (auto def = reg.readString("DefaultBackDir"); def && !def->empty())
        s.BackupFolder = *def;
    else
        s.BackupFolder = loadFolder(reg, "BackupDir", s.DocumentsFolder);

    s.RestoreFolder = loadFolder(reg, "RestoreDir", s.DocumentsFolder);
    s.AutoBackup = loadBool(reg, "AutoBackup", s.AutoBackup);
    s.AutoBackupFolder = loadFolder(reg, "AutoBackupDir", s.AutoBackupFolder);
    s.BackupTime = loadDateTime(reg, "BackupTime", s.BackupTime);
    s.BackupDate = loadDateTime(reg, "BackupDate", s.BackupDate);
    s.BackupPeriod = loadInteger(reg, "BackupPeriod", s.BackupPeriod);
    s.BackupInterval = loadInteger(reg, "BackupInterval", s.BackupInterval);
}

void LoadSettings(TSettings& s, int32_t windowLeft, int32_t windowTop) {
    LoadSettings(s, windowLeft, windowTop, plat::ui().now());
}

void ApplyRestoreTreePath(TSettings& s, const std::string& restoreTreePath) {
    if (restoreTreePath.empty())
        return;
    s.RestoreFolder = plat::fileExists(restoreTreePath) ? plat::extractFilePath(restoreTreePath) : restoreTreePath;
}

bool SaveSettings(TSettings& s, const std::string& restoreTreePath) {
    plat::RegistryBatch batch;
    plat::Registry reg(plat::RegRoot::CurrentUser);
    const bool ok = openSettings(reg, true);
    if (!ok)
        return noted(reg, false);
    // The agent counts from LastBackupDate with these values: a schedule that differs from the
    // stored one (the Schedule page could not store it) moves the base with it, in this write.
    const bool scheduleChanged =
        reg.readDateTime("BackupTime") != s.BackupTime || reg.readDateTime("BackupDate") != s.BackupDate ||
        reg.readInteger("BackupPeriod") != s.BackupPeriod || reg.readInteger("BackupInterval") != s.BackupInterval;
    bool written = reg.writeInteger("X", s.X);
    written = reg.writeInteger("Y", s.Y) && written;
    written = reg.writeBool("AutoBackup", s.AutoBackup) && written;
    if (!s.BackupFolder.empty())
        written = reg.writeString("BackupDir", s.BackupFolder) && written;
    ApplyRestoreTreePath(s, restoreTreePath);
    written = reg.writeString("RestoreDir", s.RestoreFolder) && written;
    written = reg.writeString("AutoBackupDir", s.AutoBackupFolder) && written;
    written = reg.writeDateTime("BackupTime", s.BackupTime) && written;
    written = reg.writeDateTime("BackupDate", s.BackupDate) && written;
    written = reg.writeInteger("BackupPeriod", s.BackupPeriod) && written;
    written = reg.writeInteger("BackupInterval", s.BackupInterval) && written;
    if (scheduleChanged)
        written =
            reg.writeDateTime("LastBackupDate", AgentControl::ScheduleBaseDate(s.BackupDate, s.BackupTime,
                                                                               s.BackupInterval, s.BackupPeriod)) &&
            written;
    if (!noted(reg, written))
        return false;
    if (!batch.commit()) {
        g_writeError = batch.error();
        return false;
    }
    return true;
}

bool SaveSchedule(const TSettings& s, double lastBackupDate) {
    plat::RegistryBatch batch;
    plat::Registry reg(plat::RegRoot::CurrentUser);
    bool written = openSettings(reg, true) && reg.writeDateTime("BackupTime", s.BackupTime) &&
                   reg.writeDateTime("BackupDate", s.BackupDate) && reg.writeInteger("BackupPeriod", s.BackupPeriod) &&
                   reg.writeInteger("BackupInterval", s.BackupInterval) &&
                   reg.writeDateTime("LastBackupDate", lastBackupDate);
    if (!noted(reg, written))
        return false;
    if (!batch.commit()) {
        g_writeError = batch.error();
        return false;
    }
    return true;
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
    if (auto v = reg.readString("Language")) {
        s.LanguageName = *v;
    } else {
        reg.writeString("Language", s.LanguageName);
    }
    s.SplitVolumes = loadBool(reg, "MultipleVolumes", s.SplitVolumes);
    s.VolumeSizeIndex = loadInteger(reg, "Volumes", s.VolumeSizeIndex);
    s.BackupMode = loadInteger(reg, "BackupMode", s.BackupMode);
    s.OldBackupMode = loadInteger(reg, "OldBackupMode", s.OldBackupMode);
    s.BackupKeep = loadInteger(reg, "BackupKeep", s.BackupKeep);
}

bool SaveOptions(TSettings& s, const std::function<bool(TSettings&)>& readBackupModeFromControls) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    const bool ok = openSettings(reg, true);
    if (!ok)
        return noted(reg, false);
    bool written = reg.writeString("Language", s.LanguageName);
    written = reg.writeBool("MultipleVolumes", s.SplitVolumes) && written;
    written = reg.writeInteger("Volumes", s.VolumeSizeIndex) && written;
    written = reg.writeInteger("OldBackupMode", s.BackupMode) && written;
    if (!written)
        return noted(reg, false);
    if (readBackupModeFromControls && !readBackupModeFromControls(s))
        return false;
    written = reg.writeInteger("BackupMode", s.BackupMode) && written;
    written = reg.writeInteger("BackupKeep", s.BackupKeep) && written;
    return noted(reg, written);
}

std::optional<std::string> ReadDefaultBackDir() {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    const bool ok = openSettings(reg, false);
    if (!ok || !reg.valueExists("DefaultBackDir"))
        return std::nullopt;
    return reg.readString("DefaultBackDir").value_or("");
}

bool WriteDefaultBackDir(const std::string& folder) {
    return WriteString("DefaultBackDir", plat::includeTrailingBackslash(folder));
}

bool DeleteDefaultBackDir() {
    return DeleteValue("DefaultBackDir");
}

// ---- language ----------------------------------------------------------------------------------

std::string FallbackLanguageFolder() {
    std::string base;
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
        s.LanguageName = "English";
        fs::path english = fs::path(s.AppFolder + "English.lng");
        chosen = english;
        if (!usableLanguageFile(english)) {
            const std::string text = withCrLf(builtinText.empty() ? BuiltInEnglishText() : builtinText);
            if (writeTextFile(english, text)) {
                result.WroteEnglish = true;
            } else {
                // The program folder is read-only: keep the built-in text in the user's folder.
                std::string folder = FallbackLanguageFolder();
                if (!folder.empty()) {
                    fs::path fallback = fs::path(folder) / "English.lng";
                    fs::create_directories(folder, ec);
                    if (writeTextFile(fallback, text) || usableLanguageFile(fallback)) {
                        chosen = fallback;
                        result.UsedFallback = true;
                    }
                }
            }
        }
    }
    result.Path = chosen.string();
    if (!plat::directoryExists(s.RestoreFolder))
        s.RestoreFolder = s.DocumentsFolder;
    return result;
}

// ---- selections --------------------------------------------------------------------------------

void MatchSelection(SelectionRows& rows, const std::vector<std::pair<std::string, bool>>& stored, bool ignoreCase) {
    for (auto& row : rows)
        row.Checked = false;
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
        if (auto v = reg.readBool(name))
            values.emplace_back(name, *v);
    }
    return values;
}

int32_t LoadLastClientCode() {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (!reg.openKeyReadOnly(LastClientKeyPath))
        return 1;
    return reg.readInteger("Code").value_or(1);
}

void LoadLastClientTicks(SelectionRows& identities, SelectionRows& items, bool itemsEnabled) {
    loadTicks(LastClientKeyPath, identities, items, itemsEnabled);
}

bool SaveLastClientSelection(int32_t code, const SelectionRows& identities, const SelectionRows& items) {
    const std::string base = LastClientKeyPath;
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (reg.keyExists(base + "\\Identity"))
        reg.deleteKey(base + "\\Identity");
    bool ok = noted(reg, reg.openKey(base, true) && reg.writeInteger("Code", code));
    ok = writeRows(base + "\\Identity", identities) && ok;
    ok = writeRows(base + "\\Items", items) && ok;
    return ok;
}

bool EnsureLastClientDefaults() {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (reg.keyExists(LastClientKeyPath))
        return false;
    const std::string base = LastClientKeyPath;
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

bool SaveScheduleSelection(int32_t code, const SelectionRows& identities, const SelectionRows& items) {
    const std::string base = scheduleKeyPath(code);
    bool ok = writeRows(base + "\\Identity", identities);
    ok = writeRows(base + "\\Items", items) && ok;
    return ok;
}

bool EnsureScheduleSelected(int32_t code) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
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

std::vector<int32_t> ScheduledClientCodes() {
    std::vector<int32_t> codes;
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (!reg.openKeyReadOnly(AutoBackupKeyPath))
        return codes;
    for (const auto& name : reg.keyNames()) {
        if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int32_t code = static_cast<int32_t>(std::stol(name));
        if (ReadScheduleSelected(code).value_or(false))
            codes.push_back(code);
    }
    return codes;
}

std::string LastWriteError() {
    return g_writeError;
}

namespace {
int g_oneBoxDepth = 0;
std::string g_heldFailure;  // the first failure inside a OneWriteFailureBox

void showWriteFailure(const std::string& error) {
    plat::ui().messageBox("Error setting data: " + error, "Kestrune", plat::MsgButtons::Ok, plat::MsgIcon::Error);
}
}  // namespace

void ReportWriteFailure() {
    if (g_oneBoxDepth > 0) {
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
    if (--g_oneBoxDepth > 0 || g_heldFailure.empty())
        return;
    const std::string error = std::move(g_heldFailure);
    g_heldFailure.clear();
    showWriteFailure(error);
}

}  // namespace SettingsStore
