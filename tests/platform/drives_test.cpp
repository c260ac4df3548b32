/*
 * Tests the drive and folder queries of platform/paths against a fixture Wine prefix. These cover
 * which drive letters exist, their types and free space, the Windows and temporary folders, and
 * the expansion of %NAME% references. Every Drives test gets a fresh FixturePrefix and an empty
 * host folder, media_, for drives to link to. Registry text added to the prefix's user or system
 * hive steers the answers; it is in Wine's escaped form, so each backslash in a key or value is
 * doubled.
 */
#include "platform/paths.h"

#include "platform/prefix.h"
#include "tests/support/fixture_prefix.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace plat;
namespace fs = std::filesystem;

namespace {

class Drives : public testing::Test {
protected:
    void SetUp() override { media_ = ktest::makeTempDir("media"); }
    void TearDown() override { fs::remove_all(media_); }

    // The prefix already holds drives C and Z before any test adds one, as the first test's list
    // shows.
    ktest::FixturePrefix fx_;
    fs::path media_;
};

TEST_F(Drives, ListsLinkedDrivesAndTheirFreeSpace) {
    fx_.addDrive('d', media_);
    // Letters come back upper-case and sorted even though D was added lower-case; diskFree takes
    // either case and gives nothing for a letter without a drive.
    EXPECT_EQ(drives(), (std::vector<char>{'C', 'D', 'Z'}));
    ASSERT_TRUE(diskFree('c'));
    EXPECT_GT(*diskFree('C'), 0u);
    EXPECT_FALSE(diskFree('Q'));
    EXPECT_EQ(windowsDir(), "C:\\windows");
}

TEST_F(Drives, TypesComeFromTheWineDrivesKey) {
    fx_.addDrive('a', media_, "floppy");
    fx_.addDrive('d', media_, "cdrom");
    fx_.addDrive('e', media_, "network");
    fx_.addDrive('f', media_, "hd");
    fx_.addDrive('g', media_, "ramdisk");
    // No type is given for h, and like C it counts as Fixed.
    fx_.addDrive('h', media_);
    fx_.addDrive('i', media_ / "missing");
    // q: gets a type in Wine's Drives key but no link, so a type alone does not make a drive.
    fx_.addSystemReg("[Software\\\\Wine\\\\Drives] 0\n\"q:\"=\"cdrom\"\n");
    struct {
        char letter;
        DriveType type;
    } cases[] = {
        {'A', DriveType::Removable}, {'d', DriveType::CdRom},     {'E', DriveType::Remote},
        {'F', DriveType::Fixed},     {'G', DriveType::RamDisk},   {'H', DriveType::Fixed},
        {'C', DriveType::Fixed},     {'i', DriveType::NoRootDir},  // a link to nothing
        {'Q', DriveType::NoRootDir},                               // listed but not linked
        {'3', DriveType::NoRootDir},
    };
    for (const auto& c : cases)
        EXPECT_EQ(driveType(c.letter), c.type) << c.letter;
}

TEST_F(Drives, TempFolderFromTheUserEnvironment) {
    const std::string user = prefixUserName();
    // Before any TEMP change, the skeleton's user Environment value points at the user's own Temp
    // folder.
    EXPECT_EQ(tempDir(), "C:\\users\\" + user + "\\Temp");  // the skeleton's value

    struct {
        const char* value;  // hive text of the TEMP value
        std::string expected;
    } cases[] = {
        {"\"C:\\\\Work\\\\Tmp\\\\\"", "C:\\Work\\Tmp"},  // no trailing '\'
        {"str(2):\"%USERPROFILE%\\\\Local Temp\"", "C:\\users\\" + user + "\\Local Temp"},
        {"str(2):\"%SystemRoot%\\\\TEMP\"", "C:\\windows\\TEMP"},
        {"\"\"", "C:\\windows\\temp"},                  // empty
        {"\"relative\\\\temp\"", "C:\\windows\\temp"},  // not a full path
        {"dword:00000001", "C:\\windows\\temp"},        // not a string
    };
    for (const auto& c : cases) {
        // Each round writes the case's TEMP value into the user hive's Environment key before
        // asking again.
        fx_.addUserReg(std::string("[Environment] 0\n\"TEMP\"=") + c.value + "\n");
        EXPECT_EQ(tempDir(), c.expected) << c.value;
    }
}

TEST_F(Drives, TempFolderDefaultsWithoutTheEnvironmentKey) {
    // A prefix whose user hive has no Environment key at all.
    std::ofstream(fx_.dir() / "user.reg") << "WINE REGISTRY Version 2\n\n";
    EXPECT_EQ(tempDir(), "C:\\windows\\temp");
}

TEST_F(Drives, ExpandsEnvironmentReferences) {
    const std::string user = prefixUserName();
    // MAILDIR is set in both the user and the machine environment so the case below can show which
    // one wins; LOOP refers to itself.
    fx_.addUserReg("[Environment] 0\n\"MAILDIR\"=str(2):\"%APPDATA%\\\\Mail\"\n\"LOOP\"=\"%LOOP%x\"\n");
    fx_.addSystemReg("[System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Environment] 0\n"
                     "\"MACHINEVAR\"=\"machine\"\n\"MAILDIR\"=\"from machine\"\n");
    // Names match without regard to case, and an unknown reference is kept as written while later
    // references still expand. A '%' with no closing name, or an empty %%, is left alone.
    struct {
        const char* text;
        std::string expected;
    } cases[] = {
        {"%USERPROFILE%\\Documents", "C:\\users\\" + user + "\\Documents"},
        {"%userprofile%\\x", "C:\\users\\" + user + "\\x"},
        {"%APPDATA%", "C:\\users\\" + user + "\\AppData\\Roaming"},
        {"%LOCALAPPDATA%\\Temp", "C:\\users\\" + user + "\\AppData\\Local\\Temp"},
        {"%windir%\\system32", "C:\\windows\\system32"},
        {"%ProgramFiles%\\Mail", "C:\\Program Files\\Mail"},
        {"%MAILDIR%\\Inbox", "C:\\users\\" + user + "\\AppData\\Roaming\\Mail\\Inbox"},  // user before machine
        {"%MACHINEVAR%", "machine"},
        {"%NOSUCH%\\%APPDATA%", "%NOSUCH%\\C:\\users\\" + user + "\\AppData\\Roaming"},
        {"100% sure", "100% sure"},
        {"%%", "%%"},
        {"no references", "no references"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expandEnvironmentStrings(c.text), c.expected) << c.text;
    // A value that refers to itself stops expanding instead of running away.
    EXPECT_LT(expandEnvironmentStrings("%LOOP%").size(), 100u);
}

TEST_F(Drives, A32BitProgramSeesThe32BitProgramFolders) {
    // Each reference is expanded in the native view and in ProgramView::ThirtyTwoBit. In the
    // 32-bit view ProgramFiles and CommonProgramFiles become the (x86) folders, while the W6432
    // names and windir keep the native ones.
    struct {
        const char* text;
        const char* native;
        const char* thirtyTwo;
    } cases[] = {
        {"%ProgramFiles%", "C:\\Program Files", "C:\\Program Files (x86)"},
        {"%CommonProgramFiles%\\x", "C:\\Program Files\\Common Files\\x", "C:\\Program Files (x86)\\Common Files\\x"},
        {"%ProgramFiles(x86)%", "C:\\Program Files (x86)", "C:\\Program Files (x86)"},
        {"%CommonProgramFiles(x86)%", "C:\\Program Files (x86)\\Common Files", "C:\\Program Files (x86)\\Common Files"},
        {"%ProgramW6432%", "C:\\Program Files", "C:\\Program Files"},
        {"%CommonProgramW6432%", "C:\\Program Files\\Common Files", "C:\\Program Files\\Common Files"},
        {"%windir%", "C:\\windows", "C:\\windows"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expandEnvironmentStrings(c.text), c.native) << c.text;
        EXPECT_EQ(expandEnvironmentStrings(c.text, ProgramView::ThirtyTwoBit), c.thirtyTwo) << c.text;
    }
    // Wine takes them from the machine's CurrentVersion key.
    fx_.addSystemReg("[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 0\n"
                     "\"ProgramFilesDir\"=\"D:\\\\Apps\"\n\"ProgramFilesDir (x86)\"=\"D:\\\\Apps32\"\n"
                     "\"CommonFilesDir (x86)\"=\"D:\\\\Common32\"\n");
    // Once the machine key holds these values they replace the defaults in both views, and
    // programFilesFolder gives the same folder as the expansion.
    EXPECT_EQ(expandEnvironmentStrings("%ProgramFiles%"), "D:\\Apps");
    EXPECT_EQ(expandEnvironmentStrings("%ProgramFiles%", ProgramView::ThirtyTwoBit), "D:\\Apps32");
    EXPECT_EQ(expandEnvironmentStrings("%CommonProgramFiles%", ProgramView::ThirtyTwoBit), "D:\\Common32");
    EXPECT_EQ(programFilesFolder(ProgramView::ThirtyTwoBit), "D:\\Apps32");
}

}  // namespace
