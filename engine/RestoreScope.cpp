#include "engine/RestoreScope.h"

#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "engine/EngineState.h"
#include "platform/containment.h"
#include "platform/paths.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "platform/shell_folders.h"
#include "platform/strutil.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

struct Scope {
    bool active = false;
    bool direct = false;
    TClientCode code = ClientNone;
    std::optional<fs::path> prefix;  // direct restore: the prefix folder
    std::vector<fs::path> folders;   // shell folders, current settings, the target folder
    std::optional<fs::path> work;    // WorkDir
    std::vector<fs::path> homes;     // the user's home folder (a setting naming it opens nothing)
    std::vector<fs::path> closed;    // direct restore: Startup and Windows folders, lower case
    // Direct restore: the user's shell folders and profile folder themselves, and the system
    // drive's root: no folder of a backup's own, only a current setting may name one.
    std::vector<fs::path> shells;
    std::vector<fs::path> current;    // the folders of AllowCurrentFolder
    std::optional<fs::path> windows;  // direct restore: the Windows folder, lower case
    // Verdicts of FolderInRestoreScope by folder, with the number of `folders` they were judged
    // with: a restore writes no links, and its scope only grows, so a folder inside stays inside
    // and one outside is judged again once another folder was allowed.
    struct Verdict {
        size_t folders = 0;
        bool inside = false;
    };
    std::unordered_map<std::string, Verdict> verdicts;
};

Scope& scope() {
    static Scope s;
    return s;
}

fs::path lowered(const fs::path& p) {
    return fs::path(plat::lowerAscii(p.string()));
}

// The user's home folder, as $HOME and the password database name it.
std::vector<fs::path> homeFolders() {
    std::vector<fs::path> out;
    std::vector<std::string> named;
    if (const char* h = std::getenv("HOME"); h && *h)
        named.emplace_back(h);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        named.emplace_back(pw->pw_dir);
    for (const std::string& h : named)
        if (std::optional<fs::path> p = plat::followedPath(fs::absolute(h)))
            out.push_back(*p);
    return out;
}

// Whether a folder a setting names would open far more than one client's data: the host's
// root, the user's home folder or a folder that holds it (Wine links Documents to the home
// folder itself when there is no XDG documents folder), or a folder that holds the prefix.
bool opensTooMuch(const Scope& s, const fs::path& p) {
    if (!p.has_relative_path())
        return true;
    for (const fs::path& h : s.homes)
        if (plat::liesWithin(h, p))
            return true;
    return s.prefix && plat::liesWithin(*s.prefix, p);
}

// Adds a folder to the scope; returns its host path when it was added.
std::optional<fs::path> addFolder(Scope& s, const std::string& winFolder, bool rootsToo = false) {
    if (winFolder.size() < 3)
        return std::nullopt;  // never a bare drive ("C:") taken as its root by mistake
    // A setting that names a whole drive, or leads to the host's root or the home folder, would
    // open everything (Z: is the host); the user's own target folder may.
    const bool driveRoot = winFolder.find_first_not_of("\\/", 2) == std::string::npos;
    std::optional<fs::path> p = plat::followedWinPath(winFolder);
    if (!p || !(rootsToo || (!driveRoot && !opensTooMuch(s, *p))))
        return std::nullopt;
    s.folders.push_back(*p);
    return p;
}

const char* const kShellKeys[] = {plat::kShellFoldersKey, plat::kUserShellFoldersKey};

// Every value of the shell-folder keys that names a drive path.
void addShellFolders(Scope& s) {
    for (plat::RegRoot root : {plat::RegRoot::CurrentUser, plat::RegRoot::LocalMachine}) {
        for (const char* key : kShellKeys) {
            plat::Registry reg(root);
            if (!reg.openKeyReadOnly(key))
                continue;
            for (const std::string& name : reg.valueNames()) {
                const std::string value = reg.readString(name).value_or("");
                if (std::optional<fs::path> p = addFolder(s, plat::expandEnvironmentStrings(value)))
                    s.shells.push_back(*p);
            }
        }
    }
}

