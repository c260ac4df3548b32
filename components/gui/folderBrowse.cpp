/*
 * A folder picker built on the platform's folder dialog. Execute resolves Root to an area through
 * the Shell Folders registry values and starts the dialog at the nearest existing folder of
 * FolderName, or at the root folder. It accepts a choice only when that choice lies on a drive and
 * inside a file-system root; only then are FolderName and the display name set. Browse flags are
 * kept in a bit word translated through kFlagBits. The free functions name drives, test
 * containment and map typed host or drive paths to an existing folder.
 */
#include "components/gui/folderBrowse.h"

#include <filesystem>
#include <utility>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/shell_folders.h"
#include "platform/strutil.h"
#include "platform/ui_seam.h"

namespace {

// Each flag paired with its bit in flagWord_. Bits not listed here, such as Validate, are left
// untouched by SetFlags and hidden by Flags.
constexpr std::pair<TBrowseFlag, uint32_t> kFlagBits[] = {
    {bf_BrowseForComputer, bif::BrowseForComputer},
    {bf_BrowseForPrinter, bif::BrowseForPrinter},
    {bf_DontGoBelowDomain, bif::DontGoBelowDomain},
    {bf_statustext, bif::StatusText},
    {bf_ReturnFSanceStors, bif::ReturnFsAncestors},
    {bf_ReturnOnlyFSDIRS, bif::ReturnOnlyFsDirs},
    {bf_EditBox, bif::EditBox},
};

struct ShellFolder {
    TBrowseLocation location;
    plat::RegRoot root;
    const char* value;  // value name under Shell Folders
};

// Locations absent from this table resolve to the whole file system.
constexpr ShellFolder kShellFolderValues[] = {
    {bl_PROGRAMS, plat::RegRoot::CurrentUser, "Programs"},
    {bl_PERSONAL, plat::RegRoot::CurrentUser, "Personal"},
    {bl_FAVORITES, plat::RegRoot::CurrentUser, "Favorites"},
    {bl_STARTUP, plat::RegRoot::CurrentUser, "Startup"},
    {bl_RECENT, plat::RegRoot::CurrentUser, "Recent"},
    {bl_SENDTO, plat::RegRoot::CurrentUser, "SendTo"},
    {bl_STARTMENU, plat::RegRoot::CurrentUser, "Start Menu"},
    {bl_DESKTOPDIRECTORY, plat::RegRoot::CurrentUser, "Desktop"},
    {bl_NETHOOD, plat::RegRoot::CurrentUser, "NetHood"},
    {bl_FONTS, plat::RegRoot::CurrentUser, "Fonts"},
    {bl_TEMPLATES, plat::RegRoot::CurrentUser, "Templates"},
    {bl_COMMON_STARTMENU, plat::RegRoot::LocalMachine, "Common Start Menu"},
    {bl_COMMON_PROGRAMS, plat::RegRoot::LocalMachine, "Common Programs"},
    {bl_COMMON_STARTUP, plat::RegRoot::LocalMachine, "Common Startup"},
    {bl_COMMON_DESKTOPDIRECTORY, plat::RegRoot::LocalMachine, "Common Desktop"},
    {bl_APPDATA, plat::RegRoot::CurrentUser, "AppData"},
    {bl_PRINTHOOD, plat::RegRoot::CurrentUser, "PrintHood"},
};

// Shell Folders is read first. User Shell Folders is read only when the first key has no value,
// and its environment references are expanded. An empty result means neither key gave a value.
std::string readFolderValue(plat::RegRoot root, const char* value) {
    plat::Registry reg(root);
    if (reg.openKeyReadOnly(plat::kShellFoldersKey))
        if (auto s = reg.readString(value); s && !s->empty())
            return *s;
    if (reg.openKeyReadOnly(plat::kUserShellFoldersKey))
        if (auto s = reg.readString(value); s && !s->empty())
            return plat::expandEnvironmentStrings(*s);
    return {};
}

// "C:" and "C:\" give "C:\"; any other path loses its trailing backslashes.
std::string normalFolder(std::string path) {
    // The size check keeps the "C:\" form intact; "D:\Data\\" becomes "D:\Data".
    while (path.size() > 3 && path.back() == '\\')
        path.pop_back();
    if (path.size() == 2 && path[1] == ':')
        path += '\\';
    return path;
}

bool isDriveRoot(const std::string& path) {
    // Only the exact three-character drive form counts, so callers normalise first.
    return path.size() == 3 && path[1] == ':' && path[2] == '\\';
}

}  // namespace

TBrowseForFolder::TBrowseForFolder(QObject* owner, const QString& name) : QObject(owner) {
    if (!name.isEmpty())
        setObjectName(name);
}

TBrowseFlags TBrowseForFolder::Flags() const {
    TBrowseFlags flags;
    for (const auto& [flag, bit] : kFlagBits)
        if (flagWord_ & bit)
            flags.insert(flag);
    return flags;
}

void TBrowseForFolder::SetFlags(const TBrowseFlags& flags) {
    // Every known flag is either set or cleared, so for these bits the word matches the given set
    // exactly.
    for (const auto& [flag, bit] : kFlagBits) {
        if (flags.count(flag))
            flagWord_ |= bit;
        else
            flagWord_ &= ~bit;
    }
}

std::string TBrowseForFolder::DialogTitle() const {
    // Qt's folder dialog has no status line: the status text joins the title.
    if ((flagWord_ & bif::StatusText) && !StatusText.empty())
        return Caption + " - " + StatusText;
    return Caption;
}

