#include "engine/clients/Outlook.h"

#include <set>

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/clients/ClientSteps.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/shell_folders.h"
#include "platform/strutil.h"

namespace engine {

namespace outlook {
const char* const ProfilesNT =
    "\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles\\";
const char* const Profiles9x = "\\Software\\Microsoft\\Windows Messaging Subsystem\\Profiles\\";

void SwitchProfileForm(std::vector<std::string>& lines) {
    static const std::string nt = "windows nt\\currentversion\\";
    bool anyNt = false;
    for (const std::string& line : lines)
        if (plat::lowerAscii(line).find(nt) != std::string::npos)
            anyNt = true;
    for (std::string& line : lines) {
        const std::string lower = plat::lowerAscii(line);
        if (anyNt) {
            const size_t p = lower.find(nt);
            if (p != std::string::npos)
                line.erase(p, nt.size());
        } else if (lower.find("microsoft\\windows messaging") != std::string::npos) {
            line.insert(lower.find("windows messaging"), nt);
        }
    }
}
}  // namespace outlook

namespace {

using namespace steps;
using outlook::Profiles9x;
using outlook::ProfilesNT;

const char* const kOffice11 = "\\Software\\Microsoft\\Office\\11.0\\Outlook";
const char* const kAccounts1 = "\\Program\\Microsoft\\Office\\Outlook";
const char* const kAccounts2 = "\\Software\\Microsoft\\Office\\Outlook";
const char* const kGeneral10 = "\\Software\\Microsoft\\Office\\10.0\\Common\\General";
const char* const kGeneral11 = "\\Software\\Microsoft\\Office\\11.0\\Common\\General";
const char* const kGeneral9 = "\\Software\\Microsoft\\Office\\9.0\\Common\\General";
const char* const kRoot = "HKEY_CURRENT_USER";
const char* const kStoreValue = "001e6700";

struct Folders {
    std::string appData;
    std::string localAppData;
    std::string outlook() const { return appData + "\\Microsoft\\Outlook"; }
    std::string localOutlook() const { return localAppData + "\\Microsoft\\Outlook"; }
};

Folders readFolders() {
    return {plat::shellFolder("AppData"), plat::shellFolder("Local AppData")};
}

bool keyExists(const std::string& key) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    return reg.keyExists(key);
}

std::string noSlash(const std::string& key) {
    return plat::excludeTrailingBackslash(key);
}

// `path` is `folder` or lies below it, part by part (a folder whose name only begins with the
// folder's name is not inside it).
bool withinFolder(const std::string& path, const std::string& folder) {
    if (folder.empty())
        return false;
    const std::string f = plat::excludeTrailingBackslash(folder);
    return plat::equalsNoCase(plat::excludeTrailingBackslash(path), f) || plat::startsWithNoCase(path, f + "\\");
}

// The store path of a profile entry: a string, or the text of a binary value (up to its first
// zero byte), as the client may store it either way.
std::string readStore(const plat::Registry& s) {
    const std::optional<plat::RegValue> v = s.readValue(kStoreValue);
    if (!v)
        return {};
    if (v->type == plat::REG_SZ || v->type == plat::REG_EXPAND_SZ)
        return v->text.substr(0, v->text.find('\0'));
    if (v->type == plat::REG_DWORD)
        return {};
    const std::string bytes(v->data.begin(), v->data.end());
    return bytes.substr(0, bytes.find('\0'));
}

// Writes a store path back in the form the entry has (binary with its zero byte, else a string).
void writeStore(plat::Registry& s, const std::string& path) {
    const std::optional<plat::RegValue> v = s.readValue(kStoreValue);
    if (v && v->type != plat::REG_SZ && v->type != plat::REG_EXPAND_SZ && v->type != plat::REG_DWORD) {
        std::vector<uint8_t> bytes(path.begin(), path.end());
        bytes.push_back(0);
        s.writeBinary(kStoreValue, bytes);
    } else {
        s.writeString(kStoreValue, path);
    }
}

// The first subkey of the NT-form profiles key when it opens, else of the 9x form.
std::string profileName() {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    std::vector<std::string> names;
    if (reg.openKeyReadOnly(noSlash(ProfilesNT)))
        names = reg.keyNames();
    else if (reg.openKeyReadOnly(noSlash(Profiles9x)))
        names = reg.keyNames();
    return names.empty() ? std::string() : names.front();
}

// The profile's key: the NT form when it opens, else the 9x form.
std::string profileKey(const std::string& profile) {
    return keyExists(ProfilesNT + profile) ? ProfilesNT + profile : Profiles9x + profile;
}

// The "Signatures" folder name of an Office key; empty when the key or value is missing.
std::string signaturesName(const char* key) {
    return ReadRegString(plat::RegRoot::CurrentUser, key, "Signatures");
}

// Exports a key of the current user to a file in WorkDir and queues it at the archive root.
void exportAndQueue(const std::string& key, const std::string& fileName) {
    const std::string file = WorkFile(fileName);
    ExportKey(plat::RegRoot::CurrentUser, key, file, true);
    QueueFile(file, "", Engine().WorkDir + "\\");
}

// Queues the store files of the profile that lie outside the Local AppData folder, each under
// "Others\Dir<k>" with k the number of its folder; returns the folders in the order met.
std::vector<std::string> queueStoreFiles(ClientJob& job, const std::string& profile, const Folders& f) {
    std::vector<std::string> folders;
    plat::Registry reg(plat::RegRoot::CurrentUser);
    std::vector<std::string> subkeys;
    if (reg.openKeyReadOnly(ProfilesNT + profile))
        subkeys = reg.keyNames();
    else if (reg.openKeyReadOnly(Profiles9x + profile))
        subkeys = reg.keyNames();
    for (const std::string& sub : subkeys) {
        plat::Registry s(plat::RegRoot::CurrentUser);
        std::string store;
        if (s.openKeyReadOnly(ProfilesNT + profile + "\\" + sub) ||
            s.openKeyReadOnly(Profiles9x + profile + "\\" + sub))
            store = readStore(s);
        // Every store the profile names is saved: those in the local Outlook folder come with
        // "local", every other one here (also elsewhere below Local AppData).
        if (!store.empty() &&
            !plat::equalsNoCase(plat::excludeTrailingBackslash(plat::extractFilePath(store)), f.localOutlook())) {
            const std::string folder = plat::extractFilePath(store);
            size_t k = 0;
            while (k < folders.size() && !plat::equalsNoCase(folders[k], folder))
                ++k;
            if (k == folders.size())
                folders.push_back(folder);
            if (!plat::fileExists(store))
                Fail("The message store " + store + " does not exist.");
            QueueFile(store, "Others\\Dir" + std::to_string(k + 1), folder);
        }
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 3));
    }
    return folders;
}

