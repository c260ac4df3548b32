// Installer keys in the 32-bit view of a 64-bit prefix, in the layout Wine 8 writes for a 32-bit
// program (`wine reg add ... /reg:32`): HKLM Software\X under Software\Wow6432Node\X, classes
// under Software\Classes\Wow6432Node\X (Software\Wow6432Node\Classes being Wine's link there).
// Detection, backup and restore read them as they read the native ones.
#include <gtest/gtest.h>

#include <optional>

#include "engine/BackupContents.h"
#include "engine/Catalogue.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/support/file_client_test.h"
#include "tests/support/oe_fixture.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

// SetUp creates C:\Backups, so this path can be written by each backup.
const char* const kArchive = "C:\\Backups\\w.qvx";

// Wine's link from the 32-bit view of the classes to their Wow6432Node, as Wine writes it.
const char* const kClassesLink = "[Software\\\\Wow6432Node\\\\Classes] 1797506781\n#time=1dd8e1971646a98\n#link\n"
                                 "\"SymbolicLinkValue\"=hex(6):5c,00,52,00,65,00,67,00,69,00,73,00,74,00,72,00,79,\\\n"
                                 "  00,5c,00,4d,00,61,00,63,00,68,00,69,00,6e,00,65,00,5c,00,53,00,6f,00,66,00,\\\n"
                                 "  74,00,77,00,61,00,72,00,65,00,5c,00,43,00,6c,00,61,00,73,00,73,00,65,00,73,\\\n"
                                 "  00,5c,00,57,00,6f,00,77,00,36,00,34,00,33,00,32,00,4e,00,6f,00,64,00,65,00\n";

// Where a 32-bit installer's classes key lands: the two layouts a prefix may hold.
const char* const kClassLayouts[] = {"Software\\Classes\\Wow6432Node\\", "Software\\Wow6432Node\\Classes\\"};

// Each SetUp restarts the engine on a new prefix. Tests that loop over the class layouts call it
// again for each layout, so no keys carry over between layouts.
class ThirtyTwoBitView : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        env->prefix.makeDir("C:\\Backups");
        // Adds the classes link, then makes Clients\Mail in the native view name a client other
        // than the one a test adds under Wow6432Node.
        env->prefix.addSystemReg(
            std::string(kClassesLink) +
            // Wine's own mail client in the native view; a 32-bit program's in the other.
            ktest::hiveSection("Software\\Clients\\Mail", {ktest::hiveString("", "Native Mail Client")}) +
            ktest::hiveSection("Software\\Clients\\Mail\\Native Mail Client", {}));
    }
    // Ticks every id that ListClientContents returns, together with every item row of the client.
    std::pair<TSelectedArray, TSelectedArray> allRows(TClientCode code) {
        std::vector<std::string> ids, items;
        ListClientContents(code, ids, items);
        TSelectedArray idRows;
        for (const std::string& n : ids)
            idRows.push_back({true, n});
        return {idRows, ktest::allItemRows(code)};
    }
    std::optional<ktest::EngineOnPrefix> env;
};

