#include "engine/clients/OutlookExpress.h"

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/EngineUi.h"
#include "engine/clients/ClientSteps.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/shell_folders.h"
#include "platform/strutil.h"

namespace engine {

namespace {

const char* const kStationeryKey = "\\SOFTWARE\\Microsoft\\Shared Tools\\Stationery";
const char* const kWabKey = "\\Software\\Microsoft\\WAB";
const char* const kWabFileKey = "\\Software\\Microsoft\\WAB\\WAB4\\Wab File Name";
const char* const kAccountsKey = "\\Software\\Microsoft\\Internet Account Manager\\Accounts";
const char* const kRoot = "HKEY_CURRENT_USER";
// Without the user's AppData folder nothing of the client can be found: said as it is, with the
// client's own error code.
const char* const kEmptyAppDataError =
    "The registry names no application-data folder (Shell Folders, AppData) for the user: Outlook Express's "
    "folders cannot be found. Error code: 3120";

}  // namespace

namespace oe {

namespace {

// The text before the n-th backslash (n >= 1); the whole text when it has fewer.
std::string beforeBackslash(const std::string& s, int n) {
    size_t pos = std::string::npos;
    for (int i = 0; i < n; ++i) {
        pos = s.find('\\', pos == std::string::npos ? 0 : pos + 1);
        if (pos == std::string::npos)
            return s;
    }
    return s.substr(0, pos);
}

}  // namespace

Folders ReadFolders() {
    Folders f;
    f.appData = plat::shellFolder("AppData");
    // Without AppData there is no profile: the derived folders stay empty, never a drive root.
    if (!f.appData.empty()) {
        f.userProfile = beforeBackslash(f.appData, 3);
        f.systemDrive = beforeBackslash(f.appData, 1);
    }
    f.programFiles = steps::ReadRegString(plat::RegRoot::LocalMachine, "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                                          "ProgramFilesDir");
    if (f.programFiles.empty() && !f.systemDrive.empty())
        f.programFiles = f.systemDrive + "\\Program Files";
    f.programFilesX86 = plat::programFilesFolder(plat::ProgramView::ThirtyTwoBit);
    f.systemRoot = plat::windowsDir();
    return f;
}

std::string ExpandPlaceholder(const std::string& value, const Folders& folders, plat::ProgramView view) {
    const std::pair<const char*, const std::string*> placeholders[] = {
        {"%userprofile%", &folders.userProfile},
        {"%systemdrive%", &folders.systemDrive},
        {"%programfiles%", view == plat::ProgramView::ThirtyTwoBit ? &folders.programFilesX86 : &folders.programFiles},
        {"%systemroot%", &folders.systemRoot},
    };
    for (const auto& [name, folder] : placeholders) {
        const std::string_view p(name);
        if (plat::startsWithNoCase(value, p))
            return *folder + value.substr(p.size());
    }
    return value;
}

std::string ExpandStationeryFolder(const std::string& value, const Folders& folders, plat::ProgramView view) {
    return plat::expandEnvironmentStrings(ExpandPlaceholder(value, folders, view), view);
}

}  // namespace oe

namespace {

using namespace steps;
using oe::Folders;

const char* const kIdentities = "\\identities";

std::string o5(const std::string& g) {
    return std::string(kIdentities) + "\\" + g + "\\Software\\Microsoft\\Outlook Express\\5.0";
}

std::string identityKey(const std::string& g) {
    return std::string(kIdentities) + "\\" + g;
}

std::string stripKey(const std::string& key) {
    return key.size() > 1 && key[0] == '\\' ? key.substr(1) : key;
}

// The entries folder\name of a backup; a name alone at the archive root.
std::vector<std::string> entriesIn(const std::string& folder, const std::vector<std::string>& names) {
    std::vector<std::string> entries;
    for (const std::string& name : names)
        entries.push_back(folder.empty() ? name : folder + "\\" + name);
    return entries;
}

const std::vector<std::string> kIdentityFiles = {"identity.reg", "identity2.reg", "settings.reg", "settings2.reg"};

// The keys each exported file covered.
std::vector<AllowedKey> identityFileKeys(const std::string& file, const std::string& g) {
    const std::string ident = stripKey(identityKey(g));
    const std::string o = stripKey(o5(g));
    if (file == "identity.reg")
        return {{kRoot, ident, false}};
    if (file == "identity2.reg")
        return {{kRoot, o, false}};
    if (file == "settings.reg")
        return {{kRoot, o + "\\Mail", false}};
    if (file == "settings2.reg")
        return {{kRoot, o + "\\Columns", false}};
    if (file == "accounts.reg")
        return {{kRoot, ident + kAccountsKey, true}};
    if (file == "accounts2.reg")
        return {{kRoot, stripKey(kAccountsKey), true}};
    if (file == "signatures.reg")
        return {{kRoot, o + "\\Signatures", true}};
    if (file == "rules.reg")
        return {{kRoot, o + "\\Rules", true}};
    if (file == "blockedsender.reg")
        return {{kRoot, o + "\\Block Senders", true}};
    if (file == "address.reg")
        return {{kRoot, stripKey(kWabKey), true}};
    return {};
}

// Imports the files found in `dir` (ending with '\'); with `replace`, the keys of the identity
// each one covered are cleared first, in one step with its import (keys outside the identity are
// merged into, as ever).
void importFiles(ClientJob& job, const std::vector<std::string>& files, const std::string& g, const std::string& dir,
                 bool replace = false) {
    for (const std::string& f : files) {
        if (!plat::fileExists(dir + f))
            continue;
        if (replace && f != "accounts2.reg" && f != "address.reg")
            job.take(ReplaceKeys(job.Report, dir + f, identityFileKeys(f, g), identityFileKeys(f, g)));
        else
            job.take(ImportReg(job.Report, dir + f, identityFileKeys(f, g)));
    }
}

// The .reg files a restore of one identity imports for the ticked items, in import order.
std::vector<std::string> identityRegFiles(const ClientJob& job) {
    std::vector<std::string> files = kIdentityFiles;
    if (job.itemTicked(0))
        files.insert(files.end(), {"accounts.reg", "accounts2.reg"});
    if (job.itemTicked(3))
        files.insert(files.end(), {"rules.reg", "blockedsender.reg"});
    if (job.itemTicked(2))
        files.push_back("signatures.reg");
    return files;
}

struct IdentityEntry {
    std::string key;
    std::string userName;
};

std::vector<IdentityEntry> LoadIdentityList() {
    std::vector<IdentityEntry> table;
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (!reg.openKeyReadOnly(kIdentities))
        return table;
    for (const std::string& k : reg.keyNames()) {
        plat::Registry sub(plat::RegRoot::CurrentUser);
        std::string name;
        if (sub.openKeyReadOnly(identityKey(k)))
            name = sub.readString("Username").value_or("");
        table.push_back({k, name});
    }
    return table;
}

// Deletes the identities of `name` kept under another key than `g`: the restored one takes their
// place. The identity under `g` itself keeps what the backup does not replace.
void DeleteOtherIdentitiesNamed(const std::vector<IdentityEntry>& table, const std::string& name,
                                const std::string& g) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    for (const IdentityEntry& e : table)
        if (e.userName == name && !plat::equalsNoCase(e.key, g))
            reg.deleteKey(identityKey(e.key));
}

}  // namespace

void ListOutlookExpressContents(std::vector<std::string>& identities, std::vector<std::string>& items) {
    AddOutlookExpressItems(items);
    for (const IdentityEntry& e : LoadIdentityList())
        identities.push_back(e.userName);
}

Outcome BackupOutlookExpress(ClientJob& job) {
    EngineState& e = Engine();
    const std::string& w = e.WorkDir;
    BeginBackupRoutine(job);

    const Folders folders = oe::ReadFolders();
    job.ClientFolder = folders.appData;
    if (job.ClientFolder.empty())
        job.fail(kEmptyAppDataError);  // the cause of what fails below
    // A 32-bit install keeps the setting in the 32-bit view, where it names that program's folders.
    const plat::InstallerSetting stationerySetting =
        ReadRegSetting(plat::RegRoot::LocalMachine, kStationeryKey, "Stationery Folder");
    const std::string& stationeryRaw = stationerySetting.text;

    std::vector<std::string> rowKeys, rowStores, savedNames;
    // The registry does not change while a backup reads it: the list is read once.
    const std::vector<IdentityEntry> identities = LoadIdentityList();
    for (int i = 0; i < job.IdentityCount; ++i) {
        PollStop();
        if (!job.identityTicked(i))
            continue;
        const std::string& n = job.Identities[i].Name;
        std::string g, storeRoot;
        int matches = 0;
        for (const IdentityEntry& id : identities) {
            if (id.userName != n)
                continue;
            if (++matches == 1)
                g = id.key;
        }
        // Entries and restore go by the name: a second identity of that name cannot be told apart.
        if (matches > 1)
            job.fail("More than one identity is named " + n +
                     "; only the first was saved. Rename the others to save them.");
        // A second row of the same name would store the same files again; a name that differs
        // only in case would meet the first one's entries, which the archive matches without
        // regard to case.
        for (const std::string& saved : savedNames) {
            if (!plat::equalsNoCase(StoredFolderName(saved), StoredFolderName(n)))
                continue;
            if (saved != n)
                job.fail("The identities " + saved + " and " + n + " cannot be told apart in a backup; only " + saved +
                         " was saved.");
            g.clear();
        }
        if (!g.empty()) {
            savedNames.push_back(n);
            storeRoot = ReadRegString(plat::RegRoot::CurrentUser, o5(g), "Store Root");
            if (!storeRoot.empty() && storeRoot.back() == '\\')
                storeRoot.pop_back();
            const std::string s = oe::ExpandPlaceholder(storeRoot, folders);
            const std::string dir = w + "\\" + StoredFolderName(n);
            if (!plat::directoryExists(dir))
                plat::forceDirectories(dir);
            const std::string base = w + "\\";
            auto exportAndQueue = [&](const std::string& key, const std::string& file, bool subkeys) {
                const std::string path = dir + "\\" + file;
                job.take(ExportKey(plat::RegRoot::CurrentUser, key, path, subkeys));
                QueueFile(path, "", base);
            };
            exportAndQueue(identityKey(g), "identity.reg", false);
            exportAndQueue(o5(g), "identity2.reg", false);
            exportAndQueue(o5(g) + "\\Mail", "settings.reg", false);
            exportAndQueue(o5(g) + "\\Columns", "settings2.reg", false);
            if (job.itemTicked(0)) {
                exportAndQueue(identityKey(g) + kAccountsKey, "accounts.reg", true);
                exportAndQueue(kAccountsKey, "accounts2.reg", true);
                CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 0));
            }
            if (job.itemTicked(1)) {
                if (s.empty())
                    job.fail("The identity " + n + " has no message store folder.");
                else
                    QueueExistingFolder(s, g, s + "\\", true);
                CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 1));
            }
            if (job.itemTicked(2)) {
                exportAndQueue(o5(g) + "\\Signatures", "signatures.reg", true);
                CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 2));
            }
            if (job.itemTicked(3)) {
                exportAndQueue(o5(g) + "\\Rules", "rules.reg", true);
                exportAndQueue(o5(g) + "\\Block Senders", "blockedsender.reg", true);
                CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 3));
            }
        }
        rowKeys.push_back(g);
        rowStores.push_back(storeRoot);
    }

    if (job.itemTicked(4)) {
        const std::string file = WorkFile("address.reg");
        job.take(ExportKey(plat::RegRoot::CurrentUser, kWabKey, file, true));
        QueueFile(file, "", w + "\\");
        const std::string wab = ReadRegString(plat::RegRoot::CurrentUser, kWabFileKey, "");
        const std::string a = plat::extractFilePath(wab);
        // No address-book file: nothing to take (never a search from a drive root).
        if (!a.empty())
            QueueExistingFolder(a, item::AddressBook, a, true);
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 4));
    }
    std::string stationery = stationeryRaw;
    if (job.itemTicked(5)) {
        stationery = oe::ExpandStationeryFolder(stationeryRaw, folders, stationerySetting.view);
        if (IsSafeFolder(plat::includeTrailingBackslash(stationery)))
            QueueExistingFolder(stationery, item::Stationery, stationery, true);
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 5));
    }

    bool written = WriteInfoBak(ClientTag(ClientOutlookExpress), job, NumberedItems(rowKeys));
    written = WriteControlFile(WorkFile(OthersFile), {{"Directory", NumberedItems(rowStores)}}) && written;
    written = WriteControlFile(WorkFile(StationeryFile), {{"Directory", {{"Stationery", stationery}}}}) && written;
    for (const char* f : {InfoBakFile, OthersFile, StationeryFile})
        QueueFile(WorkFile(f), "", w);
    if (!written)
        job.fail("Cannot write the control files in " + w);
    BuildBackupArchive(job);
    return job.outcome();
}

