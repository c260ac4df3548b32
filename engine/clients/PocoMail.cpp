#include "engine/clients/PocoMail.h"

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/clients/ClientSteps.h"
#include "engine/clients/SettingsFiles.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/strutil.h"

namespace engine {

namespace pocomail {

std::string ProgramFolder(TClientCode code) {
    std::string r;
    switch (code) {
        case ClientPocoMail2:
            r = steps::ReadRegString(plat::RegRoot::CurrentUser, "\\Software\\Poco\\Mail", "Path");
            break;
        case ClientPocoMail3:
            r = steps::ReadRegString(plat::RegRoot::CurrentUser, "\\Software\\Poco Systems Inc\\PocoMail 3", "Path");
            break;
        case ClientPocoMail2PE: {
            r = steps::ReadRegString(plat::RegRoot::LocalMachine,
                                     "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\pocomail2moe_is1",
                                     "Inno Setup: App Path");
            break;
        }
        default:
            break;
    }
    // Paths are formed by appending "\" + name, and stored names are cut by length.
    return plat::excludeTrailingBackslash(r);
}

FolderSettings ReadFolderSettings(const std::string& iniPath) {
    const plat::IniFile ini = plat::IniFile::forWindowsProgram(iniPath);
    // Each value ends with a backslash; a value without one is kept whole.
    auto folder = [&](const char* section, const char* key) {
        return plat::excludeTrailingBackslash(ini.readString(section, key, ""));
    };
    FolderSettings f;
    f.AddressPath = folder("Program", "AddressPath");
    f.AttachPath = folder("Mail", "AttachPath");
    f.MailPath = folder("Program", "MailPath");
    f.ScriptPath = folder("Program", "ScriptPath");
    f.SigPath = folder("Program", "SigPath");
    f.TemplatePath = folder("Program", "TemplatePath");
    f.UsersPath = folder("Program", "UsersPath");
    return f;
}

}  // namespace pocomail

namespace {

using namespace steps;
using pocomail::FolderSettings;

enum Item { Accounts = 0, MailFolders = 1, Filters = 2, Signatures = 3, AddressBook = 4, Scripts = 5 };

const char* const kUsers = "users";
// directory.ini of newer backups: [Entries] Root = the archive folder that holds the listed mail
// folders. Older backups lack it and stored them at the archive root.
const char* const kEntriesSection = "Entries";
const char* const kRootKey = "Root";
const char* const kMailRoot = "Mail";

// A folder setting that can be used; an empty one names no folder and is passed over, any
// other that would leave its folder fails the job.
bool usable(ClientJob& job, const std::string& setting) {
    if (setting.empty())
        return false;
    if (IsSafeRelative(setting))
        return true;
    job.fail("The PocoMail folder setting " + setting + " does not name a folder inside the program folder.");
    return false;
}

// Of the rows the client lists, row 0 stands for the program folder itself; a user's folder may
// bear its name too.
bool isProgramRow(const ClientJob& job, int k) {
    return k == 0 && job.Identities[0].Name == pocomail::DefaultUser;
}

// Which rows of a backup stand for the program folder. Its [Directory] says it row by row (the
// row's folder: "" for the program folder, "users\" + U for a user); an older backup has none,
// and its first row, when named "Default User", was the program folder.
class StoredRows {
public:
    StoredRows() : places_(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory")) {}
    bool isProgram(const ClientJob& job, int k) const {
        return places_.empty() ? isProgramRow(job, k) : LineAt(places_, static_cast<size_t>(k)).empty();
    }

private:
    std::vector<std::string> places_;
};

void listContents(TClientCode code, std::vector<std::string>& identities, std::vector<std::string>& items) {
    AddPocoMailItems(items);
    identities.push_back(pocomail::DefaultUser);
    const std::string r = pocomail::ProgramFolder(code);
    if (r.empty())
        return;
    // Every further user has a folder of its own; plain files of the folder are no users, and
    // the client does not list hidden ones.
    for (const plat::FindEntry& e : plat::findFiles(r + "\\" + kUsers + "\\*.*"))
        if (e.isDirectory && !e.hidden && e.name != "." && e.name != "..")
            identities.push_back(e.name);
}

// Queues the files of one row: the program folder (archive folder "") or a user's folder.
void backupRow(ClientJob& job, const std::string& dir, const std::string& archiveFolder, bool program) {
    const std::string base = dir + "\\";
    const std::string ini = dir + "\\poco.ini";
    if (!plat::directoryExists(dir)) {
        job.fail("The folder " + dir + " does not exist.");
        return;
    }
    // A missing settings file is no error: its folder settings read as empty.
    const FolderSettings f = pocomail::ReadFolderSettings(ini);
    if (job.take(FileFitsItsCap(ini, ControlFileCap, "The PocoMail settings file")))
        QueueFile(ini, archiveFolder, base);
    auto queueFolder = [&](const std::string& setting) {
        if (usable(job, setting))
            QueueFolderFiles(dir + "\\" + setting, archiveFolder, base, "*");
    };
    auto close = [&](int k) { CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, k)); };

