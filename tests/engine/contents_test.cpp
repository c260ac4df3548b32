/*
 * Tests reading and writing the infobak.ini and directory.ini control files that describe a backup
 * archive. Most tests zip an infobak.ini into a backup file under C:\Backups, then call
 * ReadBackupClientCode or ListBackupContents and check every out-parameter. Each out-parameter is
 * preset to a value the call should overwrite, or should leave alone. staleInfoBak plants an old
 * infobak.ini in the work folder so a test can show that a call never falls back to a file an
 * earlier archive left there. The last tests write control files with WriteInfoBak and
 * WriteControlFile and read them back through the INI reader.
 */
#include <gtest/gtest.h>

#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tests/support/oe_engine.h"

using namespace engine;

namespace {

using Strings = std::vector<std::string>;

// Every line ends in CRLF, so the identities and items text must carry its own trailing CRLF;
// infoBak("Eudora") gives "[Backup]\r\nEmailClient=Eudora\r\n[Identities]\r\n[Items]\r\n".
std::string infoBak(const std::string& tag, const std::string& identities = "", const std::string& items = "") {
    return "[Backup]\r\nEmailClient=" + tag + "\r\n[Identities]\r\n" + identities + "[Items]\r\n" + items;
}

class Contents : public ::testing::Test {
protected:
    // A fatal assertion in SetUp skips the test body, so no test runs against a library that was
    // not built.
    void SetUp() override { ASSERT_FALSE(env.libraryMissing) << "libsqx.so not built"; }

    // A backup file in the prefix holding the given entries; returns its Windows path.
    std::string backup(const std::vector<std::pair<std::string, std::string>>& files,
                       const std::string& name = "b.qvx") {
        // Callers get the Windows form of the path, and env.host maps it to the host file the zip
        // is written to.
        const std::string win = "C:\\Backups\\" + name;
        ktest::makeZip(env.host(win), files);
        return win;
    }
    std::string staleInfoBak(const std::string& tag) {
        // The stale file goes to the same work-folder path an extraction of infobak.ini would
        // write.
        env.prefix.writeFile(WorkFile(InfoBakFile), infoBak(tag));
        return WorkFile(InfoBakFile);
    }

    ktest::EngineOnPrefix env;
};

}  // namespace

// Only the exact, case-sensitive tag maps to a code: "outlookexpress", "NETSCAPE", an empty tag
// and an unknown client all give 0. Note that "Netscape" is 967 while "Netscape4" is 94.
TEST_F(Contents, ClientCodeComesFromTheExactTag) {
    const std::pair<const char*, TClientCode> cases[] = {
        {"OutlookExpress", 1}, {"Outlook", 2},    {"Eudora", 3},       {"IncrediMail", 4}, {"PegasusMail", 5},
        {"TheBat", 6},         {"PocoMail2", 72}, {"PocoMail20", 720}, {"PocoMail3", 73},  {"Opera", 86},
        {"Opera7", 87},        {"Netscape", 967}, {"Netscape4", 94},   {"Favorites", 10},  {"outlookexpress", 0},
        {"NETSCAPE", 0},       {"", 0},           {"Thunderbird", 0},
    };
    for (const auto& [tag, code] : cases) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(ReadBackupClientCode(backup({{"infobak.ini", infoBak(tag)}})), code);
    }
}

// The three inputs are a zip without infobak.ini, a text file that is no archive, and a file that
// does not exist.
TEST_F(Contents, FilesThatAreNoBackupGiveCodeZeroNotAStaleTag) {
    const std::string noInfo = backup({{"x.txt", "hello"}}, "noinfo.qvx");
    env.prefix.writeFile("C:\\Backups\\text.qvx", "this is not an archive");
    for (const std::string& file :
         {noInfo, std::string("C:\\Backups\\text.qvx"), std::string("C:\\Backups\\none.qvx")}) {
        SCOPED_TRACE(file);
        // The stale file is planted again on each pass, so a result of 0 and an empty list show
        // that the leftover "Eudora" tag was not read.
        staleInfoBak("Eudora");  // left behind by an earlier backup file
        EXPECT_EQ(ReadBackupClientCode(file), 0);
        Strings ids, items;
        std::vector<bool> available;
        // Preset to 99 so that the expected 0 proves the call resets the count.
        uint8_t count = 99;
        bool wrong = false;
        ListBackupContents(ClientEudora, file, available, count, ids, items, wrong);
        EXPECT_TRUE(wrong);
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(ids.empty());
    }
}

