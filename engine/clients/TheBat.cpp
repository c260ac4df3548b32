#include "engine/clients/TheBat.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/clients/ClientSteps.h"
#include "engine/clients/SettingsFiles.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/strutil.h"

namespace engine {

namespace {

using namespace steps;

const char* const kBatKey = "\\Software\\RIT\\The Bat!";
const char* const kDepotKey = "\\Software\\RIT\\The Bat!\\Users Depot";
const char* const kDefaultDir = "default";
const char* const kMailAccountFiles[] = {"account.flx", "account.m_d", "account.m_r",
                                         "account.pfx", "account.qtn", "account.sce"};
const char* const kSettingsFiles[] = {"account.cfg", "account.vcf"};
const char* const kFilterFile = "account.srx";

std::string userKey(int n) {
    return "User #" + std::to_string(n);
}
std::string dirKey(int n) {
    return "Dir #" + std::to_string(n);
}

std::string workingDirectory() {
    return ReadRegString(plat::RegRoot::CurrentUser, kBatKey, "Working Directory");
}

int depotCount(const plat::Registry& depot) {
    return std::max(0, depot.readInteger("Count").value_or(0));
}

// Entry names of one user's files: N + "\" + name.
std::vector<std::string> userEntries(const std::string& n, std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (const char* name : names)
        out.push_back(n + "\\" + name);
    return out;
}

// The restore steps of one user: `u` is the user's folder, ending with '\'.
void restoreUser(ClientJob& job, const std::string& n, const std::string& u) {
    const std::string noList = "The backup file holds no folder list of the user " + n + ".";
    // A user the unchanged archive holds nothing of: each step below would find nothing.
    if (!ArchiveMayHoldIn(job.ArchivePath, n)) {
        EndJobIfStopped();
        if (job.itemTicked(1))
            job.fail(noList);
        return;
    }
    if (job.itemTicked(1)) {
        DirList dirs;
        job.take(ExtractDirList(job, n + "\\" + DirectoryFile, dirs));
        if (!dirs.present)
            job.fail(noList);
        for (const std::string& v : dirs.values) {
            if (!IsSafeListedFolder(v)) {
                job.fail("The backup file names a folder that cannot be restored: " + v);
                continue;
            }
            const std::string rel = v.empty() ? v : plat::includeTrailingBackslash(v);
            ExtractEntries(job, {n + "\\" + rel + "Messages.tbi", n + "\\" + rel + "Messages.tbb"}, u + rel);
        }
        std::vector<std::string> account;
        for (const char* f : kMailAccountFiles)
            account.push_back(n + "\\" + f);
        ExtractEntries(job, account, u);
    }
    if (job.itemTicked(0))
        ExtractEntries(job, userEntries(n, {kSettingsFiles[0], kSettingsFiles[1]}), u);
    if (job.itemTicked(2))
        ExtractEntries(job, userEntries(n, {kFilterFile}), u);
}

// The Users Depot as a restore changes it: read once, changed in memory user by user, and
// written in one go when the restore ends or stops. Each value is written once, where its first
// change would have put it, with its last value: the depot comes out as if every change had
// been written at once (a restore of many users would otherwise look up and save the depot once
// per user). A depot it cannot write fails the job of `report`.
class DepotChanges {
public:
    DepotChanges(JobReport& report, int count, std::unordered_map<std::string, std::vector<int>> byName)
        : report_(report), count_(count), byName_(std::move(byName)) {}
    DepotChanges(const DepotChanges&) = delete;
    DepotChanges& operator=(const DepotChanges&) = delete;
    ~DepotChanges() { write(); }

    // Every entry of the name `n` gets `folder`; a user not listed is appended.
    void record(const std::string& n, const std::string& folder) {
        const auto found = byName_.find(n);
        if (found != byName_.end()) {
            for (int m : found->second)
                set(dirKey(m), folder);
            return;
        }
        const int m = ++count_;
        byName_[n].push_back(m);
        set(dirKey(m), folder);
        set(userKey(m), n);
        set("Count", std::nullopt);
    }

    void write() {
        if (changes_.empty())
            return;
        plat::Registry depot(plat::RegRoot::CurrentUser);
        if (!depot.openKey(kDepotKey, true)) {
            report_.fail("Cannot write the Users Depot of The Bat!: " + depot.lastError());
            changes_.clear();
            return;
        }
        plat::RegistryBatch batch;
        bool written = true;
        for (const auto& [name, text] : changes_)
            written = (text ? depot.writeString(name, *text) : depot.writeInteger("Count", count_)) && written;
        std::string why = depot.lastError();
        if (!batch.commit() && written) {
            written = false;
            why = batch.error();
        }
        if (!written)
            report_.fail("Cannot write the Users Depot of The Bat!: " + why);
        changes_.clear();
        at_.clear();
    }

private:
    // A string value, or the count (nullopt).
    void set(const std::string& name, std::optional<std::string> text) {
        const auto [it, fresh] = at_.try_emplace(name, changes_.size());
        if (fresh)
            changes_.emplace_back(name, std::move(text));
        else
            changes_[it->second].second = std::move(text);
    }