namespace {

// What this setup holds now, read before anything of the backup is imported: the folders an item
// from the backup may fall back to, and the folders the current setup names (which open the
// restore's scope).
struct CurrentSetup {
    Folders folders;
    std::vector<IdentityEntry> identities;
    std::vector<std::string> storeFolders;  // the store folder of each of `identities`, expanded
    std::string wabFile;                    // the address book file the setting names

    // The store folder the identity of that user name has now; empty when there is none.
    std::string storeFolderOf(const std::string& userName) const {
        for (size_t k = 0; k < identities.size(); ++k)
            if (identities[k].userName == userName && !storeFolders[k].empty())
                return storeFolders[k];
        return {};
    }
};

CurrentSetup readCurrentSetup(const Folders& folders) {
    CurrentSetup now;
    now.folders = folders;
    now.identities = LoadIdentityList();
    for (const IdentityEntry& id : now.identities)
        now.storeFolders.push_back(oe::ExpandPlaceholder(
            plat::excludeTrailingBackslash(ReadRegString(plat::RegRoot::CurrentUser, o5(id.key), "Store Root")),
            folders));
    now.wabFile = ReadRegString(plat::RegRoot::CurrentUser, kWabFileKey, "");
    if (!now.wabFile.empty())
        AllowCurrentFolder(plat::extractFilePath(now.wabFile));
    return now;
}

// What one ticked identity of the backup brings back.
struct IdentityPlan {
    std::string key;                    // its key below "identities" (a GUID), as the backup names it
    std::string name;                   // its user name
    std::string storeFolder;            // where its messages go
    std::string settingsFolder;         // the work folder its .reg files were read into (with '\')
    std::vector<std::string> regFiles;  // those files, in import order
};

// Plans each ticked identity: the folder its messages go to (the backup's inside this setup, else
// the one the identity of that name has now, else the client's default) and its .reg files, read
// from the backup into the work folder. An identity that cannot come back fails the job with a
// text and is left out.
std::vector<IdentityPlan> planIdentities(ClientJob& job, const CurrentSetup& now) {
    const LineValues dirs = SectionLineValues(WorkFile(InfoBakFile), "Directory");
    const LineValues names = SectionLineValues(WorkFile(InfoBakFile), "Identities");
    const LineValues stores = SectionLineValues(WorkFile(OthersFile), "Directory");
    std::vector<IdentityPlan> plans;
    for (int i = 0; i < job.IdentityCount; ++i) {
        if (!job.identityTicked(i))
            continue;
        const std::string key = LineAt(dirs, i);
        const std::string name = LineAt(names, i);
        if (key.empty())
            continue;  // the identity was not found at backup time: nothing to restore
        if (!IsSafeComponent(key)) {
            job.fail("The backup file names an identity that cannot be restored: " + name);
            continue;
        }
        const std::string current = now.storeFolderOf(name);
        if (!current.empty())
            AllowCurrentFolder(current);
        std::string storeFolder;
        if (!job.take(RestoreFolder(oe::ExpandPlaceholder(LineAt(stores, i), now.folders),
                                    current.empty() ? now.folders.userProfile + "\\OExpress\\" + key : current,
                                    "the messages of the identity " + name, storeFolder)))
            continue;

        // Every .reg file of the identity is read from the backup before anything is replaced.
        const std::string stored = StoredFolderName(name);
        const std::string settingsFolder = Engine().WorkDir + "\\" + stored + "\\";
        const std::vector<std::string> files = identityRegFiles(job);
        // Settings the unchanged archive does not hold are not looked for in WorkDir.
        const bool held = ArchiveMayHold(job.ArchivePath, entriesIn(stored, {"identity.reg"}).front());
        if (held) {
            for (const std::string& f : files)
                plat::deleteFile(settingsFolder + f);
            ExtractEntries(job, entriesIn(stored, files), settingsFolder);
        } else {
            EndJobIfStopped();
        }
        if (!held || !plat::fileExists(settingsFolder + "identity.reg")) {
            job.fail("The settings of the identity " + name + " could not be read from the backup.");
            continue;
        }
        plans.push_back({key, name, storeFolder, settingsFolder, files});
    }
    return plans;
}

// Whether every .reg file the restore will import reads whole within the keys its export
// covered; fails the job naming the first that does not. Checked before any key is deleted: one
// that would not import fully leaves the registry as it was.
bool settingsImportWhole(ClientJob& job, const std::vector<IdentityPlan>& plans) {
    for (const IdentityPlan& p : plans)
        for (const std::string& f : p.regFiles)
            if (plat::fileExists(p.settingsFolder + f) &&
                !RegFileStaysWithin(p.settingsFolder + f, identityFileKeys(f, p.key))) {
                job.fail("The registry file " + f + " of the identity " + p.name +
                         " in the backup is damaged or holds keys outside its settings; nothing was restored.");
                return false;
            }
    if (job.itemTicked(4) && plat::fileExists(WorkFile("address.reg")) &&
        !RegFileStaysWithin(WorkFile("address.reg"), identityFileKeys("address.reg", ""))) {
        job.fail(
            "The registry file address.reg of the backup is damaged or holds keys outside its settings; nothing was "
            "restored.");
        return false;
    }
    return true;
}

// Makes the message folders, only now, so that a restore whose checks failed leaves none behind;
// an identity whose folder cannot be made (or moved to another drive outside this setup) fails
// the job with a text and is left out.
std::vector<IdentityPlan> makeStoreFolders(ClientJob& job, std::vector<IdentityPlan> plans) {
    std::vector<IdentityPlan> ready;
    for (IdentityPlan& p : plans) {
        MakeFolderOrRelocate(p.storeFolder, p.storeFolder);
        if (!FolderContained(p.storeFolder)) {
            job.fail("The message folder of the identity " + p.name + " cannot be made: " + p.storeFolder);
            continue;
        }
        ready.push_back(std::move(p));
    }
    return ready;
}

// Brings one identity back whole or not at all: its messages first, then, when they all came
// back, its settings, which replace those of every identity of its name. It ends with the store
// folder it was given, also when a stop comes between its imports: a store root from the backup
// never becomes the current one that opens a later restore.
void restoreIdentity(ClientJob& job, const IdentityPlan& p, const CurrentSetup& now, AfterImports& rejudge) {
    RestorePart(
        "the identity " + p.name,
        [&] {
            if (job.itemTicked(1))
                ExtractPrefix(job, p.key, p.storeFolder + "\\");
        },
        [&] {
            DeleteOtherIdentitiesNamed(now.identities, p.name, p.key);
            auto storeRoot = [key = p.key, folder = p.storeFolder]() -> StepResult {
                plat::Registry reg(plat::RegRoot::CurrentUser);
                if (reg.openKey(o5(key), false) && reg.readString("Store Root").value_or("") != folder &&
                    !reg.writeString("Store Root", folder))
                    return StepResult::Failed("Cannot write the registry key " + o5(key));
                return {};
            };
            rejudge.add(storeRoot);
            importFiles(job, kIdentityFiles, p.key, p.settingsFolder, true);
            job.take(storeRoot());
            if (job.itemTicked(0))
                importFiles(job, {"accounts.reg", "accounts2.reg"}, p.key, p.settingsFolder, true);
            if (job.itemTicked(3))
                importFiles(job, {"rules.reg", "blockedsender.reg"}, p.key, p.settingsFolder, true);
            if (job.itemTicked(2))
                importFiles(job, {"signatures.reg"}, p.key, p.settingsFolder, true);
        });
    // Its settings files served it alone: the work folder stays small however many there are.
    plat::removeTree(plat::excludeTrailingBackslash(p.settingsFolder));
}

// Imports the address book's settings and brings its files back where the setting now says,
// when that lies inside this setup; else where the current setting, or the client's default,
// keeps the address book, which the setting then names.
void restoreAddressBook(ClientJob& job, const CurrentSetup& now, AfterImports& rejudge) {
    // A file the backup names outside this setup, with no folder of its own to go to, never
    // stays the setting: the current one comes back (none: the value goes).
    rejudge.add([wabBefore = now.wabFile] {
        return KeepImportedPathsInScope(plat::RegRoot::CurrentUser, kWabFileKey, 1,
                                        [&](const std::string&) { return wabBefore; });
    });
    importFiles(job, {"address.reg"}, "", Engine().WorkDir + "\\");
    const std::string wab = ReadRegString(plat::RegRoot::CurrentUser, kWabFileKey, "");
    const std::string named = plat::extractFilePath(wab);
    if (named.empty())
        return;
    const std::string fallback =
        !now.wabFile.empty() ? plat::extractFilePath(now.wabFile) : now.folders.appData + "\\Microsoft\\Address Book\\";
    std::string a;
    if (!job.take(RestoreFolder(named, fallback, "the address book", a)))
        return;
    if (a != named) {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        if (!reg.openKey(kWabFileKey, false) || !reg.writeString("", a + plat::extractFileName(wab)))
            job.fail("Cannot write the registry key " + std::string(kWabFileKey));
    }
    ExtractPrefix(job, item::AddressBook, a);
}

// Brings the stationery back into the folder the client's setting names; without a setting, into
// the backup's folder when it lies inside this setup, else the client's default, which the
// setting then names.
void restoreStationery(ClientJob& job, const Folders& folders) {
    // The setting lives where the installer put it: a 32-bit install keeps it in the 32-bit view.
    const auto where = plat::findInstallerKey(plat::RegRoot::LocalMachine, kStationeryKey);
    const plat::ProgramView view = where ? plat::programViewOf(*where) : plat::ProgramView::Native;
    plat::Registry reg(plat::RegRoot::LocalMachine);
    reg.openKey(where ? where->path : std::string(kStationeryKey), true);
    std::string f;
    bool writeFolder = false;
    const std::string current = reg.readString("Stationery Folder").value_or("");
    if (!current.empty()) {
        // The client's own setting stays as it is; only the files go there.
        f = oe::ExpandStationeryFolder(current, folders, view);
        if (IsSafeFolder(plat::includeTrailingBackslash(f)))
            AllowCurrentFolder(f);
        if (!FolderContained(f)) {
            job.fail("The stationery folder " + current + " cannot be used; the stationery was not restored.");
            f.clear();
        }
    } else if (reg.valueExists("Stationery Folder")) {
        writeFolder = true;
    } else {
        f = plat::IniFile::fromWindowsPath(WorkFile(StationeryFile)).readString("Directory", "Stationery", "");
        f = oe::ExpandStationeryFolder(f, folders, view);
        if (!FolderContained(f))
            f.clear();
        else
            MakeFolderOrRelocate(f, f);
        writeFolder = true;
    }
    if (writeFolder && !FolderContained(f)) {
        f = folders.userProfile + "\\OExpress\\Stationery";
        MakeFolderOrRelocate(f, f);
        if (!FolderContained(f)) {
            job.fail("The stationery folder cannot be made: " + f);
            f.clear();
            writeFolder = false;
        }
    }
    if (writeFolder && !reg.writeString("Stationery Folder", f))
        Ui().messageBox("Eroare la scriere in registry", "", plat::MsgButtons::Ok, plat::MsgIcon::Error);
    if (!f.empty())
        ExtractPrefix(job, item::Stationery, plat::includeTrailingBackslash(f));
}

}  // namespace

