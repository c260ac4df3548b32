#include "engine/clients/IncrediMail.h"

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/clients/ClientSteps.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/strutil.h"

namespace engine {

namespace incredimail {

const std::vector<std::string>& StationeryFolders() {
    static const std::vector<std::string> folders = {"Animation", "ECard", "Emoticon", "Letter",
                                                     "Notifier",  "Skin",  "Sound",    "Image"};
    return folders;
}

void RewriteRootLine(std::string& line) {
    static const std::string machine = "hkey_local_machine";
    static const std::string wowKey = "[hkey_current_user\\software\\wow6432node\\";
    // Only the root of a key line: value data naming the root stays as stored.
    if (line.empty() || line[0] != '[')
        return;
    const size_t p = line.size() > 1 && line[1] == '-' ? 2 : 1;
    if (plat::startsWithNoCase(std::string_view(line).substr(p), machine))
        line.replace(p, machine.size(), "HKEY_CURRENT_USER");
    if (plat::startsWithNoCase(line, wowKey))
        line.erase(std::string("[HKEY_CURRENT_USER\\SOFTWARE\\").size(), 12);
}

void RewriteRootLines(std::vector<std::string>& lines) {
    for (std::string& line : lines)
        RewriteRootLine(line);
}

}  // namespace incredimail

namespace {

using namespace steps;

const char* const kMainKey = "\\SOFTWARE\\incredimail";
const char* const kUserRoot = "HKEY_CURRENT_USER";

// Where one install keeps its keys: the root and the software path of the 32- or 64-bit view.
struct Variant {
    plat::RegRoot root;
    std::string software;  // "SOFTWARE\" or, for a 32-bit install in a 64-bit prefix, "SOFTWARE\Wow6432Node\"
    std::string main() const { return "\\" + software + "incredimail"; }
    std::string identities() const { return main() + "\\identities"; }
    std::string identityExportKey(const std::string& id) const {
        return "\\Software\\" + software.substr(9) + "IncrediMail\\Identities\\" + id;
    }
    std::string identityKey(const std::string& id) const { return software + "incredimail\\identities\\" + id; }
};

bool userInstall() {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    return reg.keyExists(kMainKey);
}

Variant userVariant() {
    return {plat::RegRoot::CurrentUser, "SOFTWARE\\"};
}

Variant machineVariant() {
    const auto found = plat::findInstallerKey(plat::RegRoot::LocalMachine, kMainKey);
    const bool wow = found && plat::startsWithNoCase(found->path, "\\SOFTWARE\\Wow6432Node\\");
    return {plat::RegRoot::LocalMachine, wow ? "SOFTWARE\\Wow6432Node\\" : "SOFTWARE\\"};
}

// A value of the machine's main key, in either view.
std::string machineValue(const std::string& name) {
    return ReadRegString(plat::RegRoot::LocalMachine, kMainKey, name);
}

// The row the list shows for the n-th valid identity (from 1) when it has no name.
std::string UnnamedIdentityRow(int n) {
    return "[Identity" + std::to_string(n) + "]";
}

struct IdentityKey {
    std::string id;
    std::string name;   // "Identity"
    bool valid = true;  // "IsValid" absent or not 0
    std::string shown;  // the row the list shows for it (valid ones only)
};

// Every identity key of the install; each valid one with the row the list shows for it: its name,
// or for one without a name "[Identity" + n + "]", n counting the valid identities from 1.
std::vector<IdentityKey> identityKeys(const Variant& v) {
    std::vector<IdentityKey> out;
    plat::Registry reg(v.root);
    if (!reg.openKeyReadOnly(v.identities()))
        return out;
    int n = 0;
    for (const std::string& id : reg.keyNames()) {
        plat::Registry sub(v.root);
        IdentityKey k{id, "", true, ""};
        if (sub.openKeyReadOnly(v.identities() + "\\" + id)) {
            k.name = sub.readString("Identity").value_or("");
            if (sub.valueExists("IsValid"))
                k.valid = sub.readInteger("IsValid").value_or(0) != 0;
        }
        if (k.valid) {
            ++n;
            k.shown = k.name.empty() ? UnnamedIdentityRow(n) : k.name;
        }
        out.push_back(k);
    }
    return out;
}

Outcome backupVariant(ClientJob& job, const Variant& v, const std::string& applicationPath,
                      const std::string& stationeryFolder) {
    EngineState& e = Engine();
    const std::string& w = e.WorkDir;
    BeginBackupRoutine(job);
    // Without its data folder nothing of the client's files can be found (never a drive root).
    if (!IsSafeFolder(applicationPath + "\\"))
        job.fail("The data folder of IncrediMail is not set (ApplicationPath): its files cannot be found.");
    const std::string identitiesFolder = applicationPath + "\\Identities";
    const std::string i = identitiesFolder;
    const std::string s = stationeryFolder;
    job.ClientFolder = i;
    const std::vector<IdentityKey> keys = identityKeys(v);

    std::vector<std::string> rowIds;
    std::vector<std::string> savedNames;
    for (int r = 0; r < job.IdentityCount; ++r) {
        if (!job.identityTicked(r))
            continue;
        const std::string& n = job.Identities[r].Name;
        // The row stands for the listed identity it names; of several listed under one name the
        // first is stored: the backup keeps an identity's settings under its name.
        std::string id;
        int matches = 0;
        for (const IdentityKey& k : keys)
            if (k.valid && k.shown == n && ++matches == 1)
                id = k.id;
        if (matches > 1)
            job.fail("More than one identity is named " + n +
                     "; only the first was saved. Rename the others to save them.");
        // A second row of that name would store the same identity again; a name that differs only
        // in case would meet the first one's entries, which the archive matches without regard
        // to case. Such a row leaves no line in the control file.
        // Its settings go to a folder of its name, written so that any name can stand there:
        // a name is free text ("Home/Work").
        const std::string folder = StoredFolderName(n);
        bool apart = true;
        for (const std::string& saved : savedNames) {
            if (!plat::equalsNoCase(StoredFolderName(saved), folder))
                continue;
            apart = false;
            if (saved != n)
                job.fail("The identities " + saved + " and " + n + " cannot be told apart in a backup; only " + saved +
                         " was saved.");
        }
        if (!apart && !id.empty()) {
            job.Identities[r].Checked = false;
            continue;
        }
        rowIds.push_back(id);
        if (id.empty())
            continue;
        savedNames.push_back(n);
        const std::string dir = w + "\\" + folder;
        if (!plat::directoryExists(dir))
            plat::forceDirectories(dir);
        auto exportAndQueue = [&](const std::string& key, const std::string& file, bool subkeys) {
            job.take(ExportKey(v.root, key, dir + "\\" + file, subkeys));
            QueueFile(dir + "\\" + file, "", w + "\\");
        };
        const std::string own = i + "\\" + id;
        exportAndQueue(v.identityExportKey(id), "identity.reg", false);
        if (job.itemTicked(0)) {
            exportAndQueue(v.identityKey(id) + "\\accounts", "account.reg", true);
            CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 0));
        }
        if (job.itemTicked(1)) {
            if (QueueClientFolder(own + "\\Message Store", "", i + "\\", true))
                QueueClientFolder(own + "\\Message Store\\Attachments", id, own + "\\Message Store\\", false);
            CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 1));
        }
        if (job.itemTicked(2)) {
            exportAndQueue(v.identityKey(id) + "\\rules", "rules.reg", true);
            if (plat::fileExists(own + "\\RuleOrder.dat"))
                QueueFile(own + "\\RuleOrder.dat", folder, own + "\\");
            CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 2));
        }
        if (job.itemTicked(3)) {
            QueueClientFolder(own + "\\AddressBook", "", i + "\\", true);
            CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 3));
        }
    }

    if (job.itemTicked(4)) {
        if (!IsSafeFolder(s + "\\") || !plat::directoryExists(s)) {
            job.fail("The stationery folder " + s + " does not exist.");
        } else {
            for (const std::string& x : incredimail::StationeryFolders())
                QueueClientFolder(s + "\\" + x, "Stationery\\" + x, s + "\\" + x + "\\", false);
        }
        job.take(ExportKey(v.root, v.software + "incredimail\\content", WorkFile("stationery.reg"), true));
        QueueFile(WorkFile("stationery.reg"), "", w + "\\");
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 4));
    }

    return EndBackupRoutine(job, NumberedItems(rowIds), false);
}

