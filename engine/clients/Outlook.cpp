#include "engine/clients/Outlook.h"

#include <unordered_set>

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/clients/ClientSteps.h"
#include "engine/clients/ValueTexts.h"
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

namespace {
const char* const kNtPart = "windows nt\\currentversion\\";
}  // namespace

bool HoldsNtForm(const std::string& line) {
    return plat::lowerAscii(line).find(kNtPart) != std::string::npos;
}

void SwitchProfileLine(std::string& line, bool anyNt) {
    const std::string lower = plat::lowerAscii(line);
    if (anyNt) {
        const size_t p = lower.find(kNtPart);
        if (p != std::string::npos)
            line.erase(p, std::string_view(kNtPart).size());
    } else if (lower.find("microsoft\\windows messaging") != std::string::npos) {
        line.insert(lower.find("windows messaging"), kNtPart);
    }
}

void SwitchProfileForm(std::vector<std::string>& lines) {
    bool anyNt = false;
    for (const std::string& line : lines)
        anyNt = anyNt || HoldsNtForm(line);
    for (std::string& line : lines)
        SwitchProfileLine(line, anyNt);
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

// The values of a profile entry that name a store file: the personal store's path and the
// offline store's, each in its ANSI and its Unicode form.
const char* const kStoreValues[] = {"001e6700", "001f6700", "001e6610", "001f6610"};

// The store path of a profile entry as Outlook reads it: the personal store's path, in either
// form, a string or the text of a binary value (up to its first zero).
std::string readStore(const plat::Registry& s) {
    for (const char* name : {"001e6700", "001f6700"})
        if (const std::optional<plat::RegValue> v = s.readValue(name))
            for (const std::string& text : ValueTexts(name, *v))
                return text;
    return {};
}

// Puts `judge` to every store path the entry holds, in each value's own form (ValueTexts.h). A
// value it cannot write or remove fails it; the others are still judged.
StepResult judgeStores(plat::Registry& s, const std::string& key, const TextJudge& judge) {
    StepResult result;
    for (const char* name : kStoreValues)
        if (std::optional<plat::RegValue> v = s.readValue(name))
            result.add(JudgeRegValue(s, key, name, std::move(*v), judge));
    return result;
}

// The mail profiles and the key that holds them: the NT-form profiles key when it holds any, else
// the 9x form. Every profile is saved: Outlook keeps several side by side.
struct ProfileList {
    std::string key;  // with its trailing backslash
    std::vector<std::string> names;
};

ProfileList profileList() {
    for (const char* form : {ProfilesNT, Profiles9x}) {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        if (!reg.openKeyReadOnly(noSlash(form)))
            continue;
        std::vector<std::string> names = reg.keyNames();
        if (!names.empty())
            return {form, std::move(names)};
    }
    return {};
}

// The "Signatures" folder name of an Office key; empty when the key or value is missing.
std::string signaturesName(const char* key) {
    return ReadRegString(plat::RegRoot::CurrentUser, key, "Signatures");
}

// Exports a key of the current user to a file in WorkDir and queues it at the archive root.
void exportAndQueue(ClientJob& job, const std::string& key, const std::string& fileName) {
    const std::string file = WorkFile(fileName);
    job.take(ExportKey(plat::RegRoot::CurrentUser, key, file, true));
    QueueFile(file, "", Engine().WorkDir + "\\");
}

// Queues the store files of the profiles that lie outside the Local AppData folder, each under
// "Others\Dir<k>" with k the number of its folder; `folders` gets the folders in the order met.
void queueStoreFiles(ClientJob& job, const ProfileList& profiles, const Folders& f, std::vector<std::string>& folders) {
    for (const std::string& profile : profiles.names) {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        std::vector<std::string> subkeys;
        if (reg.openKeyReadOnly(profiles.key + profile))
            subkeys = reg.keyNames();
        for (const std::string& sub : subkeys) {
            plat::Registry s(plat::RegRoot::CurrentUser);
            std::string store;
            if (s.openKeyReadOnly(profiles.key + profile + "\\" + sub))
                store = readStore(s);
            // Every store a profile names is saved: those in the local Outlook folder come with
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
                    job.fail("The message store " + store + " does not exist.");
                QueueFile(store, "Others\\Dir" + std::to_string(k + 1), folder);
            }
            CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 3));
        }
    }
}

