#include "engine/clients/Netscape6.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <unordered_map>

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/EngineUi.h"
#include "engine/clients/ClientSteps.h"
#include "engine/clients/MozillaRegistry.h"
#include "engine/clients/SettingsFiles.h"
#include "platform/capped_file.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/shell_folders.h"
#include "platform/strutil.h"

namespace engine {

namespace mozilla {

std::vector<std::string>& MozillaProfileDirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

std::vector<std::string> ScanProfileList(const std::string& bytes) {
    static const std::string word = "directory";
    std::vector<std::string> out;
    size_t m = 0;  // letters of the word matched so far
    size_t i = 0;
    while (i < bytes.size()) {
        const char b = bytes[i++];
        // A byte that breaks a match is not tried again as the word's first letter.
        m = b == word[m] ? m + 1 : 0;
        if (m < word.size())
            continue;
        ++i;  // the byte between the word and the text
        std::string text;
        while (i < bytes.size() && bytes[i] != '\0')
            text += bytes[i++];
        ++i;  // the zero byte
        out.push_back(text);
        m = 0;
    }
    return out;
}

std::string ProfileDisplayName(const std::string& profileDir) {
    const size_t last = profileDir.rfind('\\');
    if (last == std::string::npos || last == 0)
        return {};
    const size_t second = profileDir.rfind('\\', last - 1);
    if (second == std::string::npos)
        return {};
    return profileDir.substr(second + 1, last - second - 1);
}

const std::vector<std::string>& ProfileFiles() {
    static const std::vector<std::string> files = {PrefsFile, "abook.mab",      "history.mab", "panacea.dat",
                                                   "xul.mfl", "localstore.rdf", "panels.rdf"};
    return files;
}

}  // namespace mozilla

namespace {

using namespace steps;
using mozilla::ProfileFiles;

const char* const kProfilesPart = "\\Mozilla\\Profiles";
const char* const kProfileList = mozilla::ProfileListFile;

// A: the application-data folder, without trailing backslash.
std::string appData() {
    return plat::excludeTrailingBackslash(plat::shellFolder("AppData"));
}

// Where a profile folder F (no trailing backslash) lies: the folder B that holds its
// "Mozilla\Profiles" folder, and the profiles root (that folder) whose subfolders the stored mail
// paths start from. A profile kept elsewhere has no B; its root is the folder two levels above
// it, so its stored paths keep the same "<name>\<folder>\Mail\..." form.
struct ProfilePlace {
    std::string base;  // B, empty when F has no "\Mozilla\Profiles\" part
    std::string root;  // without trailing backslash; empty when F is too short
};

ProfilePlace placeOf(const std::string& f) {
    ProfilePlace pl;
    const std::string marker = plat::lowerAscii(std::string(kProfilesPart) + "\\");
    const size_t pos = plat::lowerAscii(f).find(marker);
    if (pos != std::string::npos) {
        pl.base = f.substr(0, pos);
        pl.root = f.substr(0, pos + marker.size() - 1);
        return pl;
    }
    const std::string parent = StripLastPathPart(f);
    if (parent != f && parent.find('\\') != std::string::npos)
        pl.root = StripLastPathPart(parent);
    return pl;
}

void backupProfile(ClientJob& job, const std::string& n, const std::string& f) {
    const std::string& w = Engine().WorkDir;
    const ProfilePlace pl = placeOf(f);
    const std::string mail = f + "\\Mail";
    job.ClientFolder = mail;

    IniPairs folders;
    if (!plat::directoryExists(mail)) {
        job.fail("The folder " + mail + " does not exist.");
    } else {
        for (const std::string& g : FindDistinctFolders(mail + "\\*.*")) {
            if (!plat::startsWithNoCase(g, pl.root + "\\"))
                continue;
            QueueFolderFiles(plat::excludeTrailingBackslash(g), "", pl.root + "\\", "*");
            folders.emplace_back("Dir" + std::to_string(folders.size() + 1),
                                 plat::excludeTrailingBackslash(g.substr(pl.root.size() + 1)));
        }
    }

    const std::string profileDir = w + "\\" + n;
    if (!plat::directoryExists(profileDir))
        plat::forceDirectories(profileDir);
    const std::string dirFile = profileDir + "\\" + DirectoryFile;
    if (!WriteControlFile(dirFile, {{"Directory", folders}}))
        job.fail("Cannot write " + dirFile);
    QueueFile(dirFile, "", w + "\\");

    // Mail\accounts.ini is stored with the profile's Mail folder and comes back with it.
    for (const std::string& file : ProfileFiles())
        QueueFile(f + "\\" + file, n, f + "\\");
}

// Extracts N\directory.ini into WorkDir\N\ and returns its folder list.
DirList extractFolderList(ClientJob& job, const std::string& n) {
    DirList list;
    // A list the unchanged archive does not hold is not looked for in WorkDir (once per profile).
    if (ArchiveMayHold(job.ArchivePath, n + "\\" + DirectoryFile)) {
        ExtractControlFile(job, n, DirectoryFile);
        job.take(ReadDirList(n + "\\" + DirectoryFile, list));
    } else {
        EndJobIfStopped();
    }
    if (!list.present)
        job.fail("The backup file holds no list of the mail folders of the profile " + n + ".");
    return list;
}

// The mail folders of a profile, last one first, each kept with its stored path below `root`.
void extractMailFolders(ClientJob& job, const DirList& list, const std::string& root) {
    for (size_t k = list.values.size(); k >= 1; --k) {
        const std::string& v = list.values[k - 1];
        if (v.empty() || !IsSafeListedFolder(v)) {
            job.fail("The backup file names a mail folder that cannot be restored: " + v);
            continue;
        }
        ExtractPrefix(job, v, root, true);
    }
}

std::vector<std::string> profileEntries(const std::string& n) {
    std::vector<std::string> out;
    for (const std::string& file : ProfileFiles())
        out.push_back(n + "\\" + file);
    return out;
}

// The recorded profile folders: entry k - 1 is "Dir" + k of infobak.ini, the folder of identity
// row k - 1.
std::vector<std::string> recordedProfiles(ClientJob& job) {
    DirList list;
    job.take(ReadDirList(InfoBakFile, list));
    return list.values;
}

std::string profileOfRow(const std::vector<std::string>& dirs, int r) {
    return r < static_cast<int>(dirs.size()) ? plat::excludeTrailingBackslash(dirs[static_cast<size_t>(r)])
                                             : std::string();
}

struct RestoredProfile {
    std::string name;      // the display name of its row
    std::string backedUp;  // its folder on the machine the backup was made on
    std::string now;       // its folder now
};

// A profile list read whole within the cap of list files; false when it is missing, larger or
// cannot be read.
bool readProfileList(const std::string& winPath, std::string& bytes) {
    const auto host = plat::resolvePath(winPath);
    return host && plat::readCappedFile(*host, ListFileCap, bytes) == plat::ReadStatus::Ok;
}

// Writes the whole file under a temporary name beside it and renames it over the old one.
bool replaceHostFile(const std::string& winPath, const std::string& bytes) {
    plat::forceDirectories(plat::excludeTrailingBackslash(plat::extractFilePath(winPath)));
    const auto host = plat::resolvePath(winPath);
    if (!host)
        return false;
    std::filesystem::path temp = *host;
    temp += ".kestrune-new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, *host, ec);
    if (ec)
        std::filesystem::remove(temp, ec);
    return !ec;
}

// Adds the restored profiles to this user's profile list, keeping the profiles it lists: each
// restored one takes its key from the backup's list (found by its old folder) with the folder
// it has now, and replaces a listed profile of the same name or folder. Without a list of its
// own the user gets the backup's, holding the restored profiles only.
void listRestoredProfiles(ClientJob& job, const std::string& a, const std::vector<RestoredProfile>& restored) {
    using mozilla::RegNode;
    const std::string listFile = a + "\\Mozilla\\" + kProfileList;

    std::optional<RegNode> fromBackup;
    if (ExtractToWork(job, {kProfileList}).ok() && plat::fileExists(WorkFile(kProfileList))) {
        std::string bytes;
        if (readProfileList(WorkFile(kProfileList), bytes))
            fromBackup = mozilla::ParseProfileRegistry(bytes);
        plat::deleteFile(WorkFile(kProfileList));  // read once; one that does not read is not kept either
    }
    RegNode tree;
    if (plat::fileExists(listFile)) {
        std::string bytes;
        std::optional<RegNode> current;
        if (readProfileList(listFile, bytes))
            current = mozilla::ParseProfileRegistry(bytes);
        if (!current) {
            job.fail("The profile list " + listFile + " cannot be read; the restored profiles were not added to it.");
            return;
        }
        tree = std::move(*current);
    } else if (fromBackup) {
        tree = *fromBackup;
        if (RegNode* profiles = mozilla::ProfilesKey(tree, false))
            profiles->keys.clear();
    } else {
        tree.name = "/";
    }
    RegNode& profiles = *mozilla::ProfilesKey(tree, true);
    const RegNode* backupProfiles = fromBackup ? mozilla::ProfilesKey(*fromBackup, false) : nullptr;

    // Keys are found by name and folder (without regard to case) through indexes, each folder
    // decoded once: a list of many profiles is matched in linear time.
    const unsigned cp = plat::ansiCodePage();
    auto folderKey = [&](const RegNode& k) { return plat::lowerAscii(plat::ansiToUtf8(k.text("directory"), cp)); };
    std::unordered_map<std::string, const RegNode*> backupByFolder;  // the last key of each folder
    if (backupProfiles)
        for (const RegNode& k : backupProfiles->keys)
            if (k.isKey())
                backupByFolder[folderKey(k)] = &k;
    std::vector<RegNode> keys = std::move(profiles.keys);
    std::vector<bool> kept(keys.size(), true);
    std::unordered_map<std::string, std::set<size_t>> byName, byFolder;  // the kept keys of each
    auto index = [&](size_t i, bool add) {
        std::set<size_t>& n = byName[plat::lowerAscii(keys[i].name)];
        std::set<size_t>& f = byFolder[folderKey(keys[i])];
        if (add)
            n.insert(i), f.insert(i);
        else
            n.erase(i), f.erase(i);
    };
    for (size_t i = 0; i < keys.size(); ++i)
        index(i, true);

    for (const RestoredProfile& p : restored) {
        RegNode key{p.name, 1, {}, {}, {}};
        if (const auto b = backupByFolder.find(plat::lowerAscii(p.backedUp)); b != backupByFolder.end())
            key = *b->second;
        const std::optional<std::string> folder = plat::utf8ToAnsi(p.now, cp);
        if (!folder) {
            job.fail("The folder " + p.now + " cannot be written into the profile list; the profile " + p.name +
                     " is not listed.");
            continue;
        }
        key.setText("directory", *folder);
        // In the place of the first listed profile of that name or folder; others of them go.
        std::set<size_t> same = byName[plat::lowerAscii(key.name)];
        const std::set<size_t>& sameFolder = byFolder[plat::lowerAscii(p.now)];
        same.insert(sameFolder.begin(), sameFolder.end());
        if (same.empty()) {
            keys.push_back(std::move(key));
            kept.push_back(true);
            index(keys.size() - 1, true);
            continue;
        }
        for (size_t i : same)
            index(i, false);
        const size_t at = *same.begin();
        keys[at] = std::move(key);
        index(at, true);
        for (size_t i : same)
            if (i != at)
                kept[i] = false;
    }
    profiles.keys.clear();
    for (size_t i = 0; i < keys.size(); ++i)
        if (kept[i])
            profiles.keys.push_back(std::move(keys[i]));
    // The profile to start with must be one the list holds.
    if (!profiles.key(profiles.text("CurrentProfile")) && !profiles.keys.empty())
        profiles.setText("CurrentProfile", profiles.keys.front().name);
    if (!replaceHostFile(listFile, mozilla::WriteProfileRegistry(tree)))
        job.fail("Cannot write the profile list " + listFile + ".");
}

}  // namespace

void ListMozillaContents(std::vector<std::string>& identities, std::vector<std::string>& items) {
    AddNetscapeItems(items);
    std::vector<std::string>& dirs = mozilla::MozillaProfileDirs();
    dirs.clear();
    const std::string a = appData();
    if (a.empty())
        return;
    const std::string list = a + "\\Mozilla\\" + kProfileList;
    if (!plat::fileExists(list))
        return;
    // Read within the cap of list files: a larger list names no profile.
    std::string bytes;
    if (!readProfileList(list, bytes))
        return;
    // The client writes the folders in the system's ANSI code page.
    for (const std::string& text : mozilla::ScanProfileList(bytes)) {
        dirs.push_back(plat::ansiToUtf8(text));
        Ui().processEvents();
    }
    for (const std::string& d : dirs)
        identities.push_back(mozilla::ProfileDisplayName(d));
}

Outcome BackupMozilla(ClientJob& job) {
    const std::string a = appData();
    const std::vector<std::string>& dirs = mozilla::MozillaProfileDirs();
    BeginBackupRoutine(job);

    IniPairs recorded;
    std::vector<std::string> names;
    for (int r = 0; r < job.IdentityCount; ++r) {
        if (!job.identityTicked(r))
            continue;
        const std::string& n = job.Identities[static_cast<size_t>(r)].Name;
        // Row r was listed for profile r; a row that does not name it (the list changed since)
        // stands for the profile of its name.
        std::string f;
        if (r < static_cast<int>(dirs.size()) && mozilla::ProfileDisplayName(dirs[static_cast<size_t>(r)]) == n)
            f = plat::excludeTrailingBackslash(dirs[static_cast<size_t>(r)]);
        else
            for (const std::string& d : dirs)
                if (f.empty() && mozilla::ProfileDisplayName(d) == n)
                    f = plat::excludeTrailingBackslash(d);
        // A refused profile leaves no trace: no [Identities] line (its row is unticked in this
        // job's copy) and no [Directory] line, so a restore cannot mistake another's files for it.
        auto refuse = [&](const std::string& text) {
            job.fail(text);
            job.Identities[static_cast<size_t>(r)].Checked = false;
        };
        if (!IsSafeComponent(n)) {
            refuse("The profile name " + n + " cannot be used as a folder name.");
            continue;
        }
        bool seen = false;
        for (const std::string& o : names)
            seen = seen || plat::equalsNoCase(o, n);
        if (seen) {
            // Its files would be stored under the same names as the first one's.
            refuse("Two profiles are named " + n + "; only the first one was backed up.");
            continue;
        }
        if (f.empty() || !IsSafeFolder(f + "\\") || placeOf(f).root.empty() || !plat::directoryExists(f)) {
            refuse("The profile folder " + (f.empty() ? n : f) + " does not exist.");
            continue;
        }
        names.push_back(n);
        // Numbered over the stored rows, so that "Dir" + k belongs to identity "Item" + k.
        recorded.emplace_back("Dir" + std::to_string(recorded.size() + 1), f);
        backupProfile(job, n, f);
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 1));
    }
    if (!a.empty() && job.take(ListFileFits(a + "\\Mozilla\\" + kProfileList, "The profile list")))
        QueueFile(a + "\\Mozilla\\" + kProfileList, "", a + "\\Mozilla");
    return EndBackupRoutine(job, recorded);
}

