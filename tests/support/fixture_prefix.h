// Builds small Wine prefixes for tests: hive text plus a file tree, in a fresh temporary folder.
// The constructor points WINEPREFIX at it for this process; the destructor removes it.
#pragma once
#include <filesystem>
#include <string>

namespace ktest {

class FixturePrefix {
public:
    FixturePrefix();                       // a skeleton prefix (drive c:, user folders, TEMP)
    ~FixturePrefix();
    FixturePrefix(const FixturePrefix&) = delete;
    FixturePrefix& operator=(const FixturePrefix&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

    // Appends key sections in Wine's hive text form (e.g. "[Software\\\\X] 0\n\"A\"=\"b\"\n").
    void addUserReg(const std::string& sections);
    void addSystemReg(const std::string& sections);
    // Writes a file at a Windows path ("C:\\Mail\\Inbox.dbx"), creating its folders.
    void writeFile(const std::string& winPath, const std::string& content);
    void makeDir(const std::string& winPath);
    // The host path of a Windows path inside this prefix.
    std::filesystem::path host(const std::string& winPath) const;
    // Adds a drive letter linked to `target`; `type` ("cdrom", "floppy", "network"...) goes to
    // HKLM\Software\Wine\Drives when not empty.
    void addDrive(char letter, const std::filesystem::path& target, const std::string& type = "");

private:
    std::filesystem::path dir_;
};

// A fresh empty temporary folder, removed by the caller.
std::filesystem::path makeTempDir(const std::string& tag);

} // namespace ktest