// Calls `visit` with each store entry of the profile, open for writing, and its key, in both forms.
template <typename Visit>
void forEachStore(const std::string& profile, Visit visit) {
    for (const char* form : {ProfilesNT, Profiles9x}) {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        if (!reg.openKeyReadOnly(form + profile))
            continue;
        for (const std::string& sub : reg.keyNames()) {
            const std::string key = form + profile + "\\" + sub;
            plat::Registry s(plat::RegRoot::CurrentUser);
            if (s.openKey(key, false))
                visit(s, key);
        }
    }
}

// After the profile came back: store paths in the old AppData or Local AppData folders are
// pointed at the same file names in this machine's Outlook folders.
StepResult relocateStores(const std::string& profile, const Folders& now, const Folders& old) {
    StepResult result;
    forEachStore(profile, [&](plat::Registry& s, const std::string& key) {
        result.add(judgeStores(s, key, [&](const std::string& store) -> TextVerdict {
            const std::string name = plat::extractFileName(store);
            if (withinFolder(store, old.localAppData))
                return {TextVerdict::Replace, now.localOutlook() + "\\" + name};
            if (withinFolder(store, old.appData))
                return {TextVerdict::Replace, now.outlook() + "\\" + name};
            return {};
        }));
    });
    return result;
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

// Points the profile's stores that lie in `from` at the same names in `to`.
StepResult pointStores(const std::string& profile, const std::string& from, const std::string& to) {
    StepResult result;
    forEachStore(profile, [&](plat::Registry& s, const std::string& key) {
        result.add(judgeStores(s, key, [&](const std::string& store) -> TextVerdict {
            if (!plat::equalsNoCase(plat::extractFilePath(store), plat::includeTrailingBackslash(from)))
                return {};
            return {TextVerdict::Replace, plat::includeTrailingBackslash(to) + plat::extractFileName(store)};
        }));
    });
    return result;
}

bool holdsNoCase(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (plat::equalsNoCase(n, name))
            return true;
    return false;
}

// The profiles a profile export holds, taken a line at a time: the key below either form's
// Profiles key of each section, its line read as the import reads it (blanks at its ends and
// empty parts do not count), each name once without regard to case.
class ProfileNames {
public:
    ProfileNames() {
        for (const char* form : {ProfilesNT, Profiles9x}) {
            forms_.emplace_back();
            for (const std::string& part : plat::split(std::string(kRoot) + form, '\\'))
                if (!part.empty())
                    forms_.back().push_back(part);
        }
    }
    void take(const std::string& line) {
        const std::string t = plat::trim(line);
        if (line.empty() || line[0] != '[' || t.size() < 2 || t.back() != ']')
            return;
        std::vector<std::string> parts;
        for (const std::string& part : plat::split(t.substr(1, t.size() - 2), '\\'))
            if (!part.empty())
                parts.push_back(part);
        for (const std::vector<std::string>& form : forms_) {
            if (parts.size() <= form.size())
                continue;
            bool match = true;
            for (size_t i = 0; i < form.size() && match; ++i)
                match = plat::equalsNoCase(parts[i], form[i]);
            if (match && seen_.insert(plat::lowerAscii(parts[form.size()])).second)
                names_.push_back(parts[form.size()]);
        }
    }
    const std::vector<std::string>& names() const { return names_; }

private:
    std::vector<std::vector<std::string>> forms_;
    std::vector<std::string> names_;
    std::unordered_set<std::string> seen_;
};

// The keys of the profiles `names`, in both forms, each with its subkeys.
std::vector<AllowedKey> keysOfProfiles(const std::vector<std::string>& names) {
    std::vector<AllowedKey> keys;
    for (const std::string& name : names)
        for (const char* f : {ProfilesNT, Profiles9x})
            keys.push_back({kRoot, std::string(f).substr(1) + name, true});
    return keys;
}

// The profiles the registry holds in either form, each name once without regard to case.
std::vector<std::string> profileNamesNow() {
    std::vector<std::string> names;
    for (const char* form : {ProfilesNT, Profiles9x}) {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        if (!reg.openKeyReadOnly(noSlash(form)))
            continue;
        for (const std::string& profile : reg.keyNames())
            if (!holdsNoCase(names, profile))
                names.push_back(profile);
    }
    return names;
}

// The folders of the stores the current profiles name (before the backup's profile replaces them).
std::vector<std::string> currentStoreFolders() {
    std::vector<std::string> folders;
    for (const char* form : {ProfilesNT, Profiles9x}) {
        for (const std::string& profile : profileNamesNow()) {
            const std::string key = form + profile;
            plat::Registry p(plat::RegRoot::CurrentUser);
            if (!p.openKeyReadOnly(key))
                continue;
            for (const std::string& sub : p.keyNames()) {
                plat::Registry s(plat::RegRoot::CurrentUser);
                if (!s.openKeyReadOnly(key + "\\" + sub))
                    continue;
                for (const char* name : kStoreValues)
                    if (const std::optional<plat::RegValue> v = s.readValue(name))
                        for (const std::string& store : ValueTexts(name, *v))
                            folders.push_back(plat::extractFilePath(store));
            }
        }
    }
    return folders;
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

// Points every store path of the profile `key` (every store value, in the form it has) whose
// folder lies outside the restore's scope at the same file name in `local`: a store path from a
// backup never opens the scope of a later restore (currentStoreFolders).
StepResult keepStoresInScope(const std::string& key, const std::string& local) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (!reg.openKeyReadOnly(key))
        return {};
    StepResult result;
    for (const std::string& sub : reg.keyNames()) {
        plat::Registry s(plat::RegRoot::CurrentUser);
        if (!s.openKey(key + "\\" + sub, false))
            continue;
        result.add(judgeStores(s, key + "\\" + sub, [&](const std::string& store) -> TextVerdict {
            const std::string name = plat::extractFileName(store);
            // A store of a program file's kind is never kept: Outlook would make that file.
            if (FolderContained(plat::extractFilePath(store)) && !IsProgramFileName(name))
                return {};
            if (IsSafeComponent(name) && !IsProgramFileName(name))
                return {TextVerdict::Replace, local + "\\" + name};
            return {TextVerdict::Drop, {}};
        }));
    }
    return result;
}

// The [Directory] lines of others.ini as key and value (text before and after the first "=").
std::vector<std::pair<std::string, std::string>> othersLines() {
    std::vector<std::pair<std::string, std::string>> out;
    const plat::IniSectionLines lines =
        plat::IniFile::fromWindowsPath(WorkFile(OthersFile)).sectionLineList("Directory");
    // Each key once, as the first line of it says: its stored folder comes back once.
    std::unordered_set<std::string> seen;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = lines.line(i);
        const size_t eq = line.find('=');
        std::string key = plat::trim(line.substr(0, eq));
        if (!seen.insert(plat::lowerAscii(key)).second)
            continue;
        out.emplace_back(std::move(key), eq == std::string::npos ? "" : plat::IniValueAsRead(line.substr(eq + 1)));
    }
    return out;
}

}  // namespace