// Plan, check, apply: what each ticked identity brings back is gathered and every settings file
// checked before anything is changed; then the identities, the address book and the stationery
// come back in turn. A restore that has failed changes no more settings.
Outcome RestoreOutlookExpress(ClientJob& job) {
    const Folders folders = oe::ReadFolders();
    job.ClientFolder = folders.appData;
    // Every default folder of a restore lies below the profile; without it nothing is written.
    if (folders.appData.empty() || !IsSafeFolder(folders.userProfile + "\\")) {
        job.fail(kEmptyAppDataError);
        return job.outcome();
    }
    const CurrentSetup now = readCurrentSetup(folders);
    if (!StartRestore(job, ClientOutlookExpress, "Outlook Express", {OthersFile, StationeryFile}) ||
        ControlFileRefused(WorkFile(OthersFile)) || ControlFileRefused(WorkFile(StationeryFile)))
        return job.outcome();

    std::vector<IdentityPlan> plans = planIdentities(job, now);
    if (job.itemTicked(4))
        (void)ExtractToWork(job, {"address.reg"});  // its failure is the job's too
    if (!settingsImportWhole(job, plans))
        return job.outcome();

    const std::vector<IdentityPlan> ready = makeStoreFolders(job, std::move(plans));
    AfterImports rejudge(job.Report);
    for (const IdentityPlan& p : ready)
        restoreIdentity(job, p, now, rejudge);
    if (job.itemTicked(4) && SettingsMayChange(job.Report))
        restoreAddressBook(job, now, rejudge);
    if (job.itemTicked(5) && SettingsMayChange(job.Report))
        restoreStationery(job, folders);
    return job.outcome();
}