Outcome RestoreMozilla(ClientJob& job) {
    if (!StartRestore(job))
        return job.outcome();
    const std::vector<std::string> dirs = recordedProfiles(job);
    // This user's application-data folder, not the one of the machine the backup was made on.
    const std::string a = appData();
    job.ClientFolder = a;
    const std::string ownRoot = a + kProfilesPart;
    if (a.empty() || !FolderContained(ownRoot)) {
        job.fail("The application-data folder of the user is not set; no profile was restored.");
        return job.outcome();
    }

    std::vector<RestoredProfile> restored;
    for (int r = 0; r < job.IdentityCount; ++r) {
        if (!job.identityTicked(r))
            continue;
        const std::string& n = job.Identities[static_cast<size_t>(r)].Name;
        if (!job.take(CheckNameFromBackup(n, "a profile")))
            continue;
        const std::string f = profileOfRow(dirs, r);
        const ProfilePlace pl = placeOf(f);
        const std::string rel =
            !pl.root.empty() && f.size() > pl.root.size() + 1 ? f.substr(pl.root.size() + 1) : std::string();
        // A profile of the application-data folder comes back below this user's profiles
        // folder in the same "<name>\<folder>" form; one kept elsewhere stays where it was when
        // that folder belongs to this setup.
        std::string target = ownRoot + "\\" + rel;
        std::string root = ownRoot;
        if (pl.base.empty() && IsSafeFolder(f + "\\") && FolderContained(f) && FolderContained(pl.root)) {
            target = f;
            root = pl.root;
        }
        if (rel.empty() || !IsSafeListedFolder(rel) || !IsSafeFolder(target + "\\") || !FolderContained(target)) {
            job.fail("The backup file names no usable profile folder for " + n + ".");
            continue;
        }
        // The profile list names a profile only when all its files came back.
        RestorePart(
            "the profile " + n,
            [&] {
                const DirList list = extractFolderList(job, n);
                extractMailFolders(job, list, root + "\\");
                ExtractEntries(job, profileEntries(n), target + "\\");
            },
            [&] {
                restored.push_back({n, f, target});
            });
    }
    // The profile list changes only when a profile came back; those that did are listed also
    // when a later one failed.
    if (!restored.empty() && !job.Report.stopped())
        listRestoredProfiles(job, a, restored);
    return job.outcome();
}