std::string TBrowseForFolder::DialogStart(const TBrowseRoot& root) const {
    const std::string start = NearestExistingFolder(FolderName);
    // A start outside the root folder is replaced by the root itself.
    if (root.kind == TBrowseRoot::Folder && !PathIsInFolder(start, root.Path))
        return root.Path;
    return start;
}

TBrowseRoot TBrowseForFolder::ResolveRoot(TBrowseLocation location) {
    switch (location) {
        // Virtual locations have no folder, so Execute rejects every choice made under them.
        case bl_CONTROLS:
        case bl_PRINTERS:
        case bl_BITBUCKET:
        case bl_NETWORK:
            return {TBrowseRoot::NoFileSystem, {}};
        default:
            break;
    }
    for (const ShellFolder& f : kShellFolderValues) {
        if (f.location != location)
            continue;
        const std::string path = normalFolder(readFolderValue(f.root, f.value));
        // A missing value, or a folder that no longer exists, falls back to the whole file system.
        if (!path.empty() && plat::directoryExists(path))
            return {TBrowseRoot::Folder, path};
        break;
    }
    // bl_STANDART, bl_CUSTOM (never set), the desktop and My Computer span every drive.
    return {TBrowseRoot::Whole, {}};
}

bool TBrowseForFolder::Execute() {
    const TBrowseRoot root = ResolveRoot(Root);
    // Validate is set on each Execute and stays set afterwards.
    flagWord_ |= bif::Validate;

    std::string chosen = plat::ui().folderDialog(DialogTitle(), DialogStart(root));
    // An empty choice returns false and leaves FolderName and the display name unchanged.
    if (chosen.empty())
        return false;
    chosen = normalFolder(chosen);
    if (!plat::resolvePath(chosen))
        return false;  // not on a drive of the prefix
    if (root.kind == TBrowseRoot::NoFileSystem ||
        (root.kind == TBrowseRoot::Folder && !PathIsInFolder(chosen, root.Path)))
        return false;

    FolderName = chosen;
    // A drive root shows as, for example, "Local Disk (C:)"; any other folder shows as its last
    // name.
    displayName_ = isDriveRoot(chosen) ? DriveDisplayName(chosen[0]) : plat::extractFileName(chosen);
    return true;
}

std::string DriveDisplayName(char letter) {
    // Only ASCII lower-case letters are raised; every other character passes unchanged.
    const char upper = static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
    const char* kind = "Local Disk";
    switch (plat::driveType(upper)) {
        case plat::DriveType::Removable:
            kind = "Removable Disk";
            break;
        case plat::DriveType::CdRom:
            kind = "CD Drive";
            break;
        case plat::DriveType::Remote:
            kind = "Network Drive";
            break;
        case plat::DriveType::RamDisk:
            kind = "RAM Disk";
            break;
        default:
            break;
    }
    // For example, a removable drive d gives "Removable Disk (D:)".
    return std::string(kind) + " (" + upper + ":)";
}

bool PathIsInFolder(const std::string& path, const std::string& folder) {
    const std::string p = normalFolder(path);
    const std::string f = normalFolder(folder);
    // Both paths are compared after normalising, and the prefix comparison ignores case.
    if (f.empty() || p.size() < f.size())
        return false;
    if (!plat::equalsNoCase(p.substr(0, f.size()), f))
        return false;
    // The match must end at a path boundary. "C:\Data" holds "C:\Data\x" but not "C:\Database",
    // and root "C:\" ends in a backslash, so it holds every path on C.
    return p.size() == f.size() || f.back() == '\\' || p[f.size()] == '\\';
}

std::optional<std::string> WindowsPathOnADrive(const std::string& typed) {
    // A path starting with '/' is a host path: it is normalised lexically and mapped to a Windows
    // path, with a trailing '/' kept as a backslash. Without a mapping, the result is nullopt.
    if (!typed.empty() && typed[0] == '/') {
        const std::filesystem::path host = std::filesystem::path(typed).lexically_normal();
        std::optional<std::string> win = plat::toWindowsPath(host);
        if (win && typed.back() == '/')
            *win = plat::includeTrailingBackslash(*win);
        return win;
    }
    const bool driveLetter = typed.size() >= 2 && typed[1] == ':' &&
                             ((typed[0] >= 'a' && typed[0] <= 'z') || (typed[0] >= 'A' && typed[0] <= 'Z'));
    // Otherwise a letter followed by ':' is required and that drive's root must resolve. The rest
    // of the path is returned as typed, without checks.
    if (!driveLetter || !plat::resolvePath(typed.substr(0, 2) + "\\"))
        return std::nullopt;
    return typed;
}

std::string NearestExistingFolder(const std::string& typed) {
    std::string folder = WindowsPathOnADrive(typed).value_or("");
    // Tries the folder, then each parent in turn, until one exists.
    while (!folder.empty()) {
        if (plat::directoryExists(folder))
            return normalFolder(folder);
        const std::string above = plat::extractFilePath(plat::excludeTrailingBackslash(folder));
        // Stops when no parent is left or the parent equals the folder itself.
        if (above.empty() || above == folder)
            break;
        folder = above;
    }
    // Without any usable folder, falls back to the user's Personal folder and then to C:\.
    const std::string documents = normalFolder(readFolderValue(plat::RegRoot::CurrentUser, "Personal"));
    if (!documents.empty() && plat::directoryExists(documents))
        return documents;
    return "C:\\";
}
