#include "engine/clients/Opera7.h"

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/clients/ClientSteps.h"
#include "engine/clients/SettingsFiles.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/shell_folders.h"
#include "platform/strutil.h"

namespace engine {

namespace opera7 {

std::string OperaFolder() {
    return plat::shellFolder("AppData") + "\\Opera\\Opera7";
}

}  // namespace opera7

namespace {

using namespace steps;

// The item rows whose names label the progress groups.
enum Item { MailFolders = 1, Signatures = 3, AddressBook = 4 };

// Done when the folder exists and is a real drive path; Failed with a text otherwise.
StepResult folderUsable(const std::string& o7, bool mustExist) {
    if (!IsSafeFolder(o7 + "\\"))
        return StepResult::Failed("The application data folder is not set: Opera 7 cannot be found.");
    if (mustExist && !plat::directoryExists(o7))
        return StepResult::Failed("The Opera 7 folder " + o7 + " does not exist.");
    return {};
}

// The five steps of a restore into the mail folder `mail` and the address book folder `profile`
// (both ending with '\').
void restoreSteps(const ClientJob& job, const std::string& mail, const std::string& index, const std::string& profile) {
    ExtractPrefix(job, "Mail", mail);
    ExtractPrefix(job, "Cache", mail + "Cache\\");
    ExtractPrefix(job, "Index", mail + index + "\\");
    ExtractPrefix(job, "Storage", mail + "Storage\\");
    ExtractEntries(job, {"Contacts.adr"}, profile);
}

}  // namespace

void ListOpera7Contents(std::vector<std::string>& identities, std::vector<std::string>& items) {
    AddOperaItems(items);
    identities.push_back("Default User");
}

Outcome BackupOpera7(ClientJob& job) {
    const std::string o7 = opera7::OperaFolder();
    job.ClientFolder = o7;
    const bool save = job.identityTicked(0);
    // Without the folder there is nothing to save; the previous backup stays as it is.
    if (save && !job.take(folderUsable(o7, true)))
        return job.outcome();
    BeginBackupRoutine(job);
    if (save) {
        auto close = [&](int k) { CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, k)); };
        const std::string mail = o7 + "\\Mail";
        QueueFolderFiles(mail, "", o7 + "\\", "*");
        close(MailFolders);
        QueueFolderFiles(mail + "\\Cache", "", mail + "\\", "*");
        close(MailFolders);
        QueueFolderFiles(mail + "\\index", "", mail + "\\", "*");
        close(MailFolders);
        QueueFolderFiles(mail + "\\storage", "", mail + "\\", "*");
        close(Signatures);
        QueueFile(o7 + "\\profile\\contacts.adr", "", o7 + "\\profile\\");
        close(AddressBook);
    }
    return EndBackupRoutine(job);
}

Outcome RestoreOpera7(ClientJob& job) {
    if (!StartRestore(job, ClientOpera7, "Opera 7"))
        return job.outcome();
    const std::string o7 = opera7::OperaFolder();
    job.ClientFolder = o7;
    if (!job.identityTicked(0) || !job.take(folderUsable(o7, false)))
        return job.outcome();
    restoreSteps(job, o7 + "\\Mail\\", "Index", o7 + "\\profile\\");
    return job.outcome();
}

Outcome RestoreOpera7ToPath(ClientJob& job) {
    if (!StartRestore(job, ClientOpera7, "Opera 7"))
        return job.outcome();
    const std::string t = plat::includeTrailingBackslash(job.TargetFolder);
    if (job.identityTicked(0))
        restoreSteps(job, t + "Mail\\", "index", t);
    return job.outcome();
}

std::vector<settings::JudgedFile> Opera7SettingsFiles() {
    return {settings::IniSettingsFile("accounts.ini")};
}

}  // namespace engine
