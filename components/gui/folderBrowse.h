// TBrowseForFolder: the folder picker. Execute asks the user for a folder through the folder
// dialog of the UI seam (platform/ui_seam.h) and returns it in FolderName. The properties keep
// the shell dialog's model: a flag word, a root location and a status text.
#pragma once
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

enum TBrowseFlag {
    bf_BrowseForComputer,
    bf_BrowseForPrinter,
    bf_DontGoBelowDomain,
    bf_statustext,
    bf_ReturnFSanceStors,
    bf_ReturnOnlyFSDIRS,
    bf_EditBox,
};
using TBrowseFlags = std::set<TBrowseFlag>;

enum TBrowseLocation {
    bl_STANDART,
    bl_CUSTOM,
    bl_DESKTOP,
    bl_PROGRAMS,
    bl_CONTROLS,
    bl_PRINTERS,
    bl_PERSONAL,
    bl_FAVORITES,
    bl_STARTUP,
    bl_RECENT,
    bl_SENDTO,
    bl_BITBUCKET,
    bl_STARTMENU,
    bl_DESKTOPDIRECTORY,
    bl_DRIVES,
    bl_NETWORK,
    bl_NETHOOD,
    bl_FONTS,
    bl_TEMPLATES,
    bl_COMMON_STARTMENU,
    bl_COMMON_PROGRAMS,
    bl_COMMON_STARTUP,
    bl_COMMON_DESKTOPDIRECTORY,
    bl_APPDATA,
    bl_PRINTHOOD,
};

// Shell flag bits of the flag word.
namespace bif {
inline constexpr uint32_t ReturnOnlyFsDirs = 0x0001;
inline constexpr uint32_t DontGoBelowDomain = 0x0002;
inline constexpr uint32_t StatusText = 0x0004;
inline constexpr uint32_t ReturnFsAncestors = 0x0008;
inline constexpr uint32_t EditBox = 0x0010;
inline constexpr uint32_t Validate = 0x0020;
inline constexpr uint32_t BrowseForComputer = 0x1000;
inline constexpr uint32_t BrowseForPrinter = 0x2000;
}  // namespace bif

// The folder at the top of the dialog for a location.
struct TBrowseRoot {
    enum Kind {
        Whole,         // no root: every drive of the prefix
        Folder,        // a file-system folder (Path)
        NoFileSystem,  // a shell folder that holds no file-system folder to choose
    };
    Kind kind = Whole;
    std::string Path;  // Windows path without trailing backslash (a drive root keeps it)
};

class TBrowseForFolder : public QObject {
public:
    explicit TBrowseForFolder(QObject* owner = nullptr, const QString& name = QString());

    std::string StatusText = "Plase select folder";  // shown only with bf_statustext
    std::string FolderName = "C:\\";                 // in: where the dialog opens; out: the choice
    TBrowseLocation Root = bl_STANDART;
    std::string Caption = "Select Folder";

    const std::string& DisplayName() const { return displayName_; }

    // The set view of the flag word: writing sets or clears the seven members' bits and keeps
    // every other bit; reading ignores every other bit.
    TBrowseFlags Flags() const;
    void SetFlags(const TBrowseFlags& flags);
    uint32_t FlagWord() const { return flagWord_; }

    // Shows the dialog modally. True with FolderName and DisplayName set to the chosen folder;
    // False on cancel with both unchanged. A choice that is not a folder on a drive of the
    // prefix, or lies outside the root, counts as a cancel.
    bool Execute();

    // The title and starting folder the dialog is opened with.
    std::string DialogTitle() const;
    std::string DialogStart(const TBrowseRoot& root) const;

    // The root of a location, read from the prefix's shell folders; a folder that cannot be
    // resolved gives Whole (no root).
    static TBrowseRoot ResolveRoot(TBrowseLocation location);

private:
    uint32_t flagWord_ = 0;
    std::string displayName_;
};

// "Local Disk (C:)", "CD Drive (D:)"...: the name the shell shows for a drive.
std::string DriveDisplayName(char letter);

// True when `path` is `folder` or lies below it (Windows paths, without regard to case).
bool PathIsInFolder(const std::string& path, const std::string& folder);

// A path the user typed (in an edit of a window, or taken by a folder picker) as a Windows path
// on a drive of the prefix: a Windows path with a drive letter as it is, when that drive exists;
// an absolute host path ("/home/ann/restored") as the drive that holds it names it (Z:\home\...,
// or a drive whose folder lies closer). nullopt when no drive holds it (a host path outside every
// drive, a drive that is not there, a path without a drive: relative, UNC, leading backslash).
std::optional<std::string> WindowsPathOnADrive(const std::string& typed);

// The folder a dialog opens on for a typed path that may not exist (yet): the path when it names
// a folder, else the nearest folder above it that does; the user's documents folder when nothing
// of it exists or the text is empty, else "C:\".
std::string NearestExistingFolder(const std::string& typed);
