#include "engine/clients/Netscape4.h"

#include <fstream>
#include <map>
#include <optional>

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/clients/ClientSteps.h"
#include "engine/clients/MozillaRegistry.h"
#include "engine/clients/SettingsFiles.h"
#include "engine/clients/ValueTexts.h"
#include "platform/capped_file.h"
#include "platform/codepage.h"
#include "platform/containment.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/strutil.h"

namespace engine {

namespace netscape4 {

namespace {

// `path` up to and including its second backslash counted from the end; empty when it has
// fewer than two.
std::string upToSecondLastBackslash(const std::string& path) {
    const size_t last = path.rfind('\\');
    if (last == std::string::npos || last == 0)
        return {};
    const size_t second = path.rfind('\\', last - 1);
    if (second == std::string::npos)
        return {};
    return path.substr(0, second + 1);
}

}  // namespace

ProfilePaths ProfilePathsOf(const std::string& popstatePath) {
    ProfilePaths p;
    const std::string profile = upToSecondLastBackslash(popstatePath);
    const std::string users = upToSecondLastBackslash(profile);
    // A profile on a drive, below a folder of its own: anything else would put the backup's
    // paths at the root of whatever drive is current.
    if (profile.empty() || users.empty() || !steps::IsSafeFolder(users) || !steps::IsSafeFolder(profile))
        return p;
    p.profile = profile;
    p.users = users;
    return p;
}

bool IsNestedMailFolder(const std::string& folder) {
    return plat::endsWithNoCase(plat::excludeTrailingBackslash(folder), ".sbd");
}

}  // namespace netscape4

namespace {

using namespace steps;
using netscape4::UsersKey;

const char* const kIdentityReg = "identity.reg";
constexpr auto& kPrefs = netscape4::PrefsFiles;
const char* const kNsReg = netscape4::ProfileListFile;

std::string userKey(const std::string& u) {
    return std::string(UsersKey) + "\\" + u;
}

// The popstatePath of a user's first mail server; nullopt when the user has no mail server.
std::optional<std::string> popstatePath(const std::string& u) {
    std::vector<std::string> servers;
    {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        if (reg.openKeyReadOnly(userKey(u) + "\\servers"))
            servers = reg.keyNames();
    }
    if (servers.empty())
        return std::nullopt;
    return ReadRegString(plat::RegRoot::CurrentUser, userKey(u) + "\\servers\\" + servers.front(), "popstatePath");
}

// The profile paths of a user from the popstatePath of its first mail server.
netscape4::ProfilePaths profileOfUser(ClientJob& job, const std::string& u) {
    const std::optional<std::string> pop = popstatePath(u);
    if (!pop) {
        job.fail("The Netscape user " + u + " has no mail server.");
        return {};
    }
    netscape4::ProfilePaths p = netscape4::ProfilePathsOf(*pop);
    if (p.profile.empty())
        job.fail("The profile folder of the Netscape user " + u + " cannot be found.");
    return p;
}

void backupUser(ClientJob& job, const std::string& u, const std::string& windows) {
    const std::string& w = Engine().WorkDir;
    const netscape4::ProfilePaths paths = profileOfUser(job, u);
    const std::string& p = paths.profile;
    if (p.empty())
        return;
    if (!plat::directoryExists(p)) {
        job.fail("The folder " + p + " does not exist.");
        return;
    }
    QueueFolderFiles(plat::excludeTrailingBackslash(p), u + "\\Address", p, "na2");
    if (job.take(FileFitsItsCap(windows + "\\" + kNsReg, ControlFileCap, "Netscape's registry of profiles")))
        QueueFile(windows + "\\" + kNsReg, u, windows + "\\");
    for (const char* f : kPrefs)
        QueueFile(p + f, u, p);

    const std::string mail = p + "Mail\\";
    IniPairs nested;
    if (!plat::directoryExists(mail)) {
        job.fail("The folder " + mail + " does not exist.");
    } else {
        QueueFolderFiles(p + "Mail", u + "\\Mailbox", mail, "*");
        // Each folder below the Mail folder once: the search reports a folder once per entry in it.
        for (const std::string& g : FindDistinctFolders(mail + "*.*")) {
            if (plat::lowerAscii(g) == plat::lowerAscii(mail))
                continue;
            QueueFolderFiles(plat::excludeTrailingBackslash(g), u, p, "*");
            if (!netscape4::IsNestedMailFolder(g) || !plat::startsWithNoCase(g, p))
                continue;
            nested.emplace_back("Dir" + std::to_string(nested.size() + 1),
                                plat::excludeTrailingBackslash(g.substr(p.size())));
        }
    }

    const std::string userDir = w + "\\" + u;
    if (!plat::directoryExists(userDir))
        plat::forceDirectories(userDir);
    const std::string datFile = userDir + "\\" + DirectoryDatFile;
    if (!WriteControlFile(datFile, {{"Directory", nested}}))
        job.fail("Cannot write " + datFile);
    QueueFile(datFile, "", w + "\\");

    const std::string regFile = userDir + "\\" + kIdentityReg;
    plat::deleteFile(regFile);
    job.take(ExportKey(plat::RegRoot::CurrentUser, userKey(u), regFile, true));
    QueueFile(regFile, "", w + "\\");

    const std::string dirFile = userDir + "\\" + DirectoryFile;
    if (!WriteControlFile(dirFile, {{"Directory", {{"Dir", p}, {"Dir2", paths.users}}}}))
        job.fail("Cannot write " + dirFile);
    QueueFile(dirFile, "", w + "\\");
}

// Every file the backup stored below the user's Mail folder (u\Mail\...: the nested ".sbd"
// folders and any other subfolder) goes back below the profile folder, where the client reads
// the mailboxes and prefs too, whatever the profile folder is named.
void restoreMailSubfolders(ClientJob& job, const std::string& u, const std::string& p) {
    const std::string prefix = u + "\\Mail\\";
    std::vector<std::pair<std::string, std::string>> queued;  // entry, target folder
    for (const std::string& entry : ListedEntries()) {
        if (!plat::startsWithNoCase(entry, prefix))
            continue;
        const std::string rel = entry.substr(u.size() + 1);  // Mail\...\name
        const std::string folder = plat::excludeTrailingBackslash(plat::extractFilePath(rel));
        if (!IsSafeRelative(folder) || !IsSafeComponent(plat::extractFileName(rel))) {
            job.fail("The backup file names a mail folder that cannot be restored: " + entry);
            continue;
        }
        queued.emplace_back(entry, p + folder + "\\");
    }
    if (queued.empty())
        return;
    BeginArchiveExtract();
    for (const auto& [entry, target] : queued)
        QueueEntry(entry, target);
    ExtractArchive(job.ArchivePath);
    EndArchiveFileList();
}

// Points every string value below `key` that names a path in the folder `from` at the same
// path in `to` (both with a trailing backslash).
void movePaths(ClientJob& job, const std::string& key, const std::string& from, const std::string& to) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (from == "\\" || !reg.openKey(key, false))
        return;
    // In whatever form the value holds the path (ValueTexts.h), written back in that form.
    for (const std::string& name : reg.valueNames()) {
        std::optional<plat::RegValue> v = reg.readValue(name);
        if (!v)
            continue;
        const ValueOutcome outcome = JudgeValueTexts(name, *v, [&](const std::string& text) -> TextVerdict {
            if (!plat::startsWithNoCase(text, from))
                return {};
            return {TextVerdict::Replace, to + text.substr(from.size())};
        });
        if (outcome == ValueOutcome::Changed && !reg.writeValue(name, std::move(*v)))
            job.fail("Cannot write the registry key " + key);
    }
    for (const std::string& sub : reg.keyNames())
        movePaths(job, key + "\\" + sub, from, to);
}

// Points every folder a Netscape registry tree names outside this setup at `p` when `ofUser`,
// else drops it. Returns whether anything changed.
bool keepRegistryFoldersInScope(mozilla::RegNode& node, const std::string& p, bool ofUser) {
    bool changed = false;
    const std::optional<std::string> own = plat::utf8ToAnsi(p);
    for (auto it = node.entries.begin(); it != node.entries.end();) {
        // The text as Netscape reads it, up to its zero; a path in any form, "/home/..." (the
        // current drive's root) and one behind blanks included. Only a folder of this setup,
        // written as it stands, stays.
        const std::string text = plat::ansiToUtf8(it->value.substr(0, it->value.find('\0')));
        const std::string core = PathCore(text);
        const bool path = NamesAnyPath(core) || core.starts_with('/') ||
                          (plat::equalsNoCase(it->name, "ProfileLocation") && !core.empty());
        if (!path || (core == text && FolderContained(text))) {
            ++it;
            continue;
        }
        changed = true;
        if (ofUser && own) {
            it->value = *own + '\0';
            ++it;
        } else {
            it = node.entries.erase(it);
        }
    }
    for (mozilla::RegNode& k : node.keys)
        changed = keepRegistryFoldersInScope(k, p, ofUser) || changed;
    return changed;
}

// The profile folders of the users this restore brought back so far, by lower-case name.
using RestoredFolders = std::map<std::string, std::string>;

// The backup's nsreg.dat (Netscape's own registry, which names each user's profile folder) goes
// to the Windows folder with every folder it names inside this setup: one outside becomes the
// profile folder of a user this restore brought back in that user's key, and is dropped
// elsewhere. A file that cannot be read as Netscape's registry is not restored (the current one
// stays) and the job fails.
void restoreNsReg(ClientJob& job, const std::string& u, const RestoredFolders& restored, const std::string& windows) {
    const std::string work = ExtractControlFile(job, u, kNsReg);
    if (!plat::fileExists(work))
        return;
    // Read whole within the cap of settings files; one that is larger or does not parse is not
    // restored and does not stay in the work folder.
    std::string bytes;
    const auto host = plat::resolvePath(work);
    const plat::ReadStatus read = host ? plat::readCappedFile(*host, ControlFileCap, bytes) : plat::ReadStatus::Missing;
    std::optional<mozilla::RegNode> tree;
    if (read == plat::ReadStatus::Ok)
        tree = mozilla::ParseProfileRegistry(bytes);
    std::string().swap(bytes);
    if (!tree) {
        job.fail("The file nsreg.dat of the user " + u + " in the backup " +
                 (read == plat::ReadStatus::TooLarge ? plat::readStatusText(read, ControlFileCap) : "cannot be read") +
                 "; it was not restored.");
        plat::deleteFile(work);
        return;
    }
    // A restored user's folders become its profile folder; any other folder outside goes.
    bool changed = false;
    for (mozilla::RegNode& k : tree->keys)
        if (plat::equalsNoCase(k.name, "Users"))
            for (mozilla::RegNode& user : k.keys)
                if (const auto r = restored.find(plat::lowerAscii(user.name)); r != restored.end())
                    changed = keepRegistryFoldersInScope(user, r->second, true) || changed;
    changed = keepRegistryFoldersInScope(*tree, std::string(), false) || changed;
    if (!changed) {
        plat::deleteFile(work);
        ExtractEntries(job, {u + "\\" + kNsReg}, windows + "\\");
        return;
    }
    // Written in the work folder, then moved over the Windows folder's file (never through a link
    // standing in its place).
    const std::string dest = windows + "\\" + kNsReg;
    std::ofstream out;
    if (host)
        out.open(*host, std::ios::binary | std::ios::trunc);
    const std::string rewritten = mozilla::WriteProfileRegistry(*tree);
    out.write(rewritten.data(), static_cast<std::streamsize>(rewritten.size()));
    out.close();
    const auto folder = plat::followedWinPath(windows);
    if (!out || !folder || !OutputInRestoreScope(*folder / kNsReg) ||
        (plat::fileExists(dest) && !plat::deleteFile(dest)) || !plat::renameFile(work, dest)) {
        job.fail("Cannot write " + dest);
        plat::deleteFile(work);
    }
}

// `now` is the user's profile as the registry named it before the restore imported anything.
void restoreUser(ClientJob& job, const std::string& u, const std::string& windows, const netscape4::ProfilePaths& now,
                 RestoredFolders& restored) {
    // A user the unchanged archive holds no folder file of is not looked for in WorkDir.
    const bool held = ArchiveMayHold(job.ArchivePath, u + "\\" + DirectoryFile);
    if (!held)
        EndJobIfStopped();
    const std::string dirFile = held ? ExtractControlFile(job, u, DirectoryFile) : std::string();
    if (!held || !ControlFileReads(dirFile)) {
        job.fail("The backup file holds no profile folder of the user " + u + ".");
        return;
    }
    const plat::IniFile ini = plat::IniFile::fromWindowsPath(dirFile);
    // A folder outside this setup gives way to the user's profile folder now; without such a
    // user nothing is restored.
    const std::string named = ini.readString("Directory", "Dir", "");
    std::string profile;
    if (!job.take(RestoreFolder(named, now.profile, "the profile of the user " + u, profile)))
        return;
    const std::string p = plat::includeTrailingBackslash(profile);

    // The user's files first, with the settings file; the settings only when all came back.
    std::string regFile;
    RestorePart(
        "the user " + u,
        [&] {
            regFile = ExtractControlFile(job, u, kIdentityReg);
            ExtractPrefix(job, u + "\\Address", p);
            ExtractControlFile(job, u, DirectoryDatFile);
            DirList list;
            job.take(ReadDirList(u + "\\" + DirectoryDatFile, list));
            if (!list.present)
                job.fail("The backup file holds no list of the mail folders of the user " + u + ".");
            restoreMailSubfolders(job, u, p);
            ExtractPrefix(job, u + "\\Mailbox", p + "Mail\\");
            ExtractEntries(job, {u + "\\" + kPrefs[0], u + "\\" + kPrefs[1]}, p);
        },
        [&] {
            job.take(ImportReg(job.Report, regFile, {{"HKEY_CURRENT_USER", userKey(u).substr(1), true}},
                               {.rootAnyCase = true, .nothingBeforeFirstSection = true}));
            // The user's paths follow the profile to where it came back, so the client finds its
            // data; any other path outside this setup goes below the profile folder as well (the
            // profile is two levels above the files they name).
            const std::string from = plat::includeTrailingBackslash(named);
            auto moved = [&](const std::string& v) {
                const std::string old = netscape4::ProfilePathsOf(v).profile;
                if (!old.empty() && IsSafeRelative(v.substr(old.size())))
                    return p + v.substr(old.size());
                const std::string file = plat::extractFileName(v);
                return IsSafeComponent(file) ? p + "mail\\" + file : std::string();
            };
            if (!plat::equalsNoCase(from, p))
                movePaths(job, userKey(u), from, p);
            job.take(KeepImportedPathsInScope(plat::RegRoot::CurrentUser, userKey(u), 2, moved));
            restored[plat::lowerAscii(u)] = plat::excludeTrailingBackslash(p);
            restoreNsReg(job, u, restored, windows);
        });
}

}  // namespace

