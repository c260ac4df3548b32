// Backups that would expand beyond any real one: control and registry files listed above their
// caps make the backup unreadable before anything is extracted; a control file that outgrows its
// listing is stopped by the archive library. Either way almost nothing is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "engine/BackupContents.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "platform/paths.h"
#include "tests/support/crafted_zip.h"
#include "tests/support/file_client_test.h"
#include "tests/support/oe_engine.h"

using namespace engine;
using ktest::CraftedEntry;

namespace {

const std::string kInfo =
    "[Backup]\r\nEmailClient=OutlookExpress\r\n[Identities]\r\nItem1=Main Identity\r\n"
    "[Items]\r\nItem1=Mail Folders\r\n[Directory]\r\nItem1={00000000-0000-0000-0000-000000000001}\r\n";

class Bombs : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(env.libraryMissing) << "libsqx.so not built"; }

    const std::string archive = "C:\\Backups\\bomb.qvx";
    std::string craft(const std::vector<CraftedEntry>& entries) {
        ktest::writeCraftedZip(env.host(archive), entries);
        return archive;
    }
    uint64_t prefixBytes() { return ktest::bytesBelow(env.prefix.dir()); }

    ktest::EngineOnPrefix env;
};

struct Case {
    const char* what;
    std::vector<CraftedEntry> entries;
};

// Each lists one file above its cap (the data behind it is small or zeros): infobak.ini itself,
// the other control files and the settings files a restore reads, at the root or in an
// identity's folder, and registry exports.
std::vector<Case> aboveTheCaps() {
    const uint64_t mb = 1024 * 1024;
    return {
        {"infobak.ini of 2 GB", {{"infobak.ini", "", mb, 2048 * mb}}},
        {"infobak.ini of 30 GB", {{"infobak.ini", "", mb, 30720 * mb}}},
        {"infobak.ini just above 16 MB", {{"infobak.ini", kInfo, 0, 16 * mb + 1}}},
        {"others.ini", {{"infobak.ini", kInfo}, {"others.ini", "", mb, 17 * mb}}},
        {"stationery.ini", {{"infobak.ini", kInfo}, {"stationery.ini", "", mb, 2048 * mb}}},
        {"directory.ini of an identity", {{"infobak.ini", kInfo}, {"Ann\\directory.ini", "", mb, 17 * mb}}},
        {"directorydat.ini", {{"infobak.ini", kInfo}, {"Ann/DIRECTORYDAT.INI", "", mb, 17 * mb}}},
        {"signatures.ini", {{"infobak.ini", kInfo}, {"a/signatures.ini", "", mb, 17 * mb}}},
        {"poco.ini", {{"infobak.ini", kInfo}, {"poco.ini", "", mb, 2048 * mb}}},
        {"poco.ini of a user", {{"infobak.ini", kInfo}, {"users\\Ann\\POCO.INI", "", mb, 17 * mb}}},
        {"the Mozilla profile list", {{"infobak.ini", kInfo}, {"registry.dat", "", 0, ListFileCap + 1}}},
        {"Pegasus Mail's user list", {{"infobak.ini", kInfo}, {"Pmail.usr", "", 0, ListFileCap + 1}}},
        {"Opera's account list", {{"infobak.ini", kInfo}, {"Accounts.ini", "", 0, ListFileCap + 1}}},
        {"Netscape's registry of profiles", {{"infobak.ini", kInfo}, {"u\\nsreg.dat", "", mb, 600 * mb}}},
        {"an Opera account's Account.ini", {{"infobak.ini", kInfo}, {"a1\\Account.ini", "", mb, 17 * mb}}},
        {"a .reg file", {{"infobak.ini", kInfo}, {"Main Identity/identity.reg", "", mb, 257 * mb}}},
        {"a .REG file of 30 GB", {{"infobak.ini", kInfo}, {"accounts.REG", "", mb, 30720 * mb}}},
        // One large binary value in a signatures export of 265 MB (245 KB packed).
        {"signatures.reg of 265 MB", {{"infobak.ini", kInfo}, {"signatures.reg", "", mb, 265000000}}},
        {"a .reg file just above its cap", {{"infobak.ini", kInfo}, {"Ann/rules.reg", "", 0, RegFileCap + 1}}},
        {"the .reg files together above theirs",
         {{"infobak.ini", kInfo},
          {"Ann/identity.reg", "", 0, RegFileCap},
          {"Ann/rules.reg", "", 0, RegFileCap},
          {"Bob/identity.reg", "", 0, RegFileCap},
          {"Bob/rules.reg", "", 0, RegFileCap},
          {"signatures.reg", "", 0, RegBackupCap - 4 * RegFileCap + 1}}},
    };
}

}  // namespace