// The identities are written out of order on purpose. The items name the second and fifth Outlook
// Express entries.
TEST_F(Contents, ListMarksTheItemsTheBackupHolds) {
    const std::string file = backup({{"infobak.ini", infoBak("OutlookExpress", "Item2=Second\r\nItem1=First\r\n",
                                                             "Item1=Mail Folders\r\nItem2=Address Book\r\n")}});
    // The array starts all true and longer than the list, so the check sees which of the first six
    // the call clears.
    std::vector<bool> available(100, true);
    uint8_t count = 0;
    Strings ids, items;
    bool wrong = true;
    EXPECT_TRUE(ListBackupContents(ClientOutlookExpress, file, available, count, ids, items, wrong));
    EXPECT_FALSE(wrong);
    // The count is the client's full list of six items, not the two items the backup holds.
    EXPECT_EQ(count, 6);
    EXPECT_EQ(std::vector<bool>(available.begin(), available.begin() + 6),
              (std::vector<bool>{false, true, false, false, true, false}));
    EXPECT_EQ(ids, (Strings{"First", "Second"}));  // by key, whatever the line order
    EXPECT_EQ(items, ClientItems(ClientOutlookExpress));
}

// "favorites" does not match the item "Favorites", so its flag stays false. The empty array is
// grown to exactly the client's one item.
TEST_F(Contents, ItemNamesMatchWithCaseAndAShortArrayGrows) {
    const std::string file = backup({{"infobak.ini", infoBak("Favorites", "Item1=Ann\r\n", "Item1=favorites\r\n")}});
    std::vector<bool> available;
    uint8_t count = 0;
    Strings ids, items;
    bool wrong = true;
    EXPECT_TRUE(ListBackupContents(ClientFavorites, file, available, count, ids, items, wrong));
    ASSERT_EQ(available.size(), 1u);
    EXPECT_FALSE(available[0]);
    EXPECT_EQ(count, 1);
}

// The return value does not follow the wrong flag: code 86 with an "Opera7" file returns true and
// sets wrong, while code 87 returns false and clears it. The flag is set for a tag of another
// code, as 94 with "Netscape" or 720 with "PocoMail2".
TEST_F(Contents, ResultAndWrongClientByCode) {
    struct Case {
        TClientCode code;
        const char* tag;
        bool result;
        bool wrong;
        size_t items;
    };
    const Case cases[] = {
        {967, "Netscape", false, false, 4},  {94, "Netscape4", false, false, 4}, {94, "Netscape", false, true, 4},
        {86, "Opera7", true, true, 5},       {87, "Opera7", false, false, 5},    {2, "Outlook", false, false, 6},
        {5, "PegasusMail", false, false, 4}, {73, "PocoMail3", true, false, 6},  {720, "PocoMail2", true, true, 6},
        {6, "TheBat", true, false, 4},       {4, "IncrediMail", true, false, 5}, {3, "Eudora", true, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.tag);
        const std::string file = backup({{"infobak.ini", infoBak(c.tag, "Item1=P\r\n", "")}});
        std::vector<bool> available(100);
        uint8_t count = 77;
        Strings ids, items;
        // Preset to the opposite of the expected value, so the check proves the call wrote the
        // flag.
        bool wrong = !c.wrong;
        EXPECT_EQ(ListBackupContents(c.code, file, available, count, ids, items, wrong), c.result);
        EXPECT_EQ(wrong, c.wrong);
        EXPECT_EQ(items.size(), c.items);  // appended also for another client's file
        // For a mismatched file the count is 0; otherwise it is the client's item count, the same
        // as items.size().
        EXPECT_EQ(count, c.wrong ? 0u : c.items);
        EXPECT_EQ(ids, c.wrong ? Strings{} : Strings{"P"});
    }
}

// Codes 0, 7, 8, 9 and 11 have no client, so the call returns false, sets wrong and leaves every
// other out-parameter unchanged.
TEST_F(Contents, CodesWithoutClientTouchNothing) {
    const std::string file = backup({{"infobak.ini", infoBak("OutlookExpress", "Item1=A\r\n")}});
    for (TClientCode code : {0, 7, 8, 9, 11}) {
        SCOPED_TRACE(code);
        // The marker file is replanted on each pass, so the check at the end of the loop applies
        // to this code alone.
        const std::string stale = staleInfoBak("Marker");
        std::vector<bool> available(3, true);
        uint8_t count = 42;
        Strings ids, items;
        bool wrong = false;
        EXPECT_FALSE(ListBackupContents(code, file, available, count, ids, items, wrong));
        EXPECT_TRUE(wrong);
        EXPECT_EQ(count, 42);
        EXPECT_TRUE(ids.empty() && items.empty());
        EXPECT_EQ(available, std::vector<bool>(3, true));
        // Nothing was extracted: the file in the work folder is still the old one.
        EXPECT_NE(ktest::readHostFile(env.host(stale)).find("Marker"), std::string::npos);
    }
}

