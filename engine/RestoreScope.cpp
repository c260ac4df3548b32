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

const char* const kShellKeys[] = {plat::kShellFoldersKey, plat::kUserShellFoldersKey};

bool namedIn(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (plat::equalsNoCase(n, name))
            return true;
    return false;
}

}  // namespace

// Whether a folder a setting names would open far more than one client's data: the host's
// root, the user's home folder or a folder that holds it (Wine links Documents to the home
// folder itself when there is no XDG documents folder), or a folder that holds the prefix.
bool RestoreScope::opensTooMuch(const fs::path& p) const {
    if (!p.has_relative_path())
        return true;
    for (const fs::path& h : homes_)
        if (plat::liesWithin(h, p))
            return true;
    return prefix_ && plat::liesWithin(*prefix_, p);
}

// Adds a folder to the scope; returns its host path when it was added.
std::optional<fs::path> RestoreScope::addFolder(const std::string& winFolder, bool rootsToo) {
    if (winFolder.size() < 3)
        return std::nullopt;  // never a bare drive ("C:") taken as its root by mistake
    // A setting that names a whole drive, or leads to the host's root or the home folder, would
    // open everything (Z: is the host); the user's own target folder may.
    const bool driveRoot = winFolder.find_first_not_of("\\/", 2) == std::string::npos;
    std::optional<fs::path> p = plat::followedWinPath(winFolder);
    if (!p || !(rootsToo || (!driveRoot && !opensTooMuch(*p))))
        return std::nullopt;
    folders_.push_back(*p);
    return p;
}

// Every value of the shell-folder keys that names a drive path.
void RestoreScope::addShellFolders() {
    for (plat::RegRoot root : {plat::RegRoot::CurrentUser, plat::RegRoot::LocalMachine}) {
        for (const char* key : kShellKeys) {
            plat::Registry reg(root);
            if (!reg.openKeyReadOnly(key))
                continue;
            for (const std::string& name : reg.valueNames()) {
                const std::string value = reg.readString(name).value_or("");
                if (std::optional<fs::path> p = addFolder(plat::expandEnvironmentStrings(value)))
                    shells_.push_back(*p);
            }
        }
    }
}

// The folders a backup never names as a folder of its own, though they lie in the scope: the
// user's profile folder and the system drive's root hold the user's own files as the shell
// folders do.
void RestoreScope::addShellSelves() {
    for (const std::string& w : {plat::expandEnvironmentStrings("%USERPROFILE%"), std::string("C:\\")})
        if (w.size() >= 3 && w[1] == ':')
            if (std::optional<fs::path> p = plat::followedWinPath(w))
                shells_.push_back(*p);
}

// The folders a direct restore never writes into, though they lie inside the setup: Wine runs
// what the Startup folders hold at every start of the prefix, and loads modules from the Windows
// folder. Lower case: Wine finds a file there whatever the case of its name.
void RestoreScope::addClosedFolders() {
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
                closed_.push_back(lowered(*p));
    if (std::optional<fs::path> w = plat::followedWinPath(plat::windowsDir()))
        windows_ = lowered(*w);
}

bool RestoreScope::fixedWindowsFile(const std::string& name) const {
    return namedIn(fixed_.inWindowsFolder, name);
}