// Extracts one .reg entry into WorkDir and moves it to the current user; the file's path when it
// arrived and was rewritten, else empty.
std::string extractRegFile(ClientJob& job, const std::string& entry) {
    const std::string file = WorkFile(plat::extractFileName(entry));
    if (!ExtractToWork(job, {entry}).ok() || !plat::fileExists(file))
        return {};
    // Rewritten a line at a time, within the cap of registry text: the file is never held whole.
    if (const plat::ReadStatus r = RewriteTextLines(file, RegFileCap, incredimail::RewriteRootLine);
        r != plat::ReadStatus::Ok) {
        job.fail(r == plat::ReadStatus::TooLarge
                     ? "The registry file " + plat::extractFileName(entry) + " of the backup " +
                           plat::readStatusText(r, RegFileCap) + "; it was not imported."
                     : "Cannot write " + file);
        plat::deleteFile(file);
        return {};
    }
    return file;
}

// Extracts one .reg entry as extractRegFile does and imports it within the keys its export covered.
void extractAndImport(ClientJob& job, const std::string& entry, const std::vector<AllowedKey>& allowed) {
    const std::string file = extractRegFile(job, entry);
    if (!file.empty())
        job.take(ImportReg(job.Report, file, allowed));
}

std::string userIdentityKey(const std::string& id) {
    return "SOFTWARE\\incredimail\\identities\\" + id;
}