// Calls `visit` with each store key of the profile, open for writing, and the store path it holds.
template <typename Visit>
void forEachStore(const std::string& profile, Visit visit) {
    for (const char* form : {ProfilesNT, Profiles9x}) {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        if (!reg.openKeyReadOnly(form + profile))
            continue;
        for (const std::string& sub : reg.keyNames()) {
            plat::Registry s(plat::RegRoot::CurrentUser);
            if (!s.openKey(form + profile + "\\" + sub, false))
                continue;
            visit(s, readStore(s));
        }
    }
}

// After the profile came back: store paths in the old AppData or Local AppData folders are
// pointed at the same file names in this machine's Outlook folders.
void relocateStores(const std::string& profile, const Folders& now, const Folders& old) {
    forEachStore(profile, [&](plat::Registry& s, const std::string& store) {
        const std::string name = plat::extractFileName(store);
        if (withinFolder(store, old.appData))
            writeStore(s, now.outlook() + "\\" + name);
        if (withinFolder(store, old.localAppData))
            writeStore(s, now.localOutlook() + "\\" + name);
    });
}

// Where a store folder of the backup lies now: the folder relocateStores points its stores at
// when it lay in the old AppData or Local AppData folder, else the folder itself.
std::string storeFolderNow(const std::string& folder, const Folders& now, const Folders& old) {
    if (withinFolder(folder, old.localAppData))
        return now.localOutlook();
    if (withinFolder(folder, old.appData))
        return now.outlook();
    return folder;
}

// The folders of the stores the current profiles name (before the backup's profile replaces them).
std::vector<std::string> currentStoreFolders() {
    std::vector<std::string> folders;
    for (const char* form : {ProfilesNT, Profiles9x}) {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        if (!reg.openKeyReadOnly(noSlash(form)))
            continue;
        for (const std::string& profile : reg.keyNames()) {
            plat::Registry p(plat::RegRoot::CurrentUser);
            if (!p.openKeyReadOnly(form + profile))
                continue;
            for (const std::string& sub : p.keyNames()) {
                plat::Registry s(plat::RegRoot::CurrentUser);
                const std::string store = s.openKeyReadOnly(form + profile + "\\" + sub) ? readStore(s) : std::string();
                if (!store.empty())
                    folders.push_back(plat::extractFilePath(store));
            }
        }
    }
    return folders;
}