    if (job.itemTicked(Accounts)) {
        QueueFile(dir + "\\accounts.ini", archiveFolder, base);
        close(Accounts);
    }
    if (job.itemTicked(MailFolders)) {
        for (const std::string* x : {&f.AttachPath, &f.MailPath, &f.TemplatePath})
            queueFolder(*x);
        if (program) {
            // Mail folders below the mail folder; directory.ini lists them relative to it. They
            // are stored with their path below the program folder ("Mail\..."), named in
            // [Entries] Root, so that none can meet an item folder of the same name at the
            // archive root. A folder holding several mailboxes is stored and listed once;
            // folders whose names differ only in letter case are two folders on the host.
            const std::string mailRoot = dir + "\\mail\\";
            std::vector<std::string> folders;
            for (const std::string& found : FindDistinctFolders(dir + "\\Mail\\*.mbx"))
                if (!plat::equalsNoCase(found, mailRoot) && found.size() > mailRoot.size())
                    folders.push_back(found);
            IniPairs dirs;
            for (const std::string& found : folders) {
                const std::string d = plat::excludeTrailingBackslash(found);
                for (const char* ext : {"mbx", "itx", "dat"})
                    QueueFolderFiles(d, "", base, ext);
                dirs.emplace_back("Dir" + std::to_string(dirs.size() + 1), d.substr(mailRoot.size()));
            }
            if (!WriteControlFile(WorkFile(DirectoryFile),
                                  {{"Directory", dirs}, {kEntriesSection, {{kRootKey, kMailRoot}}}}))
                job.fail("Cannot write " + WorkFile(DirectoryFile));
            QueueFile(WorkFile(DirectoryFile), "", Engine().WorkDir + "\\");
        }
        close(MailFolders);
    }
    if (job.itemTicked(Filters)) {
        QueueFile(dir + "\\Filters.ini", archiveFolder, base);
        close(Filters);
    }
    if (job.itemTicked(Signatures)) {
        queueFolder(f.SigPath);
        close(Signatures);
    }
    if (job.itemTicked(AddressBook)) {
        queueFolder(f.AddressPath);
        close(AddressBook);
    }
    if (job.itemTicked(Scripts)) {
        queueFolder(f.ScriptPath);
        close(Scripts);
    }
}

// Extracts a settings file of the backup into WorkDir and reads its folder settings; false when
// it did not arrive (the file of an earlier run is never read).
bool readStoredSettings(ClientJob& job, const std::string& entry, FolderSettings& f) {
    const std::string work = WorkFile(plat::extractFileName(entry));
    // A row stored without its settings file (it had none) has empty folder settings.
    if (!job.Report.stopped() && !IsListed(entry)) {
        f = FolderSettings{};
        return true;
    }
    if (!ExtractToWork(job, {entry}).ok() || ControlFileRefused(work) || !plat::fileExists(work)) {
        job.fail("The backup file holds no " + entry + ": that part was not restored.");
        return false;
    }
    f = pocomail::ReadFolderSettings(work);
    return true;
}

// Restores the mail folders listed in the backup's directory.ini below `target`, highest number first.
void restoreListedFolders(ClientJob& job, const std::string& target) {
    if (!ExtractToWork(job, {DirectoryFile}).ok() || !plat::fileExists(WorkFile(DirectoryFile))) {
        job.fail("The backup file holds no directory.ini: the mail folders below the mail folder were not restored.");
        return;
    }
    DirList dirs;
    job.take(ReadDirList(DirectoryFile, dirs));
    const std::string root =
        plat::IniFile::fromWindowsPath(WorkFile(DirectoryFile)).readString(kEntriesSection, kRootKey, "");
    if (!root.empty() && !IsSafeRelative(root)) {
        job.fail("The backup file names a mail folder that cannot be restored: " + root);
        return;
    }
    for (size_t j = dirs.values.size(); j >= 1; --j) {
        const std::string& v = dirs.values[j - 1];
        if (v.empty())
            continue;
        if (!IsSafeRelative(v)) {
            job.fail("The backup file names a mail folder that cannot be restored: " + v);
            continue;
        }
        if (root.empty()) {
            ExtractPrefix(job, v, target, true);  // an older backup: stored at the archive root
        } else {
            const std::vector<std::string> entries = ListedEntriesIn(root + "\\" + v);
            if (!entries.empty())
                ExtractEntries(job, entries, target + v + "\\");
        }
    }
}

// Restores one row. `dest` is where the row's files go (ending with '\'), `prefix` the row's
// folder in the archive ("" or "users\U\"); `mailTarget` gives the folder for the listed mail
// folders from the row's settings.
template <typename MailTarget>
void restoreRow(ClientJob& job, const std::string& dest, const std::string& prefix, bool program,
                MailTarget mailTarget) {
    FolderSettings f;
    if (!readStoredSettings(job, prefix + "poco.ini", f))
        return;
    ExtractEntries(job, {prefix + "poco.ini"}, dest);
    // A folder setting's files only: the backup stores one level, and anything deeper under
    // that name belongs to another folder (the mail folders of an older backup).
    auto folder = [&](const std::string& setting) {
        if (!usable(job, setting))
            return;
        const std::vector<std::string> entries = ListedEntriesIn(prefix + setting);
        if (!entries.empty())
            ExtractEntries(job, entries, dest + setting + "\\");
    };
    if (job.itemTicked(AddressBook))
        folder(f.AddressPath);
    if (job.itemTicked(Accounts))
        ExtractEntries(job, {prefix + "accounts.ini"}, dest);
    if (job.itemTicked(MailFolders)) {
        for (const std::string* x : {&f.AttachPath, &f.MailPath, &f.TemplatePath})
            folder(*x);
        if (program)
            restoreListedFolders(job, mailTarget(f));
    }
    if (job.itemTicked(Scripts))
        folder(f.ScriptPath);
    if (job.itemTicked(Signatures))
        folder(f.SigPath);
    if (job.itemTicked(Filters))
        ExtractEntries(job, {prefix + "Filters.ini"}, dest);
}

template <typename MailTarget>
void restoreRows(ClientJob& job, const std::string& root, MailTarget mailTarget) {
    const StoredRows stored;
    for (int k = 0; k < job.IdentityCount; ++k) {
        if (!job.identityTicked(k))
            continue;
        if (stored.isProgram(job, k)) {
            restoreRow(job, root, "", true, mailTarget);
            continue;
        }
        const std::string& u = job.Identities[static_cast<size_t>(k)].Name;
        if (!job.take(CheckNameFromBackup(u, "a user")))
            continue;
        const std::string p = std::string(kUsers) + "\\" + u + "\\";
        restoreRow(job, root + p, p, false, mailTarget);
    }
}

}  // namespace