Outcome RestoreOutlookExpressToPath(ClientJob& job) {
    const std::string& t = job.TargetFolder;
    if (!StartRestore(job, ClientOutlookExpress, "Outlook Express", {OthersFile}) ||
        ControlFileRefused(WorkFile(OthersFile)))
        return job.outcome();
    if (!plat::directoryExists(t))
        plat::forceDirectories(t);

    const LineValues dirs = SectionLineValues(WorkFile(InfoBakFile), "Directory");
    for (int i = 0; i < job.IdentityCount; ++i) {
        if (!job.identityTicked(i))
            continue;
        // The folder of the identity in the backup, which the files keep in the target.
        const std::string n = StoredFolderName(job.Identities[i].Name);
        const std::string g = LineAt(dirs, i);
        if (!g.empty() && !IsSafeComponent(g)) {
            job.fail("The backup file names an identity that cannot be restored: " + job.Identities[i].Name);
            continue;
        }
        // An identity the unchanged archive holds nothing of: each step below would find nothing.
        if (!ArchiveMayHoldInAny(job.ArchivePath, {n, g.empty() ? n : g})) {
            EndJobIfStopped();
            continue;
        }
        const std::string own = t + n + "\\";
        ExtractEntries(job, entriesIn(n, kIdentityFiles), own);
        if (job.itemTicked(0))
            ExtractEntries(job, entriesIn(n, {"accounts.reg", "accounts2.reg"}), own);
        if (job.itemTicked(1) && !g.empty())
            ExtractPrefix(job, g, t + g + "\\");
        if (job.itemTicked(3))
            ExtractEntries(job, entriesIn(n, {"rules.reg", "blockedsender.reg"}), own);
        if (job.itemTicked(2))
            ExtractEntries(job, entriesIn(n, {"signatures.reg"}), own);
    }
    if (job.itemTicked(4)) {
        ExtractEntries(job, {"address.reg"}, t);
        ExtractPrefix(job, item::AddressBook, t + item::AddressBook + "\\");
    }
    if (job.itemTicked(5))
        ExtractPrefix(job, item::Stationery, t + item::Stationery + "\\");
    return job.outcome();
}

}  // namespace engine
