#include "engine/clients/OutlookExpress.h"

#include <cctype>
#include <fstream>

#include "components/IORegistry.h"
#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/EngineUi.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/strutil.h"

namespace engine {

namespace {

const char* const kShellFolders = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char* const kStationeryKey = "\\SOFTWARE\\Microsoft\\Shared Tools\\Stationery";
const char* const kWabKey = "\\Software\\Microsoft\\WAB";
const char* const kWabFileKey = "\\Software\\Microsoft\\WAB\\WAB4\\Wab File Name";
const char* const kAccountsKey = "\\Software\\Microsoft\\Internet Account Manager\\Accounts";
const char* const kRoot = "HKEY_CURRENT_USER";
const char* const kEmptyAppDataError = " Error code: 3120";

std::string readString(plat::RegRoot root, const std::string& key, const std::string& name) {
    plat::Registry reg(root);
    if (!reg.openKeyReadOnly(key)) return {};
    return reg.readString(name).value_or("");
}

} // namespace

namespace oe {

namespace {

// The text before the n-th backslash (n >= 1); the whole text when it has fewer.
std::string beforeBackslash(const std::string& s, int n) {
    size_t pos = std::string::npos;
    for (int i = 0; i < n; ++i) {
        pos = s.find('\\', pos == std::string::npos ? 0 : pos + 1);
        if (pos == std::string::npos) return s;
    }
    return s.substr(0, pos);
}

} // namespace

Folders ReadFolders() {
    Folders f;
    f.appData = readString(plat::RegRoot::CurrentUser, kShellFolders, "AppData");
    // Without AppData there is no profile: the derived folders stay empty, never a drive root.
    if (!f.appData.empty()) {
        f.userProfile = beforeBackslash(f.appData, 3);
        f.systemDrive = beforeBackslash(f.appData, 1);
    }
    f.programFiles = readString(plat::RegRoot::LocalMachine, "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "AppData");
    if (f.programFiles.empty() && !f.systemDrive.empty()) f.programFiles = f.systemDrive + "\\Program Files";
    f.systemRoot = plat::windowsDir();
    return f;
}

std::string ExpandPlaceholder(const std::string& value, const Folders& folders) {
    const std::pair<const char*, const std::string*> placeholders[] = {
        {"%userprofile%", &folders.userProfile},
        {"%systemdrive%", &folders.systemDrive},
        {"%programfiles%", &folders.programFiles},
        {"%systemroot%", &folders.systemRoot},
    };
    for (const auto& [name, folder] : placeholders) {
        const std::string_view p(name);
        if (plat::startsWithNoCase(value, p)) return *folder + value.substr(p.size());
    }
    return value;
}

} // namespace oe

namespace {

using oe::Folders;

const char* const kIdentities = "\\identities";

std::string o5(const std::string& g) {
    return std::string(kIdentities) + "\\" + g + "\\Software\\Microsoft\\Outlook Express\\5.0";
}

std::string identityKey(const std::string& g) {
    return std::string(kIdentities) + "\\" + g;
}

const std::string& itemName(const ClientJob& job, int k) {
    static const std::string none;
    if (k < static_cast<int>(job.Items.size()) && !job.Items[k].Name.empty()) return job.Items[k].Name;
    const auto& items = ClientItems(ClientOutlookExpress);
    return k < static_cast<int>(items.size()) ? items[k] : none;
}

void fail(const std::string& text) {
    Engine().OperationFailed = true;
    Engine().LastErrorText = text;
}

// Identity names become folder names and entry prefixes, identity keys become key names: a name
// from a backup file must be a single plain path component.
bool isSafeComponent(const std::string& s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (unsigned char c : s)
        if (c < 32 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
            c == '>' || c == '|')
            return false;
    return true;
}

// A folder from a backup file must be an absolute Windows path without "." or ".." parts.
bool isSafeFolder(const std::string& path) {
    if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || path[2] != '\\')
        return false;
    for (const std::string& part : plat::split(path, '\\'))
        if (part == "." || part == "..") return false;
    return true;
}

// Exports a key of the current user. A key that exists but cannot be written out fails the job;
// a missing key that cannot be created (the registry is held by a running Wine) has nothing to lose.
void exportKey(const std::string& key, const std::string& file, bool subkeys) {
    if (Engine().RegExporter && Engine().RegExporter->ExportKey(kRoot, key, file, subkeys)) return;
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (!Engine().RegExporter || reg.keyExists(key)) fail("Cannot export the registry key HKEY_CURRENT_USER" + key);
}

// Queues every entry of a folder the user ticked; a folder that is not there fails the job.
void queueFolder(const std::string& dir, const std::string& folder, const std::string& base) {
    if (!plat::directoryExists(dir)) {
        fail("The folder " + dir + " does not exist.");
        return;
    }
    QueueFolderFiles(dir, folder, base, "*");
}

// ---- reading and importing .reg files of a backup ----

struct AllowedKey {
    std::string key;     // below HKEY_CURRENT_USER, without leading backslash
    bool subkeys;        // the key's subkeys too
};

bool keyAllowed(const std::string& key, const std::vector<AllowedKey>& allowed) {
    for (const std::string& part : plat::split(key, '\\'))
        if (part == "." || part == "..") return false;
    for (const AllowedKey& a : allowed) {
        if (plat::equalsNoCase(key, a.key)) return true;
        if (a.subkeys && plat::startsWithNoCase(key, a.key + "\\")) return true;
    }
    return false;
}

// Whether every section of a .reg file names an allowed key of the current user, and no value
// stands before the first section.
bool regFileStaysWithin(const std::string& winPath, const std::vector<AllowedKey>& allowed) {
    const auto host = plat::resolvePath(winPath);
    if (!host) return false;
    std::ifstream in(*host, std::ios::binary);
    if (!in) return false;
    std::string line;
    bool inSection = false;
    const std::string rootPrefix = std::string("[") + kRoot + "\\";
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string t = plat::trim(line);
        if (t.empty() || t[0] == ';' || t == "REGEDIT4") continue;
        if (t[0] == '[') {
            if (line[0] != '[' || t.back() != ']' || t.compare(0, rootPrefix.size(), rootPrefix) != 0) return false;
            std::string key = t.substr(rootPrefix.size(), t.size() - rootPrefix.size() - 1);
            while (!key.empty() && key[0] == '\\') key.erase(0, 1);
            if (!keyAllowed(key, allowed)) return false;
            inSection = true;
        } else if (t[0] == '"' && !inSection) {
            return false;
        }
    }
    return true;
}

bool importRestricted(const std::string& file, const std::vector<AllowedKey>& allowed) {
    std::vector<IORegistryAllowedKey> keys;
    for (const AllowedKey& a : allowed) keys.push_back(IORegistryAllowedKey{kRoot, a.key, a.subkeys});
    return Engine().RegExporter->ImportFileRestricted(file, keys);
}

// Imports a file that arrived in the work folder, limited to the keys its export covered.
void importReg(const std::string& fileName, const std::vector<AllowedKey>& allowed) {
    const std::string file = WorkFile(fileName);
    if (!plat::fileExists(file)) return;
    if (!Engine().RegExporter) {
        fail("Cannot import " + file);
        return;
    }
    const bool within = regFileStaysWithin(file, allowed);
    if (!importRestricted(file, allowed) || !within)
        fail(within ? "Cannot import " + fileName + " into the registry."
                    : "The registry file " + fileName + " of the backup holds keys outside its settings; they were skipped.");
}

std::string stripKey(const std::string& key) {
    return key.size() > 1 && key[0] == '\\' ? key.substr(1) : key;
}

// One extraction step of named entries into the work folder; the stale copies go first, so a
// file that did not arrive is never imported. Returns whether the step itself went well.
bool extractToWork(const ClientJob& job, const std::string& folder, const std::vector<std::string>& names) {
    EngineState& e = Engine();
    const bool failedBefore = e.OperationFailed;
    e.OperationFailed = false;
    BeginArchiveExtract();
    for (const std::string& name : names) {
        plat::deleteFile(WorkFile(name));
        QueueEntry(folder.empty() ? name : folder + "\\" + name, e.WorkDir + "\\");
    }
    ExtractArchive(job.ArchivePath);
    EndArchiveFileList();
    const bool ok = !e.OperationFailed && !e.OperationAborted;
    e.OperationFailed = e.OperationFailed || failedBefore;
    return ok;
}

// One extraction step of named entries into a target folder.
void extractTo(const ClientJob& job, const std::string& folder, const std::vector<std::string>& names,
               const std::string& target) {
    BeginArchiveExtract();
    for (const std::string& name : names) QueueEntry(folder + "\\" + name, target);
    ExtractArchive(job.ArchivePath);
    EndArchiveFileList();
}

void extractPrefix(const ClientJob& job, const std::string& prefix, const std::string& target) {
    BeginArchiveExtract();
    QueueByPrefix(prefix, target);
    ExtractArchive(job.ArchivePath);
    EndArchiveFileList();
}

const std::vector<std::string> kIdentityFiles = {"identity.reg", "identity2.reg", "settings.reg", "settings2.reg"};

// The keys each exported file covered.
std::vector<AllowedKey> identityFileKeys(const std::string& file, const std::string& g) {
    const std::string ident = stripKey(identityKey(g));
    const std::string o = stripKey(o5(g));
    if (file == "identity.reg") return {{ident, false}};
    if (file == "identity2.reg") return {{o, false}};
    if (file == "settings.reg") return {{o + "\\Mail", false}};
    if (file == "settings2.reg") return {{o + "\\Columns", false}};
    if (file == "accounts.reg") return {{ident + kAccountsKey, true}};
    if (file == "accounts2.reg") return {{stripKey(kAccountsKey), true}};
    if (file == "signatures.reg") return {{o + "\\Signatures", true}};
    if (file == "rules.reg") return {{o + "\\Rules", true}};
    if (file == "blockedsender.reg") return {{o + "\\Block Senders", true}};
    if (file == "address.reg") return {{stripKey(kWabKey), true}};
    return {};
}

void importFiles(const std::vector<std::string>& files, const std::string& g) {
    for (const std::string& f : files) importReg(f, identityFileKeys(f, g));
}

struct IdentityEntry {
    std::string key;
    std::string userName;
};

std::vector<IdentityEntry> LoadIdentityList() {
    std::vector<IdentityEntry> table;
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (!reg.openKeyReadOnly(kIdentities)) return table;
    for (const std::string& k : reg.keyNames()) {
        plat::Registry sub(plat::RegRoot::CurrentUser);
        std::string name;
        if (sub.openKeyReadOnly(identityKey(k))) name = sub.readString("Username").value_or("");
        table.push_back({k, name});
    }
    return table;
}

void DeleteIdentityByUserName(const std::vector<IdentityEntry>& table, const std::string& name) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    for (const IdentityEntry& e : table)
        if (e.userName == name) reg.deleteKey(identityKey(e.key));
}