void ListPocoMail2Contents(std::vector<std::string>& identities, std::vector<std::string>& items) {
    listContents(ClientPocoMail2, identities, items);
}

void ListPocoMail2PEContents(std::vector<std::string>& identities, std::vector<std::string>& items) {
    listContents(ClientPocoMail2PE, identities, items);
}

void ListPocoMail3Contents(std::vector<std::string>& identities, std::vector<std::string>& items) {
    listContents(ClientPocoMail3, identities, items);
}

Outcome BackupPocoMail(ClientJob& job) {
    const std::string r = pocomail::ProgramFolder(job.Code);
    job.ClientFolder = r;
    // Without the program folder there is nothing to save; the previous backup stays as it is.
    if (!IsSafeFolder(r + "\\") || !plat::directoryExists(r)) {
        job.fail(r.empty() ? "The PocoMail program folder is not set."
                           : "The PocoMail program folder " + r + " does not exist.");
        return job.outcome();
    }
    BeginBackupRoutine(job);
    std::vector<std::string> places;  // each stored row's folder, so that a restore tells them apart
    StoredNames users("user", "users");
    for (int k = 0; k < job.IdentityCount; ++k) {
        if (!job.identityTicked(k))
            continue;
        if (isProgramRow(job, k)) {
            places.emplace_back();
            backupRow(job, r, "", true);
            continue;
        }
        const std::string u = job.Identities[static_cast<size_t>(k)].Name;
        // The users folder is the one the listing and the restores use.
        const std::string a = std::string(kUsers) + "\\" + u;
        // Stored under its name: a user the archive cannot tell from one stored before leaves
        // no row, so that a restore never gives it the other's files.
        bool admitted = true;
        if (IsSafeComponent(u))
            job.take(users.admit(u, r + "\\" + a, admitted));
        if (!admitted) {
            job.Identities[static_cast<size_t>(k)].Checked = false;
            continue;
        }
        places.push_back(a);
        if (!IsSafeComponent(u)) {
            job.fail("The user name " + u + " cannot be used as a folder name.");
            continue;
        }
        backupRow(job, r + "\\" + a, a, false);
    }
    return EndBackupRoutine(job, NumberedItems(places));
}