TEST_F(Bombs, AControlOrRegistryFileAboveItsCapMakesTheBackupUnreadable) {
    for (const Case& c : aboveTheCaps()) {
        SCOPED_TRACE(c.what);
        craft(c.entries);
        env.prefix.writeFile(WorkFile(InfoBakFile), kInfo);  // left by an earlier reading
        const uint64_t before = prefixBytes();
        EXPECT_EQ(ReadBackupClientCode(archive), ClientNone);
        EXPECT_FALSE(plat::fileExists(WorkFile(InfoBakFile)));
        EXPECT_LE(prefixBytes(), before);

        // A restore started without reading the file first refuses it the same way.
        ClearEngineOutcome();
        RestoreToCustomPath(archive, "C:\\Out\\", ClientOutlookExpress, {{true, "Main Identity"}},
                            {{true, "Mail Folders"}}, 1, 1);
        EXPECT_TRUE(Engine().OperationFailed);
        EXPECT_NE(Engine().LastErrorText.find("as a backup"), std::string::npos) << Engine().LastErrorText;
        EXPECT_LE(prefixBytes(), before);
    }
}

TEST_F(Bombs, AControlFileThatOutgrowsItsListingIsStoppedAndLeavesNothing) {
    // The archive lists a small infobak.ini; its data are 16 MB of zeros.
    for (uint64_t listed : {uint64_t(0), uint64_t(200), uint64_t(15) << 20}) {
        SCOPED_TRACE(listed);
        craft({{"infobak.ini", "", 16ull << 20, listed}});
        const uint64_t before = prefixBytes();
        EXPECT_EQ(ReadBackupClientCode(archive), ClientNone);
        EXPECT_FALSE(plat::fileExists(WorkFile(InfoBakFile)));
        EXPECT_LE(prefixBytes(), before + 64 * 1024);
    }
}

TEST_F(Bombs, FilesAtTheirCapsStillRead) {
    // The caps hold what they promise: a backup listing files of exactly those sizes is read.
    craft({{"infobak.ini", kInfo},
           {"others.ini", "x", 0, ControlFileCap},
           {"a.reg", "y", 0, RegFileCap},
           {"Ann/b.reg", "y", 0, RegFileCap},
           {"Ann/c.reg", "y", 0, RegFileCap},
           {"d.reg", "y", 0, RegBackupCap - 3 * RegFileCap},
           {"Pmail.usr", "z", 0, ListFileCap},
           {"u\\nsreg.dat", "w", 0, ControlFileCap}});
    EXPECT_TRUE(BackupWithinCaps(archive));
    EXPECT_EQ(ReadBackupClientCode(archive), ClientOutlookExpress);
}

TEST_F(Bombs, ListsOfAControlFileNameOnlyWhatItsKeysHold) {
    // [Identities] and [Items] of many lines without their keys, and empty lines between them.
    std::string info = "[Backup]\r\nEmailClient=OutlookExpress\r\n[Identities]\r\nItem1=Ann\r\n";
    for (int i = 0; i < 20000; ++i)
        info += "a\r\n\r\n";
    info += "Item3=Carl\r\n[Items]\r\n";
    for (int i = 0; i < 20000; ++i)
        info += "x\r\n";
    info += "Item1=Mail Folders\r\n";
    craft({{"infobak.ini", info}});
    std::vector<bool> available;
    uint8_t itemCount = 0;
    std::vector<std::string> identities, items;
    bool wrongClient = true;
    ListBackupContents(ClientOutlookExpress, archive, available, itemCount, identities, items, wrongClient);
    EXPECT_FALSE(wrongClient);
    EXPECT_EQ(identities, std::vector<std::string>{"Ann"});  // Item2 is missing: the list ends there
    // "Mail Folders" is listed by its key, wherever its line stands.
    EXPECT_EQ(std::count(available.begin(), available.end(), true), 1);
}

// Free space is judged where the files go: listed sizes that the work folder's file system would
// hold but the target's does not extract nothing there.
TEST_F(Bombs, ListedSizesAreJudgedOnTheFileSystemOfTheirTarget) {
    namespace fs = std::filesystem;
    const fs::path work = *plat::resolvePath(Engine().WorkDir);
    fs::create_directories(work);
    const fs::path small = "/dev/shm";
    std::error_code ec;
    const fs::space_info workSpace = fs::space(work, ec), smallSpace = fs::space(small, ec);
    const uint64_t margin = SQX_FREE_SPACE_MARGIN;
    if (ec || fs::status(small).type() != fs::file_type::directory ||
        smallSpace.available + 4 * margin >= workSpace.available)
        GTEST_SKIP() << "needs a file system with less free space than the work folder's";
    // Between the two: the work folder's file system would hold it, the target's would not.
    const uint64_t listed = smallSpace.available + (workSpace.available - smallSpace.available) / 2;
    const fs::path target = small / ("kestrune-target-" + std::to_string(::getpid()));
    fs::create_directories(target);
    env.prefix.addDrive('s', target);
    const std::string g = "{00000000-0000-0000-0000-000000000001}";
    craft({{"infobak.ini", kInfo}, {g + "\\first.dbx", "first"}, {g + "\\huge.dbx", "x", 0, listed}});
    ClearEngineOutcome();
    ktest::runRestoreTo(archive, "S:\\Out\\", ClientOutlookExpress, ktest::rows({{"Main Identity", true}}),
                        ktest::itemRows(ClientOutlookExpress, {1}));
    EXPECT_TRUE(Engine().OperationFailed);
    EXPECT_EQ(ktest::bytesBelow(target), 0u);  // not even the small file before the large one
    fs::remove_all(target);
}