// Points the profile's stores that lie in `from` at the same names in `to`.
void pointStores(const std::string& profile, const std::string& from, const std::string& to) {
    forEachStore(profile, [&](plat::Registry& s, const std::string& store) {
        if (plat::equalsNoCase(plat::extractFilePath(store), plat::includeTrailingBackslash(from)))
            writeStore(s, plat::includeTrailingBackslash(to) + plat::extractFileName(store));
    });
}

// The profiles a profile export holds (the key below either form's Profiles key of each section),
// in both forms, each with its subkeys.
std::vector<AllowedKey> profileKeys(const std::vector<std::string>& lines) {
    std::vector<AllowedKey> keys;
    std::set<std::string> seen;
    for (const std::string& line : lines) {
        if (line.size() < 2 || line[0] != '[' || line.back() != ']')
            continue;
        const std::string key = line.substr(1, line.size() - 2);
        for (const char* form : {ProfilesNT, Profiles9x}) {
            const std::string prefix = kRoot + std::string(form);
            if (!plat::startsWithNoCase(key, prefix))
                continue;
            const std::string name = plat::split(key.substr(prefix.size()), '\\').front();
            if (name.empty() || !seen.insert(plat::upperAscii(name)).second)
                continue;
            for (const char* f : {ProfilesNT, Profiles9x})
                keys.push_back({kRoot, std::string(f).substr(1) + name, true});
        }
    }
    return keys;
}

// The key of every profile the registry holds, in both forms.
std::vector<std::string> profileKeysNow() {
    std::vector<std::string> keys;
    for (const char* form : {ProfilesNT, Profiles9x}) {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        if (!reg.openKeyReadOnly(noSlash(form)))
            continue;
        for (const std::string& profile : reg.keyNames())
            keys.push_back(form + profile);
    }
    return keys;
}

std::vector<AllowedKey> regKeys(const std::string& fileName) {
    if (fileName == "setting.reg")
        return {{kRoot, noSlash(ProfilesNT).substr(1), true}, {kRoot, noSlash(Profiles9x).substr(1), true}};
    if (fileName == "setting2.reg")
        return {{kRoot, std::string(kOffice11).substr(1), true}};
    if (fileName == "accounts1.reg")
        return {{kRoot, std::string(kAccounts1).substr(1), true}};
    if (fileName == "accounts2.reg")
        return {{kRoot, std::string(kAccounts2).substr(1), true}};
    return {};
}

// Points every store path of the profile `key` (in either form the client keeps it) whose folder
// lies outside the restore's scope at the same file name in `local`: a store path from a backup
// never opens the scope of a later restore (currentStoreFolders).
void keepStoresInScope(const std::string& key, const std::string& local) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (!reg.openKeyReadOnly(key))
        return;
    for (const std::string& sub : reg.keyNames()) {
        plat::Registry s(plat::RegRoot::CurrentUser);
        if (!s.openKey(key + "\\" + sub, false))
            continue;
        const std::string store = readStore(s);
        const std::string name = plat::extractFileName(store);
        // A store of a program file's kind is never kept: Outlook would make that file.
        if (store.empty() || (FolderContained(plat::extractFilePath(store)) && !IsProgramFileName(name)))
            continue;
        if (IsSafeComponent(name) && !IsProgramFileName(name))
            writeStore(s, local + "\\" + name);
        else if (!s.deleteValue(kStoreValue))
            Fail("Cannot write the registry key " + key);
    }
}

// The [Directory] lines of others.ini as key and value (text before and after the first "=").
std::vector<std::pair<std::string, std::string>> othersLines() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& line : plat::IniFile::fromWindowsPath(WorkFile(OthersFile)).sectionLines("Directory")) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            out.emplace_back(plat::trim(line), "");
        else
            out.emplace_back(plat::trim(line.substr(0, eq)), plat::IniValueAsRead(line.substr(eq + 1)));
    }
    return out;
}

}  // namespace

void ListOutlookContents(std::vector<std::string>& identities, std::vector<std::string>& items) {
    AddOutlookItems(items);
    identities.push_back(outlook::DefaultUser);
}