Outcome RestorePocoMail(ClientJob& job) {
    if (!StartRestore(job, job.Code, "PocoMail"))
        return job.outcome();
    const std::string r = pocomail::ProgramFolder(job.Code);
    job.ClientFolder = r;
    if (!IsSafeFolder(r + "\\")) {
        job.fail("PocoMail is not installed: its program folder is not set. Nothing was restored.");
        return job.outcome();
    }
    AllowCurrentFolder(r);  // the client's own folder, named by its current setting
    restoreRows(job, r + "\\", [&](const FolderSettings& f) {
        // The search ran below "Mail"; a missing or unusable setting puts them back there.
        return IsSafeRelative(f.MailPath) ? r + "\\" + f.MailPath + "\\" : r + "\\Mail\\";
    });
    return job.outcome();
}

Outcome RestorePocoMailToPath(ClientJob& job) {
    if (!StartRestore(job, job.Code, "PocoMail"))
        return job.outcome();
    const std::string t = plat::includeTrailingBackslash(job.TargetFolder);
    restoreRows(job, t, [&](const FolderSettings&) { return t + "mail\\"; });
    return job.outcome();
}

std::vector<settings::JudgedFile> PocoMailSettingsFiles() {
    // The mail folder goes below the program or user folder, where the restore puts the mail.
    const auto mailFolder = [](const std::string&, const std::string&) { return std::string("Mail\\"); };
    std::vector<settings::PathSetting> folders = {{"MailPath", false, true, false, mailFolder}};
    for (const char* key : {"AttachPath", "AddressPath", "ScriptPath", "SigPath", "TemplatePath", "UsersPath"})
        folders.push_back({key, false, true});
    return {settings::IniSettingsFile("poco.ini", std::move(folders)), settings::IniSettingsFile("accounts.ini"),
            settings::IniSettingsFile("Filters.ini")};
}

}  // namespace engine