void ListNetscape4Contents(std::vector<std::string>& identities, std::vector<std::string>& items) {
    AddNetscapeItems(items);
    plat::Registry reg(plat::RegRoot::CurrentUser);
    identities = reg.openKeyReadOnly(UsersKey) ? reg.keyNames() : std::vector<std::string>{};
}

Outcome BackupNetscape4(ClientJob& job) {
    const std::string windows = plat::excludeTrailingBackslash(plat::windowsDir());
    BeginBackupRoutine(job);
    for (const std::string& u : TickedIdentities(job)) {
        if (!IsSafeComponent(u)) {
            job.fail("The user name " + u + " cannot be used as a folder name.");
            continue;
        }
        backupUser(job, u, windows);
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 1));
    }
    return EndBackupRoutine(job);
}

Outcome RestoreNetscape4(ClientJob& job) {
    const std::string windows = plat::excludeTrailingBackslash(plat::windowsDir());
    if (!StartRestore(job))
        return job.outcome();
    // Every user's profile folder now, before any user's settings from the backup are imported.
    const std::vector<std::string> users = TickedIdentities(job);
    std::vector<netscape4::ProfilePaths> now;
    for (const std::string& u : users) {
        now.push_back(IsSafeComponent(u) ? netscape4::ProfilePathsOf(popstatePath(u).value_or(""))
                                         : netscape4::ProfilePaths{});
        if (!now.back().profile.empty())
            AllowCurrentFolder(now.back().profile);
    }
    RestoredFolders restored;
    for (size_t k = 0; k < users.size(); ++k)
        if (job.take(CheckNameFromBackup(users[k], "a user")))
            restoreUser(job, users[k], windows, now[k], restored);
    return job.outcome();
}