// The folders a backup never names as a folder of its own, though they lie in the scope: the
// user's profile folder and the system drive's root hold the user's own files as the shell
// folders do.
void addShellSelves(Scope& s) {
    for (const std::string& w : {plat::expandEnvironmentStrings("%USERPROFILE%"), std::string("C:\\")})
        if (w.size() >= 3 && w[1] == ':')
            if (std::optional<fs::path> p = plat::followedWinPath(w))
                s.shells.push_back(*p);
}

// The folders a direct restore never writes into, though they lie inside the setup: Wine runs
// what the Startup folders hold at every start of the prefix, and loads modules from the Windows
// folder. Lower case: Wine finds a file there whatever the case of its name.
void addClosedFolders(Scope& s) {
    std::vector<std::string> named = {plat::windowsDir(), plat::expandEnvironmentStrings("%SystemRoot%"),
                                      plat::expandEnvironmentStrings("%windir%")};
    for (plat::RegRoot root : {plat::RegRoot::CurrentUser, plat::RegRoot::LocalMachine})
        for (const char* key : kShellKeys)
            for (const char* value : {"Startup", "Common Startup", "AltStartup", "Common AltStartup"}) {
                plat::Registry reg(root);
                if (reg.openKeyReadOnly(key))
                    named.push_back(plat::expandEnvironmentStrings(reg.readString(value).value_or("")));
            }
    for (const std::string& w : named)
        if (w.size() > 3 && w[1] == ':')
            if (std::optional<fs::path> p = plat::followedWinPath(w); p && p->has_relative_path())
                s.closed.push_back(lowered(*p));
    if (std::optional<fs::path> w = plat::followedWinPath(plat::windowsDir()))
        s.windows = lowered(*w);
}

// Netscape 4 keeps its profile list in the Windows folder under this fixed name.
bool fixedWindowsFileName(TClientCode code, const std::string& name) {
    return code == ClientNetscape4 && plat::equalsNoCase(name, "nsreg.dat");
}

// Whether `p` lies in a closed folder: one of `s.closed`, or any "Start Menu\Programs\StartUp"
// (the places every Windows version keeps its Startup folders in).
bool inClosedFolder(const Scope& s, const fs::path& p) {
    const fs::path low = lowered(p);
    for (const fs::path& c : s.closed)
        if (plat::liesWithin(low, c))
            return true;
    std::vector<std::string> parts;
    for (const fs::path& part : low)
        parts.push_back(part.string());
    for (size_t i = 0; i + 2 < parts.size(); ++i)
        if (parts[i] == "start menu" && parts[i + 1] == "programs" && parts[i + 2] == "startup")
            return true;
    return false;
}

// Whether `p` lies inside `s`; WorkDir counts only for the files the restore writes (`output`).
bool inScope(const Scope& s, const fs::path& p, bool output) {
    const bool work = output && s.work && plat::liesWithin(p, *s.work);
    const bool fixedFile = output && s.windows && lowered(p.parent_path()) == *s.windows &&
                           fixedWindowsFileName(s.code, p.filename().string());
    if (s.direct && !work && !fixedFile && inClosedFolder(s, p))
        return false;
    if (s.prefix) {
        // The prefix's own files (its hives) and its drive links are never a place for a backup.
        if (plat::liesWithin(p, *s.prefix / "dosdevices"))
            return false;
        if (output && p.parent_path() == *s.prefix)
            return false;
        if (plat::liesWithin(p, *s.prefix))
            return true;
    }
    for (const fs::path& f : s.folders)
        if (plat::liesWithin(p, f))
            return true;
    return work;
}

// Whether a direct restore meets a shell folder itself (not a folder below it) that no current
// setting of the client names: the user's own files lie there, and an item the backup puts
// there goes to the current or default folder instead.
bool shellItself(const Scope& s, const fs::path& p) {
    if (!s.direct)
        return false;
    bool shell = false;
    for (const fs::path& f : s.shells)
        shell = shell || p == f;
    if (!shell)
        return false;
    for (const fs::path& c : s.current)
        if (plat::liesWithin(p, c))
            return false;
    return true;
}

