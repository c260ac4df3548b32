#include "engine/clients/Opera6.h"

#include <cctype>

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

namespace opera6 {

std::string ProgramFolder() {
    return ProgramFolderOf(
        steps::ReadRegString(plat::RegRoot::CurrentUser, "Software\\Opera Software", "Last CommandLine"));
}

std::string ProgramFolderOf(const std::string& commandLine) {
    // The program path: quoted, else up to ".exe" before a blank or the end, else all of it.
    // Its arguments may hold colons and backslashes of their own.
    std::string program = commandLine;
    if (!program.empty() && program[0] == '"') {
        const size_t close = program.find('"', 1);
        program = program.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        const std::string lower = plat::lowerAscii(program);
        for (size_t p = lower.find(".exe"); p != std::string::npos; p = lower.find(".exe", p + 1)) {
            if (p + 4 == lower.size() || lower[p + 4] == ' ') {
                program.resize(p + 4);
                break;
            }
        }
    }
    const size_t slash = program.rfind('\\');
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

std::optional<std::string> AccountNameOfLine(std::string line, bool& inList) {
    if (line.find('[') != std::string::npos)
        inList = false;
    if (inList && line.find('?') != std::string::npos) {
        const size_t keep = line.size() >= 2 ? line.size() - 2 : 0;
        const size_t q = keep == 0 ? std::string::npos : line.find_last_of('?', keep - 1);
        const size_t from = q == std::string::npos ? 0 : q + 1;
        line = line.substr(from, keep - from);
    }
    std::optional<std::string> name;
    // A blank line (between the list and the next section) is no account.
    if (inList && !plat::trim(line).empty())
        name = line;
    if (plat::lowerAscii(line) == "[accounts]")
        inList = true;
    return name;
}

std::vector<std::string> AccountNames(const std::vector<std::string>& lines) {
    std::vector<std::string> names;
    bool inList = false;
    for (const std::string& line : lines)
        if (std::optional<std::string> name = AccountNameOfLine(line, inList))
            names.push_back(std::move(*name));
    return names;
}

const std::vector<std::string>& AccountFolderFiles() {
    static const std::vector<std::string> files = {"\\Drafts.IDX", "\\Inbox.IDX",  "\\Outbox.IDX", "\\Sent.IDX",
                                                   "\\Trash.IDX",  "\\folder.ini", "\\Drafts.MBS", "\\Inbox.MBS",
                                                   "\\Outbox.MBS", "\\Sent.MBS",   "\\Trash.MBS"};
    return files;
}

}  // namespace opera6

namespace {

using namespace steps;

// Item rows; 3 and 4 carry the address book and the signature the other way round.
enum Item { Accounts = 0, MailFolders = 1, Filters = 2, ContactsItem = 3, SignatureItem = 4 };

const char* const kContacts = "Contacts.adr";
const char* const kAccountList = opera6::AccountListFile;

std::string workSub(const std::string& account) {
    return Engine().WorkDir + "\\" + account;
}

// The mail folders below an account folder that hold mailboxes, relative to the mail folder,
// each once (folders whose names differ only in letter case are two folders on the host); the
// account folder itself is stored by its own step.
std::vector<std::string> accountMailFolders(const std::string& m, const std::string& account) {
    std::vector<std::string> out;
    for (const std::string& folder : FindDistinctFolders(m + "\\" + account + "\\*.mbs")) {
        const std::string found = plat::excludeTrailingBackslash(folder);
        if (found.size() <= m.size() + 1)
            continue;
        const std::string rel = found.substr(m.size() + 1);
        if (!plat::equalsNoCase(rel, account))
            out.push_back(rel);
    }
    return out;
}

void backupAccount(ClientJob& job, const std::string& m, const std::string& a) {
    const std::string dir = m + "\\" + a;
    const std::string base = m + "\\";
    const std::string& w = Engine().WorkDir;
    auto close = [&](int k) { CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, k)); };
    auto writeWork = [&](const char* name, const std::vector<std::pair<std::string, IniPairs>>& sections) {
        const std::string file = workSub(a) + "\\" + name;
        if (!plat::directoryExists(workSub(a)))
            plat::forceDirectories(workSub(a));
        if (!WriteControlFile(file, sections))
            job.fail("Cannot write " + file);
        QueueFile(file, "", w + "\\");
    };