// installerKeyViews returns the native path first, then the 32-bit places. A Software\Classes path
// gets both class layouts, and a ClassesRoot path also gets the LocalMachine
// Software\Wow6432Node\Classes form. The input's case and a missing leading backslash are
// normalised only as the expected paths show, and the order is compared exactly.
TEST(InstallerKeyViews, WhereA32BitInstallerPutsAKey) {
    using plat::RegRoot;
    struct Case {
        RegRoot root;
        const char* path;
        std::vector<std::pair<RegRoot, std::string>> views;
    };
    const Case cases[] = {
        {RegRoot::LocalMachine,
         "\\SOFTWARE\\Microsoft\\Outlook Express",
         {{RegRoot::LocalMachine, "\\SOFTWARE\\Microsoft\\Outlook Express"},
          {RegRoot::LocalMachine, "\\SOFTWARE\\Wow6432Node\\Microsoft\\Outlook Express"}}},
        {RegRoot::LocalMachine,
         "software\\clients\\mail",
         {{RegRoot::LocalMachine, "\\software\\clients\\mail"},
          {RegRoot::LocalMachine, "\\software\\Wow6432Node\\clients\\mail"}}},
        {RegRoot::LocalMachine,
         "\\SOFTWARE\\Classes\\software\\pegasus mail\\MailBox",
         {{RegRoot::LocalMachine, "\\SOFTWARE\\Classes\\software\\pegasus mail\\MailBox"},
          {RegRoot::LocalMachine, "\\SOFTWARE\\Classes\\Wow6432Node\\software\\pegasus mail\\MailBox"},
          {RegRoot::LocalMachine, "\\SOFTWARE\\Wow6432Node\\Classes\\software\\pegasus mail\\MailBox"}}},
        {RegRoot::ClassesRoot,
         "\\SOFTWARE\\Qualcomm\\Eudora",
         {{RegRoot::ClassesRoot, "\\SOFTWARE\\Qualcomm\\Eudora"},
          {RegRoot::ClassesRoot, "\\Wow6432Node\\SOFTWARE\\Qualcomm\\Eudora"},
          {RegRoot::LocalMachine, "\\Software\\Wow6432Node\\Classes\\SOFTWARE\\Qualcomm\\Eudora"}}},
        // Already in the 32-bit view, outside Software, or the user's: one place.
        {RegRoot::LocalMachine, "\\Software\\Wow6432Node\\X", {{RegRoot::LocalMachine, "\\Software\\Wow6432Node\\X"}}},
        {RegRoot::LocalMachine,
         "\\Software\\Classes\\Wow6432Node\\X",
         {{RegRoot::LocalMachine, "\\Software\\Classes\\Wow6432Node\\X"}}},
        {RegRoot::LocalMachine, "\\System\\X", {{RegRoot::LocalMachine, "\\System\\X"}}},
        {RegRoot::LocalMachine, "\\Software", {{RegRoot::LocalMachine, "\\Software"}}},
        {RegRoot::CurrentUser, "\\Software\\Qualcomm", {{RegRoot::CurrentUser, "\\Software\\Qualcomm"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::pair<RegRoot, std::string>> got;
        // Reduces each RegKeyPath to a root and path pair so that the vectors compare with
        // EXPECT_EQ.
        for (const plat::RegKeyPath& v : plat::installerKeyViews(c.root, c.path))
            got.push_back({v.root, v.path});
        EXPECT_EQ(got, c.views);
    }
}

// For each class layout, the mail client's keys and the Clients\Mail default exist only in the
// 32-bit view. Detection, the default client, the backup and the restore must all work from there.
TEST_F(ThirtyTwoBitView, PegasusMailIsFoundBackedUpAndRestoredThere) {
    for (const char* layout : kClassLayouts) {
        SCOPED_TRACE(layout);
        // Starts each layout on a fresh prefix, so the previous layout's keys cannot satisfy the
        // checks.
        SetUp();
        const std::string base = std::string(layout) + "software\\pegasus mail";
        env->prefix.addSystemReg(
            ktest::hiveSection(base + "\\MailBox", {ktest::hiveString("", "C:\\PMAIL\\Ann")}) +
            ktest::hiveSection(base + "\\Username", {ktest::hiveString("", "Multi-user mode")}) +
            ktest::hiveSection("Software\\Wow6432Node\\Clients\\Mail", {ktest::hiveString("", "Pegasus Mail")}) +
            ktest::hiveSection("Software\\Wow6432Node\\Clients\\Mail\\Pegasus Mail", {}));
        ktest::writeFilesBelow(env->host("C:\\PMAIL"), {{"Ann/INBOX.PMM", "ann inbox"}, {"Pmail.usr", "Y;Ann;\r\n"}});

        EXPECT_TRUE(IsClientInstalled(ClientPegasusMail));
        EXPECT_EQ(GetDefaultClient(), ClientPegasusMail);
        const std::string system = ktest::readHostFile(env->prefix.dir() / "system.reg");
        const auto [ids, items] = allRows(ClientPegasusMail);
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_FALSE(ktest::runBackup(kArchive, ClientPegasusMail, ids, items)) << Engine().LastErrorText;
        // The backup must not change system.reg.
        EXPECT_EQ(ktest::readHostFile(env->prefix.dir() / "system.reg"), system);
        const std::set<std::string> names = ktest::archiveNameSet(kArchive);
        EXPECT_TRUE(names.count("Ann\\INBOX.PMM")) << names.size();
        // The exported registry file in the work folder must hold a LocalMachine section and the
        // Username value read from the 32-bit view.
        const std::string userReg = ktest::readHostFile(env->host(WorkFile("user.reg")));
        EXPECT_NE(userReg.find("[HKEY_LOCAL_MACHINE\\"), std::string::npos) << userReg;
        EXPECT_NE(userReg.find("Multi-user mode"), std::string::npos) << userReg;

        // Back into the same layout of a fresh prefix: the setting lands where it came from.
        const std::string archive = ktest::readHostFile(env->host(kArchive));
        // The second fresh prefix holds only the MailBox key, so the restored Username key can
        // only come from the archive.
        SetUp();
        env->prefix.addSystemReg(ktest::hiveSection(base + "\\MailBox", {ktest::hiveString("", "C:\\PMAIL\\Ann")}));
        ktest::writeHostFile(env->host(kArchive), archive);
        EXPECT_FALSE(ktest::runRestore(kArchive, ClientPegasusMail, ids, items)) << Engine().LastErrorText;
        EXPECT_EQ(ktest::readHostFile(env->host("C:\\PMAIL\\Ann\\INBOX.PMM")), "ann inbox");
        const std::string restored = ktest::readHostFile(env->prefix.dir() / "system.reg");
        std::string key;
        // Key headers in system.reg double each backslash, so the path is escaped the same way
        // before searching.
        for (char c : base + "\\Username")
            key += c == '\\' ? std::string("\\\\") : std::string(1, c);
        EXPECT_NE(restored.find("[" + key + "]"), std::string::npos) << key;
        // The native classes path must stay absent, showing the key was restored only in the
        // 32-bit layout.
        EXPECT_EQ(
            ktest::regText(plat::RegRoot::LocalMachine, "\\SOFTWARE\\Classes\\software\\pegasus mail\\Username", ""),
            "<no key>");
    }
}

// The CommandLine\Current value holds the program, the data folder and the ini path. The backup
// must find the data folder through the 32-bit classes and store the mailbox under "Mail\".
TEST_F(ThirtyTwoBitView, EudoraDataFolderFromTheClassesOf32Bit) {
    for (const char* layout : kClassLayouts) {
        SCOPED_TRACE(layout);
        SetUp();
        env->prefix.addSystemReg(
            ktest::hiveSection(std::string(layout) + "SOFTWARE\\Qualcomm\\Eudora\\CommandLine\\Current",
                               {ktest::hiveString("", "C:\\Eudora\\eudora.exe C:\\Eudora C:\\Eudora\\eudora.ini")}));
        ktest::writeFilesBelow(env->host("C:\\Eudora"), {{"eudora.ini", "[Settings]\r\n"}, {"In.mbx", "in"}});
        const auto [ids, items] = allRows(ClientEudora);
        EXPECT_FALSE(ktest::runBackup(kArchive, ClientEudora, ids, items)) << Engine().LastErrorText;
        const std::set<std::string> names = ktest::archiveNameSet(kArchive);
        EXPECT_TRUE(names.count("eudora.ini")) << names.size();
        EXPECT_TRUE(names.count("Mail\\In.mbx")) << names.size();
    }
}

// The native Stationery key is deleted and the setting is added only in Wow6432Node as an
// expandable string. Item 5 alone must then archive each stationery file under "Stationery\".
TEST_F(ThirtyTwoBitView, OutlookExpressStationeryOfA32BitInstall) {
    const ktest::OeInstall install = ktest::defaultOeInstall(env->appData());
    ktest::buildOutlookExpress(env->prefix, install);
    // Move the stationery setting into the 32-bit view.
    ASSERT_TRUE(
        plat::Registry(plat::RegRoot::LocalMachine).deleteKey("\\Software\\Microsoft\\Shared Tools\\Stationery"));
    env->prefix.addSystemReg(
        ktest::hiveSection("Software\\Wow6432Node\\Microsoft\\Shared Tools\\Stationery",
                           {ktest::hiveExpandString("Stationery Folder",
                                                    "C:\\Program Files\\Common Files\\Microsoft Shared\\Stationery")}));
    const TSelectedArray ids = ktest::rows({{"Main Identity", true}});
    EXPECT_FALSE(ktest::runBackup(kArchive, ClientOutlookExpress, ids, ktest::itemRows(ClientOutlookExpress, {5})))
        << Engine().LastErrorText;
    const std::set<std::string> names = ktest::archiveNameSet(kArchive);
    for (const auto& [file, content] : install.stationeryFiles)
        EXPECT_TRUE(names.count("Stationery\\" + file)) << file;

    // The restore puts the files in that folder and leaves the native view alone.
    fs::remove_all(env->host(install.stationeryFolder));
    EXPECT_FALSE(ktest::runRestore(kArchive, ClientOutlookExpress, ids, ktest::itemRows(ClientOutlookExpress, {5})))
        << Engine().LastErrorText;
    for (const auto& [file, content] : install.stationeryFiles)
        EXPECT_EQ(ktest::readHostFile(env->host(install.stationeryFolder + "\\" + file)), content) << file;
    // The restore writes the files but must not recreate the native-view key.
    EXPECT_FALSE(
        plat::Registry(plat::RegRoot::LocalMachine).keyExists("\\Software\\Microsoft\\Shared Tools\\Stationery"));
}

}  // namespace