void begin(TClientCode code, bool direct) {
    Scope& s = scope();
    s = Scope{};
    s.active = true;
    s.direct = direct;
    s.code = code;
    s.homes = homeFolders();
    // A work folder at the host's root would let every file through.
    if (auto w = plat::followedWinPath(Engine().WorkDir); w && w->has_relative_path())
        s.work = w;
}

}  // namespace

void BeginDirectRestoreScope(TClientCode code) {
    begin(code, true);
    Scope& s = scope();
    s.prefix = plat::followedPath(fs::absolute(plat::prefixDir()));
    // The system drive is the Windows setup's own even when its link leads out of the prefix
    // folder (never when it is the host's root).
    if (auto c = plat::followedWinPath("C:\\");
        c && !opensTooMuch(s, *c) && !(s.prefix && plat::liesWithin(*c, *s.prefix)))
        s.folders.push_back(*c);
    addShellFolders(s);
    addShellSelves(s);
    addClosedFolders(s);
}

void BeginFolderRestoreScope(TClientCode code, const std::string& targetFolder) {
    begin(code, false);
    addFolder(scope(), targetFolder, true);
}

void EndRestoreScope() {
    scope() = Scope{};
}

TClientCode DirectRestoreClient() {
    return scope().active && scope().direct ? scope().code : ClientNone;
}

void AllowCurrentFolder(const std::string& winFolder) {
    if (scope().active && scope().direct)
        if (std::optional<fs::path> p = addFolder(scope(), winFolder))
            scope().current.push_back(*p);
}

bool FolderInRestoreScope(const std::string& winFolder) {
    Scope& s = scope();
    if (s.active) {
        // Restores judge the same folders once per identity.
        const auto known = s.verdicts.find(winFolder);
        if (known != s.verdicts.end() && (known->second.inside || known->second.folders == s.folders.size()))
            return known->second.inside;
        const std::optional<fs::path> p = plat::followedWinPath(winFolder);
        const bool inside = p && inScope(s, *p, false) && !shellItself(s, *p);
        s.verdicts[winFolder] = {s.folders.size(), inside};
        return inside;
    }
    const std::optional<fs::path> p = plat::followedWinPath(winFolder);
    if (!p)
        return false;
    Scope outside;
    outside.prefix = plat::followedPath(fs::absolute(plat::prefixDir()));
    outside.homes = homeFolders();
    addShellFolders(outside);
    return inScope(outside, *p, false);
}

bool OutputInRestoreScope(const fs::path& followed) {
    return !scope().active || inScope(scope(), followed, true);
}

bool JudgedByName(const std::string& name) {
    return scope().active && scope().direct && fixedWindowsFileName(scope().code, name);
}

bool IsProgramFileName(const std::string& name) {
    static const char* const kinds[] = {".exe", ".dll", ".com", ".bat",     ".cmd", ".scr", ".pif",
                                        ".cpl", ".msi", ".vbs", ".vbe",     ".js",  ".jse", ".wsf",
                                        ".wsh", ".ps1", ".lnk", ".desktop", ".sh"};
    // Trailing dots and blanks do not count: Windows drops them from a name.
    std::string n = name;
    while (!n.empty() && (n.back() == '.' || n.back() == ' '))
        n.pop_back();
    for (const char* kind : kinds)
        if (plat::endsWithNoCase(n, kind))
            return true;
    return false;
}

bool FileKindAllowed(const std::string& name) {
    if (!IsProgramFileName(name))
        return true;
    // The Netscape and Mozilla preference files are scripts by name; their backups store them
    // under these fixed names.
    const TClientCode code = scope().active ? scope().code : ClientNone;
    if (code == ClientNetscape4)
        return plat::equalsNoCase(name, "prefs.js") || plat::equalsNoCase(name, "liprefs.js");
    if (code == ClientMozilla)
        return plat::equalsNoCase(name, "prefs.js");
    return false;
}

}  // namespace engine