bool BackupOutlook(ClientJob& job) {
    EngineState& e = Engine();
    const std::string& w = e.WorkDir;
    BeginBackupRoutine(job);
    const Folders f = readFolders();
    job.ClientFolder = f.appData;

    if (job.identityTicked(0)) {
        if (f.appData.empty() || f.localAppData.empty()) {
            Fail("The AppData folders of the user are not set; the Outlook folders cannot be found.");
        } else {
            QueueClientFolder(f.outlook(), "app", f.outlook() + "\\", true);
            QueueClientFolder(f.localOutlook(), "local", f.localOutlook() + "\\", true);
        }
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 1));

        const std::string profile = profileName();
        std::vector<std::string> storeFolders;
        if (profile.empty()) {
            Fail("Outlook has no mail profile.");
        } else {
            exportAndQueue(profileKey(profile), "setting.reg");
            CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 2));
        }
        for (const auto& [key, file] : {std::pair{kOffice11, "setting2.reg"}, std::pair{kAccounts1, "accounts1.reg"},
                                        std::pair{kAccounts2, "accounts2.reg"}}) {
            exportAndQueue(key, file);
            CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 2));
        }
        if (!profile.empty() && !f.localAppData.empty())
            storeFolders = queueStoreFiles(job, profile, f);
        // Written also when no store lies elsewhere: a restore then reads an empty section.
        IniPairs dirs;
        for (size_t k = 0; k < storeFolders.size(); ++k)
            dirs.emplace_back("Dir" + std::to_string(k + 1), storeFolders[k]);
        if (!WriteControlFile(WorkFile(OthersFile), {{"Directory", dirs}}))
            Fail("Cannot write " + WorkFile(OthersFile));
        QueueFile(WorkFile(OthersFile), "", w + "\\");
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 4));
    }

    // Signatures, whatever the tick. An empty folder name would take all of AppData\Microsoft.
    if (!f.appData.empty()) {
        const std::string name = keyExists(kGeneral10) ? signaturesName(kGeneral10) : signaturesName(kGeneral11);
        std::string folder = f.appData + "\\Microsoft\\" + name;
        if (name.empty() || !plat::directoryExists(folder)) {
            const std::string name9 = signaturesName(kGeneral9);
            folder = name9.empty() ? std::string() : f.appData + "\\Microsoft\\" + name9;
        }
        if (!folder.empty())
            QueueClientFolder(folder, item::Signatures, folder, false);
    }
    CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 5));

    // Every row, ticked or not, and the AppData folders of this machine.
    IniPairs ids, items;
    for (int i = 0; i < job.IdentityCount; ++i)
        ids.emplace_back("Item" + std::to_string(i + 1), job.Identities[i].Name);
    for (int k = 0; k < job.ItemCount; ++k)
        items.emplace_back("Item" + std::to_string(k + 1), job.Items[k].Name);
    if (!WriteControlFile(WorkFile(InfoBakFile), {{"Backup", {{"EmailClient", ClientTag(ClientOutlook)}}},
                                                  {"Identities", ids},
                                                  {"Items", items},
                                                  {"Directory", {{"Dir1", f.appData}, {"Dir2", f.localAppData}}}}))
        Fail("Cannot write " + WorkFile(InfoBakFile));
    QueueFile(WorkFile(InfoBakFile), "", w + "\\");
    return BuildBackupArchive(job);
}