void ListOutlookContents(std::vector<std::string>& identities, std::vector<std::string>& items) {
    AddOutlookItems(items);
    identities.push_back(outlook::DefaultUser);
}

Outcome BackupOutlook(ClientJob& job) {
    EngineState& e = Engine();
    const std::string& w = e.WorkDir;
    BeginBackupRoutine(job);
    const Folders f = readFolders();
    job.ClientFolder = f.appData;

    if (job.identityTicked(0)) {
        if (f.appData.empty() || f.localAppData.empty()) {
            job.fail("The AppData folders of the user are not set; the Outlook folders cannot be found.");
        } else {
            job.take(QueueClientFolder(f.outlook(), "app", f.outlook() + "\\", true));
            job.take(QueueClientFolder(f.localOutlook(), "local", f.localOutlook() + "\\", true));
        }
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 1));

        const ProfileList profiles = profileList();
        std::vector<std::string> storeFolders;
        if (profiles.names.empty()) {
            job.fail("Outlook has no mail profile.");
        } else {
            // The profiles key whole: every profile, and which of them Outlook opens first.
            exportAndQueue(job, noSlash(profiles.key), "setting.reg");
            CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 2));
        }
        for (const auto& [key, file] : {std::pair{kOffice11, "setting2.reg"}, std::pair{kAccounts1, "accounts1.reg"},
                                        std::pair{kAccounts2, "accounts2.reg"}}) {
            exportAndQueue(job, key, file);
            CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 2));
        }
        if (!f.localAppData.empty())
            queueStoreFiles(job, profiles, f, storeFolders);
        // Written also when no store lies elsewhere: a restore then reads an empty section.
        IniPairs dirs;
        for (size_t k = 0; k < storeFolders.size(); ++k)
            dirs.emplace_back("Dir" + std::to_string(k + 1), storeFolders[k]);
        if (!WriteControlFile(WorkFile(OthersFile), {{"Directory", dirs}}))
            job.fail("Cannot write " + WorkFile(OthersFile));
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
            job.take(QueueClientFolder(folder, item::Signatures, folder, false));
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
        job.fail("Cannot write " + WorkFile(InfoBakFile));
    QueueFile(WorkFile(InfoBakFile), "", w + "\\");
    return BuildBackupArchive(job);
}