// Reads line i of a section of a control file; a missing line reads as empty.
std::string lineAt(const std::vector<std::string>& lines, size_t i) {
    return i < lines.size() ? lines[i] : std::string();
}

bool backupIsOutlookExpress() {
    if (Engine().OperationAborted) return false;
    const std::string tag =
        plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile)).readString("Backup", "EmailClient", "");
    if (tag == ClientTag(ClientOutlookExpress)) return true;
    fail("The backup file holds no Outlook Express backup.");
    return false;
}

} // namespace

void ListOutlookExpressContents(std::vector<std::string>& identities, std::vector<std::string>& items) {
    AddOutlookExpressItems(items);
    for (const IdentityEntry& e : LoadIdentityList()) identities.push_back(e.userName);
}

bool BackupOutlookExpress(ClientJob& job) {
    EngineState& e = Engine();
    const std::string& w = e.WorkDir;
    BeginBackupRoutine(job);

    const Folders folders = oe::ReadFolders();
    job.ClientFolder = folders.appData;
    const std::string stationeryRaw = readString(plat::RegRoot::LocalMachine, kStationeryKey, "Stationery Folder");

    std::vector<std::string> rowKeys, rowStores;
    for (int i = 0; i < job.IdentityCount; ++i) {
        if (!job.identityTicked(i)) continue;
        const std::string& n = job.Identities[i].Name;
        std::string g, storeRoot;
        for (const IdentityEntry& id : LoadIdentityList()) {
            if (id.userName != n) continue;
            g = id.key;
            break;
        }
        if (!g.empty()) {
            storeRoot = readString(plat::RegRoot::CurrentUser, o5(g), "Store Root");
            if (!storeRoot.empty() && storeRoot.back() == '\\') storeRoot.pop_back();
            const std::string s = oe::ExpandPlaceholder(storeRoot, folders);
            const std::string dir = w + "\\" + n;
            if (!plat::directoryExists(dir)) plat::forceDirectories(dir);
            const std::string base = w + "\\";
            auto exportAndQueue = [&](const std::string& key, const std::string& file, bool subkeys) {
                const std::string path = dir + "\\" + file;
                exportKey(key, path, subkeys);
                QueueFile(path, "", base);
            };
            exportAndQueue(identityKey(g), "identity.reg", false);
            exportAndQueue(o5(g), "identity2.reg", false);
            exportAndQueue(o5(g) + "\\Mail", "settings.reg", false);
            exportAndQueue(o5(g) + "\\Columns", "settings2.reg", false);
            if (job.itemTicked(0)) {
                exportAndQueue(identityKey(g) + kAccountsKey, "accounts.reg", true);
                exportAndQueue(kAccountsKey, "accounts2.reg", true);
                CloseProgressGroup(job.GroupIndex, job.GroupEnd, itemName(job, 0));
            }
            if (job.itemTicked(1)) {
                if (s.empty()) fail("The identity " + n + " has no message store folder.");
                else queueFolder(s, g, s + "\\");
                CloseProgressGroup(job.GroupIndex, job.GroupEnd, itemName(job, 1));
            }
            if (job.itemTicked(2)) {
                exportAndQueue(o5(g) + "\\Signatures", "signatures.reg", true);
                CloseProgressGroup(job.GroupIndex, job.GroupEnd, itemName(job, 2));
            }
            if (job.itemTicked(3)) {
                exportAndQueue(o5(g) + "\\Rules", "rules.reg", true);
                exportAndQueue(o5(g) + "\\Block Senders", "blockedsender.reg", true);
                CloseProgressGroup(job.GroupIndex, job.GroupEnd, itemName(job, 3));
            }
        }
        rowKeys.push_back(g);
        rowStores.push_back(storeRoot);
    }

    if (job.itemTicked(4)) {
        const std::string file = WorkFile("address.reg");
        exportKey(kWabKey, file, true);
        QueueFile(file, "", w + "\\");
        const std::string wab = readString(plat::RegRoot::CurrentUser, kWabFileKey, "");
        const std::string a = plat::extractFilePath(wab);
        // No address-book file: nothing to take (never a search from a drive root).
        if (!a.empty()) queueFolder(a, item::AddressBook, a);
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, itemName(job, 4));
    }
    std::string stationery = stationeryRaw;
    if (job.itemTicked(5)) {
        stationery = oe::ExpandPlaceholder(stationeryRaw, folders);
        if (isSafeFolder(stationery)) queueFolder(stationery, item::Stationery, stationery);
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, itemName(job, 5));
    }

    bool written = WriteInfoBak(ClientTag(ClientOutlookExpress), job, NumberedItems(rowKeys));
    written = WriteControlFile(WorkFile(OthersFile), {{"Directory", NumberedItems(rowStores)}}) && written;
    written = WriteControlFile(WorkFile(StationeryFile), {{"Directory", {{"Stationery", stationery}}}}) && written;
    for (const char* f : {InfoBakFile, OthersFile, StationeryFile}) QueueFile(WorkFile(f), "", w);
    BuildBackupArchive(job);

    if (!written) fail("Cannot write the control files in " + w);
    if (job.ClientFolder.empty()) fail(kEmptyAppDataError);
    return e.OperationFailed;
}

