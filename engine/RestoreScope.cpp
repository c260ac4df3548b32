#include "engine/RestoreScope.h"

#include <optional>
#include <vector>

#include "engine/EngineState.h"
#include "platform/containment.h"
#include "platform/paths.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "platform/strutil.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

struct Scope {
    bool active = false;
    bool direct = false;
    TClientCode code = ClientNone;
    std::optional<fs::path> prefix;     // direct restore: the prefix folder
    std::vector<fs::path> folders;      // shell folders, current settings, the target folder
    std::optional<fs::path> work;       // WorkDir
};

Scope& scope() {
    static Scope s;
    return s;
}

void addFolder(std::vector<fs::path>& to, const std::string& winFolder, bool rootsToo = false) {
    if (winFolder.size() < 3) return;   // never a bare drive ("C:") taken as its root by mistake
    // A setting that names a whole drive, or leads to the host's root, would open everything
    // (Z: is the host); the user's own target folder may.
    const bool driveRoot = winFolder.find_first_not_of("\\/", 2) == std::string::npos;
    if (std::optional<fs::path> p = plat::followedWinPath(winFolder);
        p && (rootsToo || (!driveRoot && p->has_relative_path())))
        to.push_back(*p);
}

// Every value of the shell-folder keys that names a drive path.
void addShellFolders(std::vector<fs::path>& to) {
    const char* const keys[] = {"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"};
    for (plat::RegRoot root : {plat::RegRoot::CurrentUser, plat::RegRoot::LocalMachine}) {
        for (const char* key : keys) {
            plat::Registry reg(root);
            if (!reg.openKeyReadOnly(key)) continue;
            for (const std::string& name : reg.valueNames()) {
                const std::string value = reg.readString(name).value_or("");
                addFolder(to, plat::expandEnvironmentStrings(value));
            }
        }
    }
}

// Whether `p` lies inside `s`; WorkDir counts only for the files the restore writes (`output`).
bool inScope(const Scope& s, const fs::path& p, bool output) {
    if (s.prefix) {
        // The prefix's own files (its hives) and its drive links are never a place for a backup.
        if (plat::liesWithin(p, *s.prefix / "dosdevices")) return false;
        if (output && p.parent_path() == *s.prefix) return false;
        if (plat::liesWithin(p, *s.prefix)) return true;
    }
    for (const fs::path& f : s.folders)
        if (plat::liesWithin(p, f)) return true;
    return output && s.work && plat::liesWithin(p, *s.work);
}

void begin(TClientCode code, bool direct) {
    Scope& s = scope();
    s = Scope{};
    s.active = true;
    s.direct = direct;
    s.code = code;
    // A work folder at the host's root would let every file through.
    if (auto w = plat::followedWinPath(Engine().WorkDir); w && w->has_relative_path()) s.work = w;
}

} // namespace

void BeginDirectRestoreScope(TClientCode code) {
    begin(code, true);
    Scope& s = scope();
    s.prefix = plat::followedPath(fs::absolute(plat::prefixDir()));
    // The system drive is the Windows setup's own even when its link leads out of the prefix
    // folder (never when it is the host's root).
    if (auto c = plat::followedWinPath("C:\\"); c && c->has_relative_path() && !(s.prefix && plat::liesWithin(*c, *s.prefix)))
        s.folders.push_back(*c);
    addShellFolders(s.folders);
}

void BeginFolderRestoreScope(TClientCode code, const std::string& targetFolder) {
    begin(code, false);
    addFolder(scope().folders, targetFolder, true);
}

void EndRestoreScope() { scope() = Scope{}; }

void AllowCurrentFolder(const std::string& winFolder) {
    if (scope().active && scope().direct) addFolder(scope().folders, winFolder);
}

bool FolderInRestoreScope(const std::string& winFolder) {
    const std::optional<fs::path> p = plat::followedWinPath(winFolder);
    if (!p) return false;
    if (scope().active) return inScope(scope(), *p, false);
    Scope outside;
    outside.prefix = plat::followedPath(fs::absolute(plat::prefixDir()));
    addShellFolders(outside.folders);
    return inScope(outside, *p, false);
}

bool OutputInRestoreScope(const fs::path& followed) {
    return !scope().active || inScope(scope(), followed, true);
}

bool IsProgramFileName(const std::string& name) {
    static const char* const kinds[] = {".exe", ".dll", ".com", ".bat", ".cmd", ".scr", ".pif", ".cpl", ".msi", ".vbs",
                                        ".vbe", ".js",  ".jse", ".wsf", ".wsh", ".ps1", ".lnk", ".desktop", ".sh"};
    // Trailing dots and blanks do not count: Windows drops them from a name.
    std::string n = name;
    while (!n.empty() && (n.back() == '.' || n.back() == ' ')) n.pop_back();
    for (const char* kind : kinds)
        if (plat::endsWithNoCase(n, kind)) return true;
    return false;
}

bool FileKindAllowed(const std::string& name) {
    if (!IsProgramFileName(name)) return true;
    // The Netscape and Mozilla preference files are scripts by name; their backups store them
    // under these fixed names.
    const TClientCode code = scope().active ? scope().code : ClientNone;
    if (code == ClientNetscape4) return plat::equalsNoCase(name, "prefs.js") || plat::equalsNoCase(name, "liprefs.js");
    if (code == ClientMozilla) return plat::equalsNoCase(name, "prefs.js");
    return false;
}

} // namespace engine