    if (job.itemTicked(Accounts)) {
        if (job.take(FileFitsItsCap(dir + "\\Account.ini", ControlFileCap, "The Opera account settings")))
            QueueFile(dir + "\\Account.ini", "", base);
        close(Accounts);
    }
    if (job.itemTicked(MailFolders)) {
        IniPairs dirs;
        for (const std::string& rel : accountMailFolders(m, a)) {
            const std::string f = m + "\\" + rel;
            QueueFolderFiles(f, "", base, "idx");
            QueueFolderFiles(f, "", base, "mbs");
            QueueFile(f + "\\folder.ini", "", base);
            dirs.emplace_back("Dir" + std::to_string(dirs.size() + 1), rel);
        }
        writeWork(DirectoryFile, {{"Directory", dirs}});
        QueueFolderFiles(dir, "", base, "mbs");
        QueueFolderFiles(dir, "", base, "idx");
        QueueFile(dir + "\\Folder.ini", "", base);
        close(MailFolders);
    }
    if (job.itemTicked(Filters)) {
        QueueFile(dir + "\\filters.dat", "", base);
        close(Filters);
    }
    if (job.itemTicked(SignatureItem)) {
        const std::string s =
            plat::IniFile::forWindowsProgram(dir + "\\Account.ini").readString("OUTGOING", "SignatureFile", "");
        const std::string folder = plat::extractFilePath(s);
        writeWork(SignaturesFile, {{"Directory", {{"Dir", folder}}}, {"Files", {{"File", plat::extractFileName(s)}}}});
        if (!s.empty())
            QueueFile(s, a + "\\Signatures", folder);
        close(SignatureItem);
    }
}

// `names` followed by every other mailbox (".mbs", ".idx") the backup stored directly in
// `folder`: the backup keeps all of them, whatever their names.
std::vector<std::string> withMailboxesIn(const std::vector<std::string>& listed, const std::string& folder,
                                         std::vector<std::string> names) {
    for (const std::string& entry : listed) {
        const size_t slash = entry.rfind('\\');
        if (slash == std::string::npos || !plat::equalsNoCase(entry.substr(0, slash), folder))
            continue;
        const std::string ext = plat::lowerAscii(plat::extractFileExt(entry));
        if (ext != ".mbs" && ext != ".idx")
            continue;
        bool known = false;
        for (const std::string& n : names)
            known = known || plat::equalsNoCase(n, entry);
        if (!known)
            names.push_back(entry);
    }
    return names;
}

// Extracts a control file of an account into WorkDir\<account>, deleted there first; false
// when it did not arrive, and the job fails saying `what` this costs. A file the unchanged
// archive does not hold makes no folder in WorkDir (a backup may name any number of accounts).
bool extractAccountControl(ClientJob& job, const std::string& a, const char* name, const std::string& what) {
    if (ArchiveMayHold(job.ArchivePath, a + "\\" + name)) {
        if (!plat::directoryExists(workSub(a)))
            plat::forceDirectories(workSub(a));
        const std::string file = ExtractControlFile(job, a, name);
        if (ControlFileReads(file))
            return true;
        if (job.Report.failed() && !plat::fileExists(file))
            return false;  // refused with its own text
    } else {
        EndJobIfStopped();
    }
    job.fail("The backup file holds no " + a + "\\" + name + ": " + what + ".");
    return false;
}

// Restores the rows into `mail` (the mail folder, ending with '\'); `direct` puts each signature
// file back into its recorded folder, otherwise into the account's folder below `mail`.
void restoreRows(ClientJob& job, const std::string& mail, const std::string& programFolder, bool direct) {
    const std::vector<std::string> listed = ListedEntries();
    for (const std::string& a : TickedIdentities(job)) {
        if (!job.take(CheckNameFromBackup(a, "an account")))
            continue;
        const std::string own = mail + a + "\\";
        if (job.itemTicked(Accounts))
            ExtractEntries(job, {a + "\\Account.ini"}, own);
        if (job.itemTicked(MailFolders)) {
            // Without its folder list the folders below the account cannot be placed; the
            // account folder's own mailboxes still come back.
            DirList dirs;
            if (extractAccountControl(job, a, DirectoryFile, "the mail folders below the account were not restored"))
                job.take(ReadDirList(a + "\\" + DirectoryFile, dirs));
            for (size_t n = dirs.values.size(); n >= 1; --n) {
                const std::string& v = dirs.values[n - 1];
                if (v.empty())
                    continue;
                if (!IsSafeRelative(v)) {
                    job.fail("The backup file names a mail folder that cannot be restored: " + v);
                    continue;
                }
                const std::string l = plat::extractFileName(v);
                ExtractEntries(
                    job, withMailboxesIn(listed, v, {v + "\\folder.ini", v + "\\" + l + ".idx", v + "\\" + l + ".mbs"}),
                    mail + v + "\\");
            }
            std::vector<std::string> fixed;
            for (const std::string& name : opera6::AccountFolderFiles())
                fixed.push_back(a + name);
            ExtractEntries(job, withMailboxesIn(listed, a, fixed), own);
        }
        if (job.itemTicked(Filters))
            ExtractEntries(job, {a + "\\filters.dat"}, own);
        if (job.itemTicked(SignatureItem) &&
            extractAccountControl(job, a, SignaturesFile, "its signature was not restored")) {
            const plat::IniFile ini = plat::IniFile::fromWindowsPath(workSub(a) + "\\" + SignaturesFile);
            const std::string file = ini.readString("Files", "File", "");
            const std::string named = ini.readString("Directory", "Dir", "");
            std::string target = own;
            if (file.empty()) {
                // The account named no signature file: nothing was stored.
            } else if (!IsSafeComponent(file)) {
                job.fail("The backup file names a signature file that cannot be restored: " + named + file);
            } else {
                // A folder outside this setup gives way to the account's own folder, which the
                // account's settings then name.
                if (direct) {
                    std::string folder;
                    target = job.take(RestoreFolder(named, own, "the signature of " + a, folder))
                                 ? plat::includeTrailingBackslash(folder)
                                 : std::string();
                }
                if (!target.empty())
                    ExtractEntries(job, {a + "\\Signatures\\" + file}, target);
                if (direct && target == own && SettingsMayChange(job.Report)) {
                    plat::IniFile account = plat::IniFile::forWindowsProgram(own + "Account.ini");
                    if (plat::equalsNoCase(account.readString("OUTGOING", "SignatureFile", ""),
                                           plat::includeTrailingBackslash(named) + file) &&
                        !account.writeString("OUTGOING", "SignatureFile", own + file))
                        job.fail("Cannot write the signature file of the account " + a + " into " + own +
                                 "Account.ini");
                }
            }
        }
    }
    // Stored once per backup, so brought back once (when any row is listed).
    if (job.IdentityCount > 0) {
        if (job.itemTicked(Accounts))
            ExtractEntries(job, {kAccountList}, mail);
        if (job.itemTicked(ContactsItem))
            ExtractEntries(job, {kContacts}, programFolder);
    }
}

}  // namespace