bool RestoreOutlookExpress(ClientJob& job) {
    EngineState& e = Engine();
    const Folders folders = oe::ReadFolders();
    job.ClientFolder = folders.appData;
    // Every default folder of a restore lies below the profile; without it nothing is written.
    if (folders.appData.empty() || !isSafeFolder(folders.userProfile + "\\")) {
        fail(kEmptyAppDataError);
        return e.OperationFailed;
    }
    const std::vector<IdentityEntry> table = LoadIdentityList();

    BeginRestoreRoutine(job, {OthersFile, StationeryFile});
    if (!backupIsOutlookExpress()) return e.OperationFailed;

    const std::vector<std::string> dirs = ReadSectionLineValues(WorkFile(InfoBakFile), "Directory");
    const std::vector<std::string> names = ReadSectionLineValues(WorkFile(InfoBakFile), "Identities");
    const std::vector<std::string> stores = ReadSectionLineValues(WorkFile(OthersFile), "Directory");

    for (int i = 0; i < job.IdentityCount; ++i) {
        if (!job.identityTicked(i)) continue;
        const std::string g = lineAt(dirs, i);
        const std::string n = lineAt(names, i);
        if (g.empty()) continue;   // the identity was not found at backup time: nothing to restore
        if (!isSafeComponent(g) || !isSafeComponent(n)) {
            fail("The backup file names an identity that cannot be restored: " + n);
            continue;
        }
        std::string s = oe::ExpandPlaceholder(lineAt(stores, i), folders);
        if (!s.empty() && !isSafeFolder(s)) s.clear();
        if (s.empty()) s = folders.userProfile + "\\OExpress\\" + g;
        MakeFolderOrRelocate(s, s);

        // The identity of the same name goes only once the restored one has arrived intact.
        const bool arrived = extractToWork(job, n, kIdentityFiles) && plat::fileExists(WorkFile("identity.reg"));
        if (!arrived) {
            fail("The settings of the identity " + n + " could not be read from the backup.");
            continue;
        }
        bool intact = true;
        for (const std::string& f : kIdentityFiles)
            if (plat::fileExists(WorkFile(f)) && !regFileStaysWithin(WorkFile(f), identityFileKeys(f, g))) intact = false;
        if (!intact) {
            fail("The registry files of the identity " + n + " hold keys outside its settings; it was not restored.");
            continue;
        }
        DeleteIdentityByUserName(table, n);
        importFiles(kIdentityFiles, g);
        {
            plat::Registry reg(plat::RegRoot::CurrentUser);
            if (reg.openKey(o5(g), false)) reg.writeString("Store Root", s);
        }
        if (job.itemTicked(0)) {
            extractToWork(job, n, {"accounts.reg", "accounts2.reg"});
            importFiles({"accounts.reg", "accounts2.reg"}, g);
        }
        if (job.itemTicked(1)) extractPrefix(job, g, s + "\\");
        if (job.itemTicked(3)) {
            extractToWork(job, n, {"rules.reg", "blockedsender.reg"});
            importFiles({"rules.reg", "blockedsender.reg"}, g);
        }
        if (job.itemTicked(2)) {
            extractToWork(job, n, {"signatures.reg"});
            importFiles({"signatures.reg"}, g);
        }
    }

    if (job.itemTicked(4)) {
        extractToWork(job, "", {"address.reg"});
        importFiles({"address.reg"}, "");
        const std::string a = plat::extractFilePath(readString(plat::RegRoot::CurrentUser, kWabFileKey, ""));
        if (isSafeFolder(a)) extractPrefix(job, item::AddressBook, a);
    }

    if (job.itemTicked(5)) {
        plat::Registry reg(plat::RegRoot::LocalMachine);
        reg.openKey(kStationeryKey, true);
        std::string f;
        bool writeFolder = false;
        if (reg.valueExists("Stationery Folder")) {
            f = oe::ExpandPlaceholder(reg.readString("Stationery Folder").value_or(""), folders);
            if (f.empty()) writeFolder = true;
        } else {
            f = plat::IniFile::fromWindowsPath(WorkFile(StationeryFile)).readString("Directory", "Stationery", "");
            f = oe::ExpandPlaceholder(f, folders);
            if (isSafeFolder(f)) MakeFolderOrRelocate(f, f);
            writeFolder = true;
        }
        if (!isSafeFolder(f)) {
            f = folders.userProfile + "\\OExpress\\Stationery";
            MakeFolderOrRelocate(f, f);
            writeFolder = true;
        }
        if (writeFolder && !reg.writeString("Stationery Folder", f))
            Ui().messageBox("Eroare la scriere in registry", "", plat::MsgButtons::Ok, plat::MsgIcon::Error);
        extractPrefix(job, item::Stationery, plat::includeTrailingBackslash(f));
    }
    return e.OperationFailed;
}