Outcome RestoreNetscape4ToPath(ClientJob& job) {
    EngineState& e = Engine();
    const std::string t = plat::includeTrailingBackslash(job.TargetFolder);
    if (!StartRestore(job))
        return job.outcome();
    for (const std::string& u : TickedIdentities(job)) {
        if (!job.take(CheckNameFromBackup(u, "a user")))
            continue;
        const std::string target = t + u + "\\";
        plat::deleteFile(e.WorkDir + "\\" + u + "\\" + kIdentityReg);
        // A user the unchanged archive holds nothing of: each step below would find nothing.
        if (!ArchiveMayHoldIn(job.ArchivePath, u)) {
            EndJobIfStopped();
            continue;
        }
        ExtractPrefix(job, u + "\\Address", target + "Address\\");
        // The profile's Mail folder as it was: the mailboxes, and the nested folders with
        // their paths (their stored names begin with u\Mail\).
        ExtractPrefix(job, u + "\\Mailbox", target + "Mail\\");
        ExtractPrefix(job, u + "\\Mail", t, true);
        ExtractEntries(job,
                       {u + "\\" + kIdentityReg, u + "\\" + DirectoryFile, u + "\\" + kPrefs[0], u + "\\" + kPrefs[1]},
                       target);
    }
    return job.outcome();
}

std::vector<settings::JudgedFile> Netscape4SettingsFiles() {
    return {{"prefs.js", {settings::Form::Prefs, false, settings::NetscapePrefs()}},
            {"liprefs.js", {settings::Form::Prefs, false, settings::NetscapePrefs()}}};
}

}  // namespace engine