    JobReport& report_;
    int count_;
    std::unordered_map<std::string, std::vector<int>> byName_;
    std::vector<std::pair<std::string, std::optional<std::string>>> changes_;
    std::unordered_map<std::string, size_t> at_;
};

}  // namespace

void ListTheBatContents(std::vector<std::string>& identities, std::vector<std::string>& items) {
    AddTheBatItems(items);
    plat::Registry depot(plat::RegRoot::CurrentUser);
    if (!depot.openKeyReadOnly(kDepotKey))
        return;
    const int count = depotCount(depot);
    for (int n = 1; n <= count; ++n)
        identities.push_back(depot.readString(userKey(n)).value_or(""));
}

Outcome BackupTheBat(ClientJob& job) {
    EngineState& e = Engine();
    const std::string& w = e.WorkDir;
    // The working directory without its trailing backslash (B').
    const std::string b = plat::excludeTrailingBackslash(workingDirectory());
    job.ClientFolder = b;
    BeginBackupRoutine(job);

    plat::Registry depot(plat::RegRoot::CurrentUser);
    const bool haveDepot = depot.openKeyReadOnly(kDepotKey);
    IniPairs directory;
    StoredNames saved("user", "users");
    for (int i = 0; i < job.IdentityCount; ++i) {
        if (!job.identityTicked(i))
            continue;
        // Row i was listed for depot entry i + 1; a row that does not name it (the depot changed
        // since) stands for the first entry of its name.
        int k = i + 1;
        if (haveDepot && depot.readString(userKey(k)).value_or("") != job.Identities[static_cast<size_t>(i)].Name) {
            k = 0;
            for (int m = 1; m <= depotCount(depot) && k == 0; ++m)
                if (depot.readString(userKey(m)).value_or("") == job.Identities[static_cast<size_t>(i)].Name)
                    k = m;
            if (k == 0) {
                job.fail("The Bat! user " + job.Identities[static_cast<size_t>(i)].Name +
                         " is not in the Users Depot.");
                job.Identities[static_cast<size_t>(i)].Checked = false;
                continue;
            }
        }
        const std::string n = haveDepot ? depot.readString(userKey(k)).value_or("") : std::string();
        const std::string d = haveDepot ? depot.readString(dirKey(k)).value_or("") : std::string();
        // A user's files are stored under the user's name: a user the archive cannot tell from
        // one stored before leaves no line in the control file, so that a restore cannot take
        // the other for it.
        bool admitted = true;
        if (IsSafeComponent(n))
            job.take(saved.admit(n, {}, admitted));
        if (!admitted) {
            job.Identities[static_cast<size_t>(i)].Checked = false;
            continue;
        }
        // One [Directory] line per ticked row, whatever happens to the row below.
        directory.emplace_back("Item" + std::to_string(directory.size() + 1), d.empty() ? kDefaultDir : d);
        if (!IsSafeComponent(n)) {
            job.fail("The Bat! user " + std::to_string(k) + " has no usable name.");
            continue;
        }
        const std::string u = d.empty() ? b + "\\" + n : plat::excludeTrailingBackslash(d);
        if (!IsSafeFolder(u + "\\") || !plat::directoryExists(u)) {
            job.fail("The folder " + u + " of the user " + n + " does not exist.");
            continue;
        }
        const std::string base = u + "\\";
        if (job.itemTicked(1)) {
            IniPairs dirs;
            for (const std::string& found : FindFolders(u + "\\*.tbi")) {
                QueueFile(found + "Messages.tbi", n, base);
                QueueFile(found + "Messages.tbb", n, base);
                dirs.emplace_back("Dir" + std::to_string(dirs.size() + 1),
                                  found.size() > base.size() ? found.substr(base.size()) : "");
            }
            for (const char* name : kMailAccountFiles)
                QueueFile(base + name, n, base);
            const std::string own = w + "\\" + n;
            if (!plat::directoryExists(own))
                plat::forceDirectories(own);
            if (!WriteControlFile(own + "\\" + DirectoryFile, {{"Directory", dirs}}))
                job.fail("Cannot write " + own + "\\" + DirectoryFile);
            QueueFile(own + "\\" + DirectoryFile, n, own + "\\");
            CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 1));
        }
        if (job.itemTicked(0)) {
            for (const char* name : kSettingsFiles)
                QueueFile(base + name, n, base);
            CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 0));
        }
        if (job.itemTicked(2)) {
            QueueFile(base + kFilterFile, n, base);
            CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 2));
        }
    }

    if (job.itemTicked(3)) {
        if (!IsSafeFolder(b + "\\") || !plat::directoryExists(b)) {
            job.fail(b.empty() ? "The working directory of The Bat! is not set."
                               : "The folder " + b + " does not exist.");
        } else {
            QueueFolderFiles(b, item::AddressBook, b + "\\", "abd");
            QueueFile(b + "\\Groups.cfg", item::AddressBook, b + "\\");
            QueueFile(b + "\\Addrbook.ini", item::AddressBook, b + "\\");
        }
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 3));
    }
    return EndBackupRoutine(job, directory);
}