// The identity key names of a backup, by line position.
LineValues directoryLines() {
    return SectionLineValues(WorkFile(InfoBakFile), "Directory");
}

// The archive folder of an identity's settings: its name as StoredFolderName writes it. An older
// backup stored a name that needs no such writing but for a blank or dot at its end as it was.
std::string settingsFolder(const std::string& n) {
    const std::string folder = StoredFolderName(n);
    if (folder != n && IsSafeComponent(n) && !IsListed(folder + "\\identity.reg") && IsListed(n + "\\identity.reg"))
        return n;
    return folder;
}

// Calls `restore(name, folder, id)` for each ticked identity row whose key was found at backup
// time (none means nothing of it is stored), with the archive folder of its settings; a row whose
// key cannot be a folder name fails instead.
template <class Restore>
void forEachStoredIdentity(ClientJob& job, Restore&& restore) {
    const LineValues dirs = directoryLines();
    for (int r = 0; r < job.IdentityCount; ++r) {
        if (!job.identityTicked(r))
            continue;
        const std::string& n = job.Identities[r].Name;
        const std::string id = LineAt(dirs, r);
        if (id.empty())
            continue;
        if (!IsSafeComponent(id)) {
            job.fail("The backup file names an identity that cannot be restored: " + n);
            continue;
        }
        restore(n, settingsFolder(n), id);
    }
}

}  // namespace

void ListIncrediMailContents(std::vector<std::string>& identities, std::vector<std::string>& items) {
    AddIncrediMailItems(items);
    for (const IdentityKey& k : identityKeys(userInstall() ? userVariant() : machineVariant()))
        if (k.valid)
            identities.push_back(k.shown);
}

Outcome BackupIncrediMail(ClientJob& job) {
    return userInstall() ? BackupIncrediMailUser(job) : BackupIncrediMailMachine(job);
}

Outcome BackupIncrediMailUser(ClientJob& job) {
    const Variant v = userVariant();
    return backupVariant(job, v, ReadRegString(v.root, v.main(), "ApplicationPath"), machineValue("CommonDataPath"));
}

Outcome BackupIncrediMailMachine(ClientJob& job) {
    const Variant v = machineVariant();
    const std::string app = machineValue("ApplicationPath");
    return backupVariant(job, v, app, app);
}

Outcome RestoreIncrediMail(ClientJob& job) {
    return RestoreIncrediMailIdentities(job);
}