bool RestoreOutlook(ClientJob& job) {
    EngineState& e = Engine();
    const Folders now = readFolders();
    job.ClientFolder = now.appData;
    if (now.appData.empty() || now.localAppData.empty() || !IsSafeFolder(now.appData + "\\") ||
        !IsSafeFolder(now.localAppData + "\\")) {
        Fail("The AppData folders of the user are not set; the Outlook folders cannot be found.");
        return e.OperationFailed;
    }
    // The first signatures folder follows the same Office version the backup reads first.
    const std::string sig1 = keyExists(kGeneral10) ? signaturesName(kGeneral10) : signaturesName(kGeneral11);
    const std::string sig9 = signaturesName(kGeneral9);
    std::vector<std::string> sigTargets;
    for (const std::string& name : {sig1, sig9})
        if (!name.empty() && IsSafeFolder(now.appData + "\\Microsoft\\" + name + "\\"))
            sigTargets.push_back(now.appData + "\\Microsoft\\" + name + "\\");

    for (const std::string& folder : currentStoreFolders())
        AllowCurrentFolder(folder);

    if (!StartRestore(job, ClientOutlook, "Outlook", {OthersFile}))
        return e.OperationFailed;
    const plat::IniFile info = plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile));
    const Folders old{info.readString("Directory", "Dir1", ""), info.readString("Directory", "Dir2", "")};

    if (job.identityTicked(0)) {
        // Every .reg file is read from the backup and checked whole before anything is changed.
        const std::vector<std::string> regFiles = {"accounts1.reg", "accounts2.reg", "setting2.reg", "setting.reg"};
        ExtractToWork(job, regFiles);
        for (const std::string& name : regFiles)
            if (plat::fileExists(WorkFile(name)) && !RegFileStaysWithin(WorkFile(name), regKeys(name))) {
                Fail("The registry file " + name +
                     " of the backup is damaged or holds keys outside its settings; nothing was restored.");
                return e.OperationFailed;
            }
        // The stores and signatures come back first; the profile's settings are imported only
        // when they all did, as one step a stop never splits.
        std::vector<std::pair<std::string, std::string>> moved;  // store folders put elsewhere: from, to
        // A store path of the restored profiles that still leads outside this setup once the
        // stores are placed (or the restore stops) is pointed into the local Outlook folder,
        // where such a store goes: it never opens the scope of a later restore.
        AfterImports rejudge;
        RestorePart(
            "the Outlook profile with its message stores",
            [&] {
                // Each item once, into this machine's folders: the old machine's tree is not rebuilt.
                ExtractPrefix(job, "local", now.localOutlook() + "\\");
                ExtractPrefix(job, "app", now.outlook() + "\\");
                for (const auto& [key, value] : othersLines()) {
                    if (key.empty())
                        continue;
                    // A store in the old Outlook folder came back with "app" already.
                    if (!old.appData.empty() &&
                        plat::equalsNoCase(plat::excludeTrailingBackslash(value), old.outlook()))
                        continue;
                    // A folder outside this setup gives way to this machine's Outlook folder, and
                    // the profile's stores there follow.
                    const std::string named = storeFolderNow(value, now, old);
                    const std::string target =
                        RestoreFolder(named, now.localOutlook(), "the message store in " + value);
                    if (target.empty())
                        continue;
                    if (target != named)
                        moved.emplace_back(named, target);
                    ExtractPrefix(job, "Others\\" + key, plat::includeTrailingBackslash(target));
                }
                for (const std::string& target : sigTargets)
                    ExtractPrefix(job, item::Signatures, target);
            },
            [&] {
                for (const char* name : {"accounts1.reg", "accounts2.reg", "setting2.reg"})
                    ImportReg(WorkFile(name), regKeys(name));
                const std::string setting = WorkFile("setting.reg");
                if (!plat::fileExists(setting))
                    return;
                // The backed-up profiles replace those of their names, in both forms; other
                // profiles stay. The file's lines are read for each use and not held while it is
                // imported.
                const std::vector<AllowedKey> replaced = profileKeys(ReadTextLines(setting));
                // Every profile the registry holds once imported is judged, not those the file's
                // text seems to name: however a key was spelt, what was written is what is judged.
                rejudge.add([local = now.localOutlook()] {
                    for (const std::string& key : profileKeysNow()) {
                        keepStoresInScope(key, local);
                        KeepImportedPathsInScope(plat::RegRoot::CurrentUser, key, 1, [&](const std::string& v) {
                            return local + "\\" + plat::extractFileName(v);
                        });
                    }
                });
                ReplaceKeys(setting, replaced, regKeys("setting.reg"));
                bool written = false;
                {
                    std::vector<std::string> lines = ReadTextLines(setting);
                    outlook::SwitchProfileForm(lines);
                    written = WriteTextLines(setting, lines);
                }
                if (written)
                    ReplaceKeys(setting, replaced, regKeys("setting.reg"));
                else
                    Fail("Cannot write " + setting);
                const std::string profile = profileName();
                relocateStores(profile, now, old);
                if (!profile.empty())
                    for (const auto& [from, to] : moved)
                        pointStores(profile, from, to);
            });
    }

    plat::deleteFile(now.outlook() + "\\outlook.FAV");
    return e.OperationFailed;
}

bool RestoreOutlookToPath(ClientJob& job) {
    EngineState& e = Engine();
    const std::string& t = job.TargetFolder;
    if (!StartRestore(job, ClientOutlook, "Outlook", {OthersFile}))
        return e.OperationFailed;
    if (!job.identityTicked(0))
        return e.OperationFailed;

    for (const char* name : {"setting.reg", "accounts1.reg", "accounts2.reg"})
        ExtractEntries(job, {name}, t);
    ExtractPrefix(job, "local", t + "local\\");
    ExtractPrefix(job, "app", t + "app\\");
    ExtractPrefix(job, item::Signatures, t + item::Signatures + "\\");
    for (const auto& [key, value] : othersLines()) {
        if (key.empty())
            continue;
        if (!IsSafeComponent(key)) {
            Fail("The backup file names a store folder that cannot be restored: " + key);
            continue;
        }
        ExtractPrefix(job, "Others\\" + key, t + "Others\\" + key + "\\");
    }
    return e.OperationFailed;
}

}  // namespace engine