Outcome RestoreTheBat(ClientJob& job) {
    if (!StartRestore(job))
        return job.outcome();
    const std::string b = workingDirectory();
    job.ClientFolder = b;
    const LineValues lines = SectionLineValues(WorkFile(InfoBakFile), "Directory");
    const bool haveWorkingDir = IsSafeFolder(plat::includeTrailingBackslash(b));
    if (haveWorkingDir)
        AllowCurrentFolder(b);
    // The users' folders the Users Depot names now, before the restore records its own: of each
    // name, the last entry with a folder.
    std::unordered_map<std::string, std::string> current;
    int count = 0;
    std::unordered_map<std::string, std::vector<int>> byName;
    {
        plat::Registry depot(plat::RegRoot::CurrentUser);
        if (depot.openKeyReadOnly(kDepotKey)) {
            count = depotCount(depot);
            for (int m = 1; m <= count; ++m) {
                const std::string name = depot.readString(userKey(m)).value_or("");
                const std::string dir = plat::excludeTrailingBackslash(depot.readString(dirKey(m)).value_or(""));
                byName[name].push_back(m);
                if (dir.empty())
                    continue;
                if (IsSafeFolder(dir + "\\"))
                    AllowCurrentFolder(dir);
                current[name] = dir;
            }
        }
    }
    DepotChanges depot(job.Report, count, std::move(byName));

    for (int i = 0; i < job.IdentityCount; ++i) {
        if (!job.identityTicked(i))
            continue;
        const std::string& n = job.Identities[i].Name;
        const std::string raw = LineAt(lines, static_cast<size_t>(i));
        const std::string v = plat::excludeTrailingBackslash(raw);
        const bool inWorkingDir = v == kDefaultDir;
        if (!IsSafeComponent(n)) {
            job.fail("The backup file names a user or folder that cannot be restored: " + n);
            continue;
        }
        const std::string ownDefault = haveWorkingDir ? plat::includeTrailingBackslash(b) + n : std::string();
        if (inWorkingDir && ownDefault.empty()) {
            job.fail("The working directory of The Bat! is not set: the user " + n + " was not restored.");
            continue;
        }
        std::string u = ownDefault;
        std::string recorded;  // the folder the Users Depot gets; empty = in the working directory
        if (!inWorkingDir) {
            // A folder outside this setup gives way to the one the user has now, else to the
            // working directory.
            const auto known = current.find(n);
            const std::string now = known == current.end() ? std::string() : known->second;
            if (!job.take(RestoreFolder(v, now.empty() ? ownDefault : now, "the user " + n, u)))
                continue;
            if (u == v)
                recorded = raw;
            else if (u != ownDefault)
                recorded = u;
        }
        // The user is registered only when all its files came back.
        RestorePart(
            "the user " + n, [&] { restoreUser(job, n, plat::includeTrailingBackslash(u)); },
            [&] { depot.record(n, recorded); });
    }

    depot.write();

    if (job.itemTicked(3)) {
        if (IsSafeFolder(plat::includeTrailingBackslash(b)))
            ExtractPrefix(job, item::AddressBook, plat::includeTrailingBackslash(b));
        else
            job.fail("The working directory of The Bat! is not set: the address book was not restored.");
    }
    return job.outcome();
}

Outcome RestoreTheBatToPath(ClientJob& job) {
    const std::string t = plat::includeTrailingBackslash(job.TargetFolder);
    if (!StartRestore(job))
        return job.outcome();
    for (const std::string& n : TickedIdentities(job)) {
        if (!job.take(CheckNameFromBackup(n, "a user")))
            continue;
        restoreUser(job, n, t + n + "\\");
    }
    if (job.itemTicked(3))
        ExtractPrefix(job, item::AddressBook, t + item::AddressBook + "\\");
    return job.outcome();
}

std::vector<settings::JudgedFile> TheBatSettingsFiles() {
    return {settings::IniSettingsFile("Addrbook.ini")};
}

}  // namespace engine