bool RestoreOutlookExpressToPath(ClientJob& job) {
    EngineState& e = Engine();
    const std::string& t = job.TargetFolder;
    BeginRestoreRoutine(job, {OthersFile});
    if (!backupIsOutlookExpress()) return e.OperationFailed;
    if (!plat::directoryExists(t)) plat::forceDirectories(t);

    const std::vector<std::string> dirs = ReadSectionLineValues(WorkFile(InfoBakFile), "Directory");
    for (int i = 0; i < job.IdentityCount; ++i) {
        if (!job.identityTicked(i)) continue;
        const std::string& n = job.Identities[i].Name;
        const std::string g = lineAt(dirs, i);
        if (!isSafeComponent(n) || (!g.empty() && !isSafeComponent(g))) {
            fail("The backup file names an identity that cannot be restored: " + n);
            continue;
        }
        const std::string own = t + n + "\\";
        extractTo(job, n, kIdentityFiles, own);
        if (job.itemTicked(0)) extractTo(job, n, {"accounts.reg", "accounts2.reg"}, own);
        if (job.itemTicked(1) && !g.empty()) extractPrefix(job, g, t + g + "\\");
        if (job.itemTicked(3)) extractTo(job, n, {"rules.reg", "blockedsender.reg"}, own);
        if (job.itemTicked(2)) extractTo(job, n, {"signatures.reg"}, own);
    }
    if (job.itemTicked(4)) {
        BeginArchiveExtract();
        QueueEntry("address.reg", t);
        ExtractArchive(job.ArchivePath);
        EndArchiveFileList();
        extractPrefix(job, item::AddressBook, t + item::AddressBook + "\\");
    }
    if (job.itemTicked(5)) extractPrefix(job, item::Stationery, t + item::Stationery + "\\");
    return e.OperationFailed;
}

} // namespace engine