namespace {

// What a restore of Outlook brings back and where, gathered before anything is changed.
struct RestorePlan {
    Folders now;                                // this machine's AppData folders
    Folders old;                                // those of the machine the backup was made on (infobak.ini)
    std::vector<std::string> signatureFolders;  // where the signatures go (with '\')
    // Store folders of the backup that went elsewhere than they were named: from, to. The
    // profile's stores there follow.
    std::vector<std::pair<std::string, std::string>> movedStores;
};

// The folders the signatures go to: those of the Office versions the backup reads, the first
// following the same version it reads first.
std::vector<std::string> signatureFolders(const Folders& now) {
    const std::string sig1 = keyExists(kGeneral10) ? signaturesName(kGeneral10) : signaturesName(kGeneral11);
    const std::string sig9 = signaturesName(kGeneral9);
    std::vector<std::string> folders;
    for (const std::string& name : {sig1, sig9})
        if (!name.empty() && IsSafeFolder(now.appData + "\\Microsoft\\" + name + "\\"))
            folders.push_back(now.appData + "\\Microsoft\\" + name + "\\");
    return folders;
}

const std::vector<std::string> kRegFiles = {"accounts1.reg", "accounts2.reg", "setting2.reg", "setting.reg"};

// Reads every .reg file from the backup into the work folder and checks each whole: false (the
// job failed naming the first that would not import fully) leaves everything as it was.
bool settingsImportWhole(ClientJob& job) {
    job.take(ExtractToWork(job, kRegFiles));
    for (const std::string& name : kRegFiles)
        if (plat::fileExists(WorkFile(name)) && !RegFileStaysWithin(WorkFile(name), regKeys(name))) {
            job.fail("The registry file " + name +
                     " of the backup is damaged or holds keys outside its settings; nothing was restored.");
            return false;
        }
    return true;
}

// Brings the stores and signatures back, each item once, into this machine's folders: the old
// machine's tree is not rebuilt. A store folder outside this setup gives way to this machine's
// local Outlook folder (noted in the plan's moved stores).
void restoreStoresAndSignatures(ClientJob& job, RestorePlan& plan) {
    const Folders& now = plan.now;
    job.take(ExtractPrefix(job, "local", now.localOutlook() + "\\"));
    job.take(ExtractPrefix(job, "app", now.outlook() + "\\"));
    for (const auto& [key, value] : othersLines()) {
        if (key.empty())
            continue;
        // A store in the old Outlook folder came back with "app" already.
        if (!plan.old.appData.empty() && plat::equalsNoCase(plat::excludeTrailingBackslash(value), plan.old.outlook()))
            continue;
        const std::string named = storeFolderNow(value, now, plan.old);
        std::string target;
        if (!job.take(RestoreFolder(named, now.localOutlook(), "the message store in " + value, target)))
            continue;
        if (target != named)
            plan.movedStores.emplace_back(named, target);
        job.take(ExtractPrefix(job, "Others\\" + key, plat::includeTrailingBackslash(target)));
    }
    for (const std::string& target : plan.signatureFolders)
        job.take(ExtractPrefix(job, item::Signatures, target));
}

// Imports the accounts and settings, then the backed-up profiles in place of those of their names
// (in both forms; other profiles stay), their stores pointed where they came back. A store path of
// the restored profiles that still leads outside this setup once the stores are placed (or the
// restore stops) is pointed into the local Outlook folder, where such a store goes: it never
// opens the scope of a later restore.
void restoreProfiles(ClientJob& job, const RestorePlan& plan, AfterImports& rejudge) {
    for (const char* name : {"accounts1.reg", "accounts2.reg", "setting2.reg"})
        job.take(ImportReg(job.Report, WorkFile(name), regKeys(name)));
    const std::string setting = WorkFile("setting.reg");
    if (!plat::fileExists(setting))
        return;
    // The file is read a line at a time for each use, and not held while it is imported.
    ProfileNames taken;
    bool anyNt = false;
    const plat::ReadStatus read = ForEachTextLine(setting, RegFileCap, [&](const std::string& line) {
        taken.take(line);
        anyNt = anyNt || outlook::HoldsNtForm(line);
    });
    if (read != plat::ReadStatus::Ok) {
        job.fail("The registry file setting.reg of the backup " + plat::readStatusText(read, RegFileCap) +
                 "; the profiles were not restored.");
        plat::deleteFile(setting);
        return;
    }
    const std::vector<std::string>& named = taken.names();
    const std::vector<AllowedKey> replaced = keysOfProfiles(named);
    // What the import wrote: the profiles the file names, and any that appears through it however
    // the file spells its key. Only these are judged and fixed up.
    auto imported = [named, before = profileNamesNow()] {
        std::vector<std::string> out = named;
        std::unordered_set<std::string> known;
        for (const std::string& p : before)
            known.insert(plat::lowerAscii(p));
        for (const std::string& p : out)
            known.insert(plat::lowerAscii(p));
        for (const std::string& p : profileNamesNow())
            if (known.insert(plat::lowerAscii(p)).second)
                out.push_back(p);
        return out;
    };
    rejudge.add([imported, local = plan.now.localOutlook()] {
        StepResult result;
        for (const std::string& profile : imported())
            for (const char* form : {ProfilesNT, Profiles9x}) {
                result.add(keepStoresInScope(form + profile, local));
                result.add(
                    KeepImportedPathsInScope(plat::RegRoot::CurrentUser, form + profile, 1, [&](const std::string& v) {
                        return local + "\\" + plat::extractFileName(v);
                    }));
            }
        return result;
    });
    job.take(ReplaceKeys(job.Report, setting, replaced, regKeys("setting.reg")));
    const bool written = RewriteTextLines(setting, RegFileCap, [&](std::string& line) {
                             outlook::SwitchProfileLine(line, anyNt);
                         }) == plat::ReadStatus::Ok;
    if (written)
        job.take(ReplaceKeys(job.Report, setting, replaced, regKeys("setting.reg")));
    else
        job.fail("Cannot write " + setting);
    const std::vector<std::string> restored = imported();
    for (const std::string& profile : restored)
        job.take(relocateStores(profile, plan.now, plan.old));
    // The stores of a folder that went elsewhere follow it.
    for (const auto& [from, to] : plan.movedStores)
        for (const std::string& profile : restored)
            job.take(pointStores(profile, from, to));
}

}  // namespace

