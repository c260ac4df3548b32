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
std::optional<std::filesystem::path> resolvePath(const std::string& winPath, std::string* error = nullptr);

// Host path to Windows path: the drive whose target is the longest prefix, c: preferred over z:.
std::optional<std::string> toWindowsPath(const std::filesystem::path& hostPath);

bool fileExists(const std::string& winPath);        // a regular file
bool directoryExists(const std::string& winPath);
std::optional<uint64_t> fileSize(const std::string& winPath);
bool createDir(const std::string& winPath);          // one level
bool forceDirectories(const std::string& winPath);   // with parents
bool deleteFile(const std::string& winPath);
bool removeDir(const std::string& winPath);          // an empty folder
bool removeTree(const std::string& winPath);         // a folder with everything in it
bool copyFile(const std::string& from, const std::string& to, bool failIfExists);
bool renameFile(const std::string& from, const std::string& to);

// FindFirst/FindNext: '*' and '?' without regard to case, "*.*" matches every name, "." and ".."
// first (for folders), then the other entries sorted without regard to case; hidden dot-names and
// host names holding \ : * ? " < > | are skipped.
struct FindEntry {
    std::string name;
    bool isDirectory = false;
    uint64_t size = 0;
    double modified = 0;          // local date-time as a day count (see datetime.h)
};
std::vector<FindEntry> findFiles(const std::string& winPathWithMask);
bool matchesMask(const std::string& name, const std::string& mask);

enum class DriveType { Unknown, NoRootDir, Removable, Fixed, Remote, CdRom, RamDisk };
DriveType driveType(char letter);                    // from HKLM\Software\Wine\Drives, else Fixed when linked
std::optional<uint64_t> diskFree(char letter);       // free bytes of the host file system
std::vector<char> drives();                          // letters with a dosdevices link, sorted

std::string tempDir();      // HKCU\Environment TEMP expanded, else C:\windows\temp; no trailing '\'
std::string windowsDir();   // C:\windows

} // namespace plat
