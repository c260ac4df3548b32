// Builds small Wine prefixes for tests: hive text plus a file tree, in a fresh temporary folder.
// The constructor points WINEPREFIX at it for this process; the destructor removes it and puts
// the previous WINEPREFIX back.
#pragma once
#include <filesystem>
#include <string>

namespace ktest {

class FixturePrefix {
public:
    FixturePrefix();  // a skeleton prefix (drive c:, user folders, TEMP)
    ~FixturePrefix();
    FixturePrefix(const FixturePrefix&) = delete;
    FixturePrefix& operator=(const FixturePrefix&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

    // Adds key sections in Wine's hive text form (e.g. "[Software\\\\X] 0\n\"A\"=\"b\"\n").
    // A key already in the hive gets the new values (a value of the same name is replaced);
    // other keys are appended. A key line without its time stamp gets " 0".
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
    void addReg(const std::filesystem::path& hive, const std::string& sections);

    std::filesystem::path dir_;
    std::string savedPrefix_;
    bool hadPrefix_ = false;
};

// Merges hive sections into hive text as FixturePrefix::addUserReg does.
std::string mergeHiveText(const std::string& hive, const std::string& sections);

// A fresh empty temporary folder, removed by the caller.
std::filesystem::path makeTempDir(const std::string& tag);

}  // namespace ktest