// Only ticked rows are written, in order and numbered afresh, so "Skipped" and "Mail Folders" drop
// out. The extra pairs form [Directory] as given, the empty value included.
TEST_F(Contents, ControlFilesAreNumberedOverTickedRowsOnly) {
    ClientJob job;
    job.Identities = {{false, "Skipped"}, {true, "Ann"}, {true, "Bob"}};
    job.IdentityCount = 3;
    job.Items = {{true, "Accounts Settings"}, {false, "Mail Folders"}, {true, "Signatures"}};
    job.ItemCount = 3;
    ASSERT_TRUE(WriteInfoBak("Eudora", job, {{"Item1", "{G}"}, {"Item2", ""}}));
    const std::string path = WorkFile(InfoBakFile);
    EXPECT_EQ(ReadSectionLineValues(path, "Identities"), (Strings{"Ann", "Bob"}));
    EXPECT_EQ(ReadSectionLineValues(path, "Items"), (Strings{"Accounts Settings", "Signatures"}));
    EXPECT_EQ(ReadSectionLineValues(path, "Directory"), (Strings{"{G}", ""}));
    EXPECT_EQ(plat::IniFile::fromWindowsPath(path).readString("Backup", "EmailClient", ""), "Eudora");
    const std::string text = ktest::readHostFile(env.host(path));
    // The control file is written with CRLF line ends, as the infobak.ini files built by infoBak
    // are.
    EXPECT_NE(text.find("\r\n"), std::string::npos);
}

TEST_F(Contents, ListedIdentityNamesCarryNoControlCharacters) {
    // Shown on the Restore page, by "/o" and on stderr: a name never clears a terminal.
    const std::string file =
        backup({{"infobak.ini",
                 infoBak("OutlookExpress", "Item1=Eve\x1b[2J\x1b[H\rdone\x9b\r\nItem2=J\xc3\xa9r\xc3\xb4me\r\n")}});
    std::vector<bool> available;
    uint8_t count = 0;
    Strings ids, items;
    bool wrong = true;
    ListBackupContents(ClientOutlookExpress, file, available, count, ids, items, wrong);
    // ESC, the lone CR inside the value and the 0x9b byte each become '?': "Eve\x1b[2J" reads
    // "Eve?[2J". The two-byte UTF-8 letters of the second name pass unchanged.
    EXPECT_EQ(ids, (Strings{"Eve?[2J?[H?done?", "J\xc3\xa9r\xc3\xb4me"}));
}

TEST_F(Contents, ControlFileValuesReadBackAsTheyWereWritten) {
    // Every value the INI reader would change is written quoted; a line break is never written.
    const Strings values = {" Lead", "Trail ", "\"quoted\"", "'single'", "\"open", "plain", "", " "};
    IniPairs pairs;
    for (size_t i = 0; i < values.size(); ++i)
        pairs.emplace_back("Dir" + std::to_string(i + 1), values[i]);
    const std::string path = WorkFile(DirectoryFile);
    ASSERT_TRUE(WriteControlFile(path, {{"Directory", pairs}}));
    EXPECT_EQ(ReadSectionLineValues(path, "Directory"), values);
    const plat::IniFile ini = plat::IniFile::fromWindowsPath(path);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(ini.readString("Directory", "Dir" + std::to_string(i + 1), "?"), values[i]) << i;

    // Any CR or LF is refused; the first value would otherwise add a Dir9 line of its own.
    for (const std::string& broken : {std::string("a\r\nDir9=..\\.."), std::string("a\nb"), std::string("a\rb")}) {
        EXPECT_FALSE(WriteControlFile(path, {{"Directory", {{"Dir1", broken}}}})) << broken;
        // Even though the earlier write created this file, a refused write leaves no file at the
        // path.
        EXPECT_FALSE(plat::fileExists(path)) << broken;
    }
}
