#include "engine/clients/Netscape6.h"

#include <fstream>
#include <iterator>

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/EngineUi.h"
#include "engine/clients/ClientSteps.h"
#include "platform/paths.h"
#include "platform/registry.h"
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
    size_t m = 0;   // letters of the word matched so far
    size_t i = 0;
    while (i < bytes.size()) {
        const char b = bytes[i++];
        // A byte that breaks a match is not tried again as the word's first letter.
        m = b == word[m] ? m + 1 : 0;
        if (m < word.size()) continue;
        ++i;   // the byte between the word and the text
        std::string text;
        while (i < bytes.size() && bytes[i] != '\0') text += bytes[i++];
        ++i;   // the zero byte
        out.push_back(text);
        m = 0;
    }
    return out;
}

std::string ProfileDisplayName(const std::string& profileDir) {
    const size_t last = profileDir.rfind('\\');
    if (last == std::string::npos || last == 0) return {};
    const size_t second = profileDir.rfind('\\', last - 1);
    if (second == std::string::npos) return {};
    return profileDir.substr(second + 1, last - second - 1);
}

const std::vector<std::string>& ProfileFiles() {
    static const std::vector<std::string> files = {"prefs.js",    "abook.mab",      "history.mab", "panacea.dat",
                                                   "xul.mfl",     "localstore.rdf", "panels.rdf"};
    return files;
}

} // namespace mozilla

namespace {

using namespace steps;
using mozilla::ProfileFiles;

const char* const kShellFolders = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char* const kProfilesPart = "\\Mozilla\\Profiles";
const char* const kProfileList = "registry.dat";

// A: the application-data folder, without trailing backslash.
std::string appData() {
    return plat::excludeTrailingBackslash(ReadRegString(plat::RegRoot::CurrentUser, kShellFolders, "AppData"));
}

// Where a profile folder F (no trailing backslash) lies: the folder B that holds its
// "Mozilla\Profiles" folder, and the profiles root (that folder) whose subfolders the stored mail
// paths start from. A profile kept elsewhere has no B; its root is the folder two levels above
// it, so its stored paths keep the same "<name>\<folder>\Mail\..." form.
struct ProfilePlace {
    std::string base;   // B, empty when F has no "\Mozilla\Profiles\" part
    std::string root;   // without trailing backslash; empty when F is too short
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
    if (parent != f && parent.find('\\') != std::string::npos) pl.root = StripLastPathPart(parent);
    return pl;
}

void backupProfile(ClientJob& job, const std::string& n, const std::string& f) {
    const std::string& w = Engine().WorkDir;
    const ProfilePlace pl = placeOf(f);
    const std::string mail = f + "\\Mail";
    job.ClientFolder = mail;

    IniPairs folders;
    if (!plat::directoryExists(mail)) {
        Fail("The folder " + mail + " does not exist.");
    } else {
        for (const std::string& g : FindDistinctFolders(mail + "\\*.*")) {
            if (!plat::startsWithNoCase(g, pl.root + "\\")) continue;
            QueueFolderFiles(plat::excludeTrailingBackslash(g), "", pl.root + "\\", "*");
            folders.emplace_back("Dir" + std::to_string(folders.size() + 1),
                                 plat::excludeTrailingBackslash(g.substr(pl.root.size() + 1)));
        }
    }

    const std::string profileDir = w + "\\" + n;
    if (!plat::directoryExists(profileDir)) plat::forceDirectories(profileDir);
    const std::string dirFile = profileDir + "\\" + DirectoryFile;
    if (!WriteControlFile(dirFile, {{"Directory", folders}})) Fail("Cannot write " + dirFile);
    QueueFile(dirFile, "", w + "\\");

    for (const std::string& file : ProfileFiles()) QueueFile(f + "\\" + file, n, f + "\\");
    QueueFile(mail + "\\accounts.ini", "", mail + "\\");
}

// Extracts N\directory.ini into WorkDir\N\ and returns its folder list.
DirList extractFolderList(const ClientJob& job, const std::string& n) {
    ExtractControlFile(job, n, DirectoryFile);
    DirList list = ReadDirList(n + "\\" + DirectoryFile);
    if (!list.present) Fail("The backup file holds no list of the mail folders of the profile " + n + ".");
    return list;
}

// The mail folders of a profile, last one first, each kept with its stored path below `root`.
void extractMailFolders(const ClientJob& job, const DirList& list, const std::string& root) {
    for (size_t k = list.values.size(); k >= 1; --k) {
        const std::string& v = list.values[k - 1];
        if (v.empty() || !IsSafeListedFolder(v)) {
            Fail("The backup file names a mail folder that cannot be restored: " + v);
            continue;
        }
        ExtractPrefix(job, v, root, true);
    }
}

std::vector<std::string> profileEntries(const std::string& n) {
    std::vector<std::string> out;
    for (const std::string& file : ProfileFiles()) out.push_back(n + "\\" + file);
    return out;
}

// The recorded profile folders: entry k - 1 is "Dir" + k of infobak.ini, the folder of identity
// row k - 1.
std::vector<std::string> recordedProfiles() {
    return ReadDirList(InfoBakFile).values;
}

std::string profileOfRow(const std::vector<std::string>& dirs, int r) {
    return r < static_cast<int>(dirs.size()) ? plat::excludeTrailingBackslash(dirs[static_cast<size_t>(r)])
                                             : std::string();
}

} // namespace

