#include "engine/clients/PegasusMail.h"

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/clients/ClientSteps.h"
#include "engine/clients/SettingsFiles.h"
#include "platform/paths.h"
#include "platform/strutil.h"

namespace engine {

namespace pegasus {

std::string UserNameOfLine(const std::string& line) {
    const size_t last = line.rfind(';');
    if (last == std::string::npos)
        return line;
    return last > 2 ? line.substr(2, last - 2) : std::string();
}

}  // namespace pegasus

namespace {

using namespace steps;

const char* const kMailBoxKey = "\\SOFTWARE\\Classes\\software\\pegasus mail\\MailBox";
const char* const kUserNameKey = "\\SOFTWARE\\Classes\\software\\pegasus mail\\Username";
const char* const kDefaultUser = "Default User";
const char* const kUserList = pegasus::UserListFile;
const char* const kUserReg = "user.reg";

// The home folder: the mailbox value without its last part.
std::string homeFolder() {
    return StripLastPathPart(ReadRegString(plat::RegRoot::LocalMachine, kMailBoxKey, ""));
}

bool singleUserMode() {
    return plat::lowerAscii(ReadRegString(plat::RegRoot::LocalMachine, kUserNameKey, "")) == "single-user mode";
}

bool firstRowIsDefaultUser(const ClientJob& job) {
    return job.IdentityCount > 0 && !job.Identities.empty() && job.Identities[0].Name == kDefaultUser;
}

// The users of the list a line at a time, within the cap of user lists: a larger list (or one
// that cannot be read) names nobody.
std::vector<std::string> readUserList(const std::string& winPath) {
    std::vector<std::string> names;
    if (ForEachProgramTextLine(winPath, ListFileCap, [&](const std::string& line) {
            if (!line.empty())
                names.push_back(pegasus::UserNameOfLine(line));
        }) != plat::ReadStatus::Ok)
        names.clear();
    return names;
}

}  // namespace

void ListPegasusMailContents(std::vector<std::string>& identities, std::vector<std::string>& items) {
    const std::string h = homeFolder();
    AddPegasusMailItems(items);
    if (singleUserMode()) {
        identities.push_back(kDefaultUser);
        return;
    }
    if (h.empty() || !plat::fileExists(h + "\\" + kUserList))
        return;
    for (const std::string& n : readUserList(h + "\\" + kUserList))
        identities.push_back(n);
}

Outcome BackupPegasusMail(ClientJob& job) {
    EngineState& e = Engine();
    const std::string h = homeFolder();
    job.ClientFolder = h;
    // Without the home folder every path would start from nothing; the previous backup stays.
    if (!IsSafeFolder(h + "\\") || !plat::directoryExists(h)) {
        job.fail(h.empty() ? "The Pegasus Mail home folder is not set." : "The folder " + h + " does not exist.");
        return job.outcome();
    }
    BeginBackupRoutine(job);

    const bool defaultUser = firstRowIsDefaultUser(job) && !plat::fileExists(h + "\\" + kUserList);
    StoredNames users("user", "users");
    for (int i = 0; i < job.IdentityCount; ++i) {
        if (!job.identityTicked(i))
            continue;
        const std::string n = job.Identities[static_cast<size_t>(i)].Name;
        if (!defaultUser && !IsSafeComponent(n)) {
            job.fail("The user name " + n + " cannot be used as a folder name.");
            continue;
        }
        const std::string mailbox = defaultUser ? h + "\\Mail" : h + "\\" + n;
        const std::string folder = defaultUser ? std::string(kDefaultUser) : n;
        // Stored under its name: a user the archive cannot tell from one stored before leaves
        // no row, so that a restore never gives it the other's mail.
        bool admitted = true;
        if (!defaultUser)
            job.take(users.admit(n, mailbox, admitted));
        if (!admitted) {
            job.Identities[static_cast<size_t>(i)].Checked = false;
            continue;
        }
        if (!plat::directoryExists(mailbox))
            job.fail("The folder " + mailbox + " does not exist.");
        else
            QueueFolderFiles(mailbox, folder, mailbox + "\\", "*");
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 0));
    }

    const std::string userReg = WorkFile(kUserReg);
    plat::deleteFile(userReg);
    // From where the installer put it; the restore writes it back there.
    const auto where = plat::findInstallerKey(plat::RegRoot::LocalMachine, kUserNameKey);
    job.take(ExportKey(plat::RegRoot::LocalMachine, where ? where->path : std::string(kUserNameKey), userReg, false));
    QueueFile(userReg, "", e.WorkDir + "\\");
    if (job.take(ListFileFits(h + "\\" + kUserList, "The Pegasus Mail user list")))
        QueueFile(h + "\\" + kUserList, "", h + "\\");
    return EndBackupRoutine(job);
}

Outcome RestorePegasusMail(ClientJob& job) {
    EngineState& e = Engine();
    if (!StartRestore(job))
        return job.outcome();
    std::string h = homeFolder();
    if (h.empty())
        h = e.WorkDir + "\\PegasusMail";
    job.ClientFolder = h;
    if (!IsSafeFolder(h + "\\")) {
        job.fail("The Pegasus Mail home folder " + h + " cannot be used.");
        return job.outcome();
    }
    AllowCurrentFolder(h);  // the client's own home folder, named by its current setting

    // The backup took the mailbox from H\Mail only when it had no user list to store; with one,
    // each row is the user of its name, "Default User" too, and goes back to that user's folder.
    const bool defaultUser = firstRowIsDefaultUser(job) && !IsListed(kUserList);
    for (const std::string& n : TickedIdentities(job)) {
        if (!job.take(CheckNameFromBackup(n, "a user")))
            continue;
        const std::string target = defaultUser ? h + "\\Mail" : h + "\\" + n;
        ExtractPrefix(job, n, target + "\\");
    }

    BeginArchiveExtract();
    plat::deleteFile(WorkFile(kUserReg));
    QueueEntry(kUserReg, e.WorkDir + "\\");
    QueueEntry(kUserList, h + "\\");
    ExtractArchive(job.ArchivePath);
    EndArchiveFileList();
    std::vector<AllowedKey> userKey;
    for (const plat::RegKeyPath& v : plat::installerKeyViews(plat::RegRoot::LocalMachine, kUserNameKey))
        userKey.push_back({"HKEY_LOCAL_MACHINE", v.path.substr(1), false});
    job.take(
        ImportReg(job.Report, WorkFile(kUserReg), userKey, {.rootAnyCase = true, .nothingBeforeFirstSection = true}));
    return job.outcome();
}

Outcome RestorePegasusMailToPath(ClientJob& job) {
    const std::string t = plat::includeTrailingBackslash(job.TargetFolder);
    if (!StartRestore(job))
        return job.outcome();
    for (const std::string& n : TickedIdentities(job))
        if (job.take(CheckNameFromBackup(n, "a user")))
            ExtractPrefix(job, n, t + n + "\\");
    ExtractEntries(job, {kUserList, kUserReg}, t);
    return job.outcome();
}

std::vector<settings::JudgedFile> PegasusMailSettingsFiles() {
    return {settings::IniSettingsFile("pmail.ini")};
}

}  // namespace engine