Outcome RestoreMozillaToPath(ClientJob& job) {
    const std::string t = plat::includeTrailingBackslash(job.TargetFolder);
    if (!StartRestore(job))
        return job.outcome();
    const std::vector<std::string> dirs = recordedProfiles(job);
    if (job.IdentityCount == 0)
        return job.outcome();

    for (int r = 0; r < job.IdentityCount; ++r) {
        if (!job.identityTicked(r))
            continue;
        const std::string& n = job.Identities[static_cast<size_t>(r)].Name;
        if (!job.take(CheckNameFromBackup(n, "a profile")))
            continue;
        const DirList list = extractFolderList(job, n);
        extractMailFolders(job, list, t + "Profiles\\");
        // The profile files beside their mail: T\Profiles\ + the profile folder below its root.
        const std::string f = profileOfRow(dirs, r);
        const ProfilePlace pl = placeOf(f);
        std::string rel = !pl.root.empty() && f.size() > pl.root.size() ? f.substr(pl.root.size() + 1) : std::string();
        if (rel.empty() || !IsSafeFolder(f + "\\") || !IsSafeListedFolder(rel))
            rel = n;
        ExtractEntries(job, profileEntries(n), t + "Profiles\\" + rel + "\\");
    }
    // The same target for every row: once is enough.
    ExtractEntries(job, {"Registry.dat"}, t);
    return job.outcome();
}

std::vector<settings::JudgedFile> MozillaSettingsFiles() {
    return {{"prefs.js", {settings::Form::Prefs, true, settings::NetscapePrefs()}}};
}

}  // namespace engine