void ListOpera6Contents(std::vector<std::string>& identities, std::vector<std::string>& items) {
    AddOperaItems(items);
    const std::string o = opera6::ProgramFolder();
    if (o.empty())
        return;
    const std::string list = o + "Mail\\accounts.ini";
    if (!plat::fileExists(list))
        return;
    // Read a line at a time within the cap of account lists: a larger list names no account.
    std::vector<std::string> names;
    bool inList = false;
    if (ForEachProgramTextLine(list, ListFileCap, [&](std::string& line) {
            if (std::optional<std::string> name = opera6::AccountNameOfLine(std::move(line), inList))
                names.push_back(std::move(*name));
        }) == plat::ReadStatus::Ok)
        identities.insert(identities.end(), names.begin(), names.end());
}

Outcome BackupOpera6(ClientJob& job) {
    const std::string o = opera6::ProgramFolder();
    const std::string m = o + "Mail";
    job.ClientFolder = m;
    // Without the mail folder there is nothing to save; the previous backup stays as it is.
    if (!IsSafeFolder(o) || !plat::directoryExists(m)) {
        job.fail(o.empty() ? "The Opera program folder is not registered."
                           : "The Opera mail folder " + m + " does not exist.");
        return job.outcome();
    }
    BeginBackupRoutine(job);
    StoredNames accounts("account", "accounts");
    for (int i = 0; i < job.IdentityCount; ++i) {
        if (!job.identityTicked(i))
            continue;
        const std::string a = job.Identities[static_cast<size_t>(i)].Name;
        if (!IsSafeComponent(a)) {
            job.fail("The account name " + a + " cannot be used as a folder name.");
            continue;
        }
        if (!plat::directoryExists(m + "\\" + a)) {
            job.fail("The folder of the Opera account " + a + " does not exist.");
            continue;
        }
        // Stored under its name: an account the archive cannot tell from one stored before
        // leaves no row, so that a restore never gives it the other's mail.
        bool admitted = false;
        job.take(accounts.admit(a, m + "\\" + a, admitted));
        if (!admitted) {
            job.Identities[static_cast<size_t>(i)].Checked = false;
            continue;
        }
        backupAccount(job, m, a);
    }
    if (job.itemTicked(Accounts) && job.take(ListFileFits(m + "\\" + kAccountList, "The Opera account list")))
        QueueFile(m + "\\" + kAccountList, "", m + "\\");
    if (job.itemTicked(ContactsItem)) {
        QueueFile(o + kContacts, "", o);
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, ContactsItem));
    }
    return EndBackupRoutine(job);
}

Outcome RestoreOpera6(ClientJob& job) {
    if (!StartRestore(job, ClientOpera6, "Opera 6"))
        return job.outcome();
    const std::string o = opera6::ProgramFolder();
    job.ClientFolder = o + "Mail";
    if (!IsSafeFolder(o)) {
        job.fail("Opera is not installed: its program folder is not registered. Nothing was restored.");
        return job.outcome();
    }
    AllowCurrentFolder(o);  // the client's own folder, named by its current setting
    restoreRows(job, o + "Mail\\", o, true);
    return job.outcome();
}

Outcome RestoreOpera6ToPath(ClientJob& job) {
    if (!StartRestore(job, ClientOpera6, "Opera 6"))
        return job.outcome();
    const std::string t = plat::includeTrailingBackslash(job.TargetFolder);
    restoreRows(job, t, t, false);
    return job.outcome();
}

std::vector<settings::JudgedFile> Opera6SettingsFiles() {
    return {settings::IniSettingsFile("Account.ini", {{"SignatureFile", true, false, false, settings::OwnFolderFile}}),
            settings::IniSettingsFile("Accounts.ini"), settings::IniSettingsFile("folder.ini")};
}

}  // namespace engine