// Plan, check, apply: the folders and every settings file are read and checked before anything is
// changed; the stores and signatures come back first, and the profile's settings only when they
// all did, as one step a stop never splits.
Outcome RestoreOutlook(ClientJob& job) {
    RestorePlan plan;
    plan.now = readFolders();
    const Folders& now = plan.now;
    job.ClientFolder = now.appData;
    if (now.appData.empty() || now.localAppData.empty() || !IsSafeFolder(now.appData + "\\") ||
        !IsSafeFolder(now.localAppData + "\\")) {
        job.fail("The AppData folders of the user are not set; the Outlook folders cannot be found.");
        return job.outcome();
    }
    plan.signatureFolders = signatureFolders(now);
    for (const std::string& folder : currentStoreFolders())
        AllowCurrentFolder(folder);

    if (!StartRestore(job, ClientOutlook, "Outlook", {OthersFile}) ||
        !job.take(ControlFileRefused(WorkFile(OthersFile))))
        return job.outcome();
    const plat::IniFile info = plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile));
    plan.old = {info.readString("Directory", "Dir1", ""), info.readString("Directory", "Dir2", "")};

    if (job.identityTicked(0)) {
        if (!settingsImportWhole(job))
            return job.outcome();
        AfterImports rejudge(job.Report);
        RestorePart(
            job, "the Outlook profile with its message stores", [&] { restoreStoresAndSignatures(job, plan); },
            [&] { restoreProfiles(job, plan, rejudge); });
    }

    plat::deleteFile(now.outlook() + "\\outlook.FAV");
    return job.outcome();
}

Outcome RestoreOutlookToPath(ClientJob& job) {
    const std::string& t = job.TargetFolder;
    if (!StartRestore(job, ClientOutlook, "Outlook", {OthersFile}) ||
        !job.take(ControlFileRefused(WorkFile(OthersFile))))
        return job.outcome();
    if (!job.identityTicked(0))
        return job.outcome();

    for (const char* name : {"setting.reg", "accounts1.reg", "accounts2.reg"})
        job.take(ExtractEntries(job, {name}, t));
    job.take(ExtractPrefix(job, "local", t + "local\\"));
    job.take(ExtractPrefix(job, "app", t + "app\\"));
    job.take(ExtractPrefix(job, item::Signatures, t + item::Signatures + "\\"));
    for (const auto& [key, value] : othersLines()) {
        if (key.empty())
            continue;
        if (!IsSafeComponent(key)) {
            job.fail("The backup file names a store folder that cannot be restored: " + key);
            continue;
        }
        job.take(ExtractPrefix(job, "Others\\" + key, t + "Others\\" + key + "\\"));
    }
    return job.outcome();
}

}  // namespace engine