// Whether `p` lies in a closed folder: one of `closed_`, or any "Start Menu\Programs\StartUp"
// (the places every Windows version keeps its Startup folders in).
bool RestoreScope::inClosedFolder(const fs::path& p) const {
    const fs::path low = lowered(p);
    for (const fs::path& c : closed_)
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

// Whether `p` lies inside the scope; WorkDir counts only for the files the restore writes
// (`output`).
bool RestoreScope::inScope(const fs::path& p, bool output) const {
    const bool work = output && work_ && plat::liesWithin(p, *work_);
    const bool fixedFile =
        output && windows_ && lowered(p.parent_path()) == *windows_ && fixedWindowsFile(p.filename().string());
    if (direct_ && !work && !fixedFile && inClosedFolder(p))
        return false;
    if (prefix_) {
        // The prefix's own files (its hives) and its drive links are never a place for a backup.
        if (plat::liesWithin(p, *prefix_ / "dosdevices"))
            return false;
        if (output && p.parent_path() == *prefix_)
            return false;
        if (plat::liesWithin(p, *prefix_))
            return true;
    }
    for (const fs::path& f : folders_)
        if (plat::liesWithin(p, f))
            return true;
    return work;
}

// Whether a direct restore meets a shell folder itself (not a folder below it) that no current
// setting of the client names: the user's own files lie there, and an item the backup puts
// there goes to the current or default folder instead.
bool RestoreScope::shellItself(const fs::path& p) const {
    if (!direct_)
        return false;
    bool shell = false;
    for (const fs::path& f : shells_)
        shell = shell || p == f;
    if (!shell)
        return false;
    for (const fs::path& c : current_)
        if (plat::liesWithin(p, c))
            return false;
    return true;
}

RestoreScope RestoreScope::begin(FixedFileNames fixed, bool direct) {
    RestoreScope s;
    s.active_ = true;
    s.direct_ = direct;
    s.fixed_ = std::move(fixed);
    s.homes_ = homeFolders();
    // A work folder at the host's root would let every file through.
    if (auto w = plat::followedWinPath(Engine().WorkDir); w && w->has_relative_path())
        s.work_ = w;
    return s;
}

RestoreScope RestoreScope::Direct(FixedFileNames fixed, std::vector<settings::JudgedFile> judged) {
    RestoreScope s = begin(std::move(fixed), true);
    s.judged_ = std::move(judged);
    s.prefix_ = plat::followedPath(fs::absolute(plat::prefixDir()));
    // The system drive is the Windows setup's own even when its link leads out of the prefix
    // folder (never when it is the host's root).
    if (auto c = plat::followedWinPath("C:\\");
        c && !s.opensTooMuch(*c) && !(s.prefix_ && plat::liesWithin(*c, *s.prefix_)))
        s.folders_.push_back(*c);
    s.addShellFolders();
    s.addShellSelves();
    s.addClosedFolders();
    return s;
}

RestoreScope RestoreScope::IntoFolder(FixedFileNames fixed, const std::string& targetFolder) {
    RestoreScope s = begin(std::move(fixed), false);
    s.addFolder(targetFolder, true);
    return s;
}

void RestoreScope::allowCurrentFolder(const std::string& winFolder) {
    if (direct())
        if (std::optional<fs::path> p = addFolder(winFolder))
            current_.push_back(*p);
}

bool RestoreScope::folderInScope(const std::string& winFolder) {
    // Restores judge the same folders once per identity.
    const auto known = verdicts_.find(winFolder);
    if (known != verdicts_.end() && (known->second.inside || known->second.folders == folders_.size()))
        return known->second.inside;
    const std::optional<fs::path> p = plat::followedWinPath(winFolder);
    const bool inside = p && inScope(*p, false) && !shellItself(*p);
    verdicts_[winFolder] = {folders_.size(), inside};
    return inside;
}

bool RestoreScope::outputInScope(const fs::path& followed) const {
    return !active_ || inScope(followed, true);
}

bool RestoreScope::judgedByName(const std::string& name) const {
    return direct() && fixedWindowsFile(name);
}

bool RestoreScope::fileKindAllowed(const std::string& name) const {
    return !IsProgramFileName(name) || (active_ && namedIn(fixed_.programKinds, name));
}

void RestoreScope::noteImportedKey(const std::string& root, const std::string& key) {
    if (direct() && importedSeen_.insert(plat::upperAscii(root + "\\" + key)).second)
        imported_.emplace_back(root, key);
}

const settings::FileKind* RestoreScope::judgedSettings(const std::string& name) const {
    if (!direct())
        return nullptr;
    for (const settings::JudgedFile& f : judged_)
        if (plat::equalsNoCase(f.name, name))
            return &f.kind;
    return nullptr;
}

RestoreScope RestoreScope::Outside() {
    RestoreScope s;
    s.prefix_ = plat::followedPath(fs::absolute(plat::prefixDir()));
    s.homes_ = homeFolders();
    s.addShellFolders();
    return s;
}

void AllowCurrentFolder(const std::string& winFolder) {
    if (RestoreScope* s = Engine().Scope)
        s->allowCurrentFolder(winFolder);
}

bool FolderInRestoreScope(const std::string& winFolder) {
    if (RestoreScope* s = Engine().Scope; s && s->active())
        return s->folderInScope(winFolder);
    return RestoreScope::Outside().folderInScope(winFolder);
}

bool OutputInRestoreScope(const fs::path& followed) {
    const RestoreScope* s = Engine().Scope;
    return !s || s->outputInScope(followed);
}

bool JudgedByName(const std::string& name) {
    const RestoreScope* s = Engine().Scope;
    return s && s->judgedByName(name);
}

const settings::FileKind* JudgedSettingsFile(const std::string& name) {
    const RestoreScope* s = Engine().Scope;
    return s ? s->judgedSettings(name) : nullptr;
}

bool FileKindAllowed(const std::string& name) {
    const RestoreScope* s = Engine().Scope;
    return s ? s->fileKindAllowed(name) : !IsProgramFileName(name);
}

bool NamesWindowsCanHave(const std::string& relative) {
    for (unsigned char c : relative)
        if (c < 32 || c == '"' || c == '<' || c == '>' || c == '|' || c == ':' || c == '*' || c == '?')
            return false;
    return true;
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

}  // namespace engine