Outcome RestoreIncrediMailIdentities(ClientJob& job) {
    if (!StartRestore(job, ClientIncrediMail, "IncrediMail"))
        return job.outcome();

    const std::string s = machineValue("CommonDataPath");
    const std::string app = ReadRegString(plat::RegRoot::CurrentUser, kMainKey, "ApplicationPath");
    const std::string i = app + "\\Identities";
    job.ClientFolder = i;
    // Without the per-user folder there is nowhere to put the identities (never a drive root).
    if (!IsSafeFolder(app + "\\")) {
        job.fail("IncrediMail is not installed for this user: its ApplicationPath is not set.");
        return job.outcome();
    }
    // The client's own folders, named by its current settings.
    AllowCurrentFolder(app);
    if (IsSafeFolder(s + "\\"))
        AllowCurrentFolder(s);

    forEachStoredIdentity(job, [&](const std::string& n, const std::string& folder, const std::string& id) {
        // Every identity is stored with its key: a backup without it is damaged (its files still
        // come back).
        if (!IsListed(folder + "\\identity.reg"))
            job.fail("The settings of the identity " + n + " could not be read from the backup.");
        const std::string key = userIdentityKey(id);
        const std::string own = i + "\\" + id;
        // The identity's files and settings files first; its settings only when all came back.
        std::vector<std::pair<std::string, std::vector<AllowedKey>>> imports;
        RestorePart(
            "the identity " + n,
            [&] {
                const auto take = [&](const std::string& entry, std::vector<AllowedKey> allowed) {
                    const std::string file = WorkFile(plat::extractFileName(entry));
                    // Each file has a name of its own in WorkDir while the identity is restored.
                    const std::string kept =
                        WorkFile(std::to_string(imports.size()) + "-" + plat::extractFileName(entry));
                    plat::deleteFile(kept);
                    if (extractRegFile(job, entry).empty() || !plat::renameFile(file, kept))
                        return;
                    imports.emplace_back(kept, std::move(allowed));
                };
                take(folder + "\\identity.reg", {{kUserRoot, key, false}});
                if (job.itemTicked(0))
                    take(folder + "\\account.reg", {{kUserRoot, key + "\\accounts", true}});
                if (job.itemTicked(2))
                    take(folder + "\\rules.reg", {{kUserRoot, key + "\\rules", true}});
                if (job.itemTicked(1)) {
                    ExtractPrefix(job, id + "\\Message Store", own + "\\Message Store\\");
                    ExtractPrefix(job, id + "\\Attachments", own + "\\Message Store\\Attachments\\");
                }
                if (job.itemTicked(2))
                    ExtractEntries(job, {folder + "\\RuleOrder.dat"}, own + "\\");
                if (job.itemTicked(3))
                    ExtractPrefix(job, id + "\\AddressBook", own + "\\AddressBook\\");
            },
            [&] {
                for (const auto& [file, allowed] : imports)
                    job.take(ImportReg(job.Report, file, allowed));
            });
    });

    if (job.itemTicked(4) && SettingsMayChange(job.Report)) {
        if (!IsSafeFolder(s + "\\")) {
            job.fail("The stationery folder of IncrediMail is not set; the stationery was not restored.");
        } else {
            for (const std::string& x : incredimail::StationeryFolders())
                ExtractPrefix(job, "Stationery\\" + x, s + "\\" + x + "\\");
        }
        extractAndImport(job, "stationery.reg", {{kUserRoot, "SOFTWARE\\incredimail\\content", true}});
    }
    return job.outcome();
}

Outcome RestoreIncrediMailToPath(ClientJob& job) {
    const std::string& t = job.TargetFolder;
    if (!StartRestore(job, ClientIncrediMail, "IncrediMail"))
        return job.outcome();

    forEachStoredIdentity(job, [&](const std::string&, const std::string& folder, const std::string& id) {
        // An identity the unchanged archive holds nothing of: each step below would find nothing.
        if (!ArchiveMayHoldInAny(job.ArchivePath, {folder, id})) {
            EndJobIfStopped();
            return;
        }
        const std::string own = t + folder + "\\";
        ExtractEntries(job, {folder + "\\identity.reg"}, own);
        if (job.itemTicked(0))
            ExtractEntries(job, {folder + "\\account.reg"}, own);
        if (job.itemTicked(1)) {
            ExtractPrefix(job, id + "\\Message Store", t + id + "\\Message Store\\");
            ExtractPrefix(job, id + "\\Attachments", t + id + "\\Message Store\\Attachments\\");
        }
        if (job.itemTicked(2)) {
            ExtractEntries(job, {folder + "\\rules.reg"}, own);
            ExtractEntries(job, {folder + "\\RuleOrder.dat"}, own);
        }
        if (job.itemTicked(3))
            ExtractPrefix(job, id + "\\AddressBook", t + id + "\\AddressBook\\");
    });
    if (job.itemTicked(4)) {
        for (const std::string& x : incredimail::StationeryFolders())
            ExtractPrefix(job, "Stationery\\" + x, t + "Stationery\\" + x + "\\");
        ExtractEntries(job, {"stationery.reg"}, t);
    }
    return job.outcome();
}

}  // namespace engine
