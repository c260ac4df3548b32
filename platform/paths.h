// Windows paths and files on a Wine prefix. The engine keeps Windows path strings
// ("C:\users\ann\Temp\x.ini"); this layer resolves them to host paths and back.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// Resolves a Windows path: drive letter through dosdevices/<x>:, each component matched
// without regard to case (an exact match wins), components that do not exist yet keep the
// spelling given, runs of '\' collapsed, '/' accepted as a separator. A path without a drive
// letter, a UNC path, or a drive without a link is refused (nullopt, `error` set).
// "..": resolved lexically, never above the drive's root.
std::optional<std::filesystem::path> resolvePath(const std::string& winPath, std::string* error = nullptr);
// The same inside a given prefix folder (resolvePath uses prefixDir()).
std::optional<std::filesystem::path> resolvePathIn(const std::filesystem::path& prefix, const std::string& winPath,
                                                   std::string* error = nullptr);

// While a scope lives on this thread, resolving names without regard to case lists each folder
// at most once: a job that creates many files in one folder stays linear. Whatever the job
// creates meanwhile must be reported with noteCreated() (the host path; its parents count too).
// Changes other processes make to a listed folder, or to the prefix's drive links, meanwhile
// are not seen.
class FolderListingScope {
public:
    FolderListingScope();
    ~FolderListingScope();
    FolderListingScope(const FolderListingScope&) = delete;
    FolderListingScope& operator=(const FolderListingScope&) = delete;
};
void noteCreated(const std::filesystem::path& hostPath);

// Host path to Windows path: the drive whose target is the longest prefix, c: preferred over z:.
// A drive's root folder maps to "C:\" (with its backslash).
std::optional<std::string> toWindowsPath(const std::filesystem::path& hostPath);
std::optional<std::string> toWindowsPathIn(const std::filesystem::path& prefix, const std::filesystem::path& hostPath);

bool fileExists(const std::string& winPath);  // a regular file
bool directoryExists(const std::string& winPath);
std::optional<uint64_t> fileSize(const std::string& winPath);
bool createDir(const std::string& winPath);         // one level; false when it already exists
bool forceDirectories(const std::string& winPath);  // with parents
bool deleteFile(const std::string& winPath);
bool removeDir(const std::string& winPath);   // an empty folder
bool removeTree(const std::string& winPath);  // a folder with everything in it; never a drive root
bool copyFile(const std::string& from, const std::string& to, bool failIfExists);
bool renameFile(const std::string& from, const std::string& to);  // fails when `to` exists

// FindFirst/FindNext: '*' and '?' (one character) without regard to case, "*.*" matches every
// name, a mask ending in ".*" also matches names without a dot, "." and ".." first (in folders
// below a drive's root), then the other entries sorted without regard to case; host names holding
// \ : * ? " < > | are skipped. Names beginning with a dot are listed (as FindFirst lists hidden
// files) and marked hidden.
struct FindEntry {
    std::string name;
    bool isDirectory = false;
    uint64_t size = 0;
    double modified = 0;  // local date-time as a day count (see datetime.h)
    bool hidden = false;  // the name begins with a dot (never "." or "..")
};
std::vector<FindEntry> findFiles(const std::string& winPathWithMask);
bool matchesMask(const std::string& name, const std::string& mask);
// `mask` over the whole of `name`: '*' any run of characters, '?' one character, letters without
// regard to case (no special rule for "*.*" or a missing extension).
bool wildcardMatch(const std::string& name, const std::string& mask);

enum class DriveType { Unknown, NoRootDir, Removable, Fixed, Remote, CdRom, RamDisk };
DriveType driveType(char letter);               // from HKLM\Software\Wine\Drives, else Fixed when linked
std::optional<uint64_t> diskFree(char letter);  // free bytes of the host file system
std::vector<char> drives();                     // upper-case letters with a dosdevices link, sorted

std::string tempDir();     // HKCU\Environment TEMP expanded, else C:\windows\temp; no trailing '\'
std::string windowsDir();  // C:\windows

// Whose environment a text is expanded in. In a 64-bit prefix a 32-bit program's ProgramFiles
// and CommonProgramFiles are the 32-bit folders (Wine sets them from "ProgramFilesDir (x86)" and
// "CommonFilesDir (x86)" of HKLM\Software\Microsoft\Windows\CurrentVersion); a setting such a
// program wrote is read in its own (32-bit) registry view.
enum class ProgramView { Native, ThirtyTwoBit };

// Replaces %NAME% references (without regard to case) by the prefix's environment as a program
// of that view sees it: USERPROFILE, APPDATA, LOCALAPPDATA, TEMP, SystemRoot, ProgramFiles,
// CommonProgramFiles... then HKCU\Environment and the machine's Session Manager environment.
// Unknown names stay as written.
std::string expandEnvironmentStrings(const std::string& text, ProgramView view = ProgramView::Native);
// The program-files folder a program of that view sees as ProgramFiles.
std::string programFilesFolder(ProgramView view);

}  // namespace plat