void ListMozillaContents(std::vector<std::string>& identities, std::vector<std::string>& items) {
    AddNetscapeItems(items);
    std::vector<std::string>& dirs = mozilla::MozillaProfileDirs();
    dirs.clear();
    const std::string a = appData();
    if (a.empty()) return;
    const std::string list = a + "\\Mozilla\\" + kProfileList;
    if (!plat::fileExists(list)) return;
    const auto host = plat::resolvePath(list);
    if (!host) return;
    std::ifstream in(*host, std::ios::binary);
    if (!in) return;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& text : mozilla::ScanProfileList(bytes)) {
        dirs.push_back(text);
        Ui().processEvents();
    }
    for (const std::string& d : dirs) identities.push_back(mozilla::ProfileDisplayName(d));
}

bool BackupMozilla(ClientJob& job) {
    const std::string a = appData();
    const std::vector<std::string>& dirs = mozilla::MozillaProfileDirs();
    BeginBackupRoutine(job);

    IniPairs recorded;
    std::vector<std::string> names;
    for (int r = 0; r < job.IdentityCount; ++r) {
        if (!job.identityTicked(r)) continue;
        const std::string& n = job.Identities[static_cast<size_t>(r)].Name;
        const std::string f =
            r < static_cast<int>(dirs.size()) ? plat::excludeTrailingBackslash(dirs[static_cast<size_t>(r)]) : "";
        // Numbered over the ticked rows, so that "Dir" + k belongs to identity "Item" + k.
        recorded.emplace_back("Dir" + std::to_string(recorded.size() + 1), f);
        if (!IsSafeComponent(n)) {
            Fail("The profile name " + n + " cannot be used as a folder name.");
            continue;
        }
        bool seen = false;
        for (const std::string& o : names) seen = seen || plat::equalsNoCase(o, n);
        if (seen) {
            // Its files would be stored under the same names as the first one's.
            Fail("Two profiles are named " + n + "; only the first one was backed up.");
            continue;
        }
        names.push_back(n);
        if (f.empty() || !IsSafeFolder(f + "\\") || placeOf(f).root.empty() || !plat::directoryExists(f)) {
            Fail("The profile folder " + (f.empty() ? n : f) + " does not exist.");
            continue;
        }
        backupProfile(job, n, f);
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 1));
    }
    if (!a.empty()) QueueFile(a + "\\Mozilla\\" + kProfileList, "", a + "\\Mozilla");
    return EndBackupRoutine(job, recorded);
}

bool RestoreMozilla(ClientJob& job) {
    EngineState& e = Engine();
    if (!StartRestore(job)) return e.OperationFailed;
    const std::vector<std::string> dirs = recordedProfiles();
    job.ClientFolder = appData();   // the profiles base B until a ticked row replaces it

    const std::string a = job.ClientFolder;
    for (int r = 0; r < job.IdentityCount; ++r) {
        std::string f = profileOfRow(dirs, r);
        if (job.identityTicked(r)) {
            const std::string& n = job.Identities[static_cast<size_t>(r)].Name;
            ProfilePlace pl = placeOf(f);
            if (!pl.root.empty() && IsSafeFolder(f + "\\") &&
                (!FolderContained(f) || !FolderContained(pl.root) || (!pl.base.empty() && !FolderContained(pl.base)))) {
                // A profile outside this setup comes back below this user's own profiles folder,
                // in the same "<name>\<folder>" form.
                const std::string rel = f.substr(pl.root.size() + 1);
                const ProfilePlace own{a, a + kProfilesPart};
                if (!a.empty() && IsSafeListedFolder(rel) && FolderContained(own.root + "\\" + rel)) {
                    f = own.root + "\\" + rel;
                    pl = own;
                } else {
                    pl.root.clear();
                }
            }
            if (!CheckNameFromBackup(n, "a profile")) {
                // nothing of this profile
            } else if (!IsSafeFolder(f + "\\") || pl.root.empty()) {
                Fail("The backup file names no usable profile folder for " + n + ".");
            } else {
                const DirList list = extractFolderList(job, n);
                if (!pl.base.empty()) job.ClientFolder = pl.base;
                extractMailFolders(job, list, pl.root + "\\");
                ExtractEntries(job, profileEntries(n), f + "\\");
            }
        }
        const std::string& b = job.ClientFolder;
        if (FolderContained(b)) ExtractEntries(job, {"Registry.dat"}, b + "\\Mozilla\\");
    }
    return e.OperationFailed;
}

bool RestoreMozillaToPath(ClientJob& job) {
    EngineState& e = Engine();
    const std::string t = plat::includeTrailingBackslash(job.TargetFolder);
    if (!StartRestore(job)) return e.OperationFailed;
    const std::vector<std::string> dirs = recordedProfiles();
    if (job.IdentityCount == 0) return e.OperationFailed;

    for (int r = 0; r < job.IdentityCount; ++r) {
        if (!job.identityTicked(r)) continue;
        const std::string& n = job.Identities[static_cast<size_t>(r)].Name;
        if (!CheckNameFromBackup(n, "a profile")) continue;
        const DirList list = extractFolderList(job, n);
        extractMailFolders(job, list, t + "Profiles\\");
        // The profile files beside their mail: T\Profiles\ + the profile folder below its root.
        const std::string f = profileOfRow(dirs, r);
        const ProfilePlace pl = placeOf(f);
        std::string rel = !pl.root.empty() && f.size() > pl.root.size() ? f.substr(pl.root.size() + 1) : std::string();
        if (rel.empty() || !IsSafeFolder(f + "\\") || !IsSafeListedFolder(rel)) rel = n;
        ExtractEntries(job, profileEntries(n), t + "Profiles\\" + rel + "\\");
    }
    // The same target for every row: once is enough.
    ExtractEntries(job, {"Registry.dat"}, t);
    return e.OperationFailed;
}

} // namespace engine
