// Scheduled backups: file names from the prefix's short date format, the names that pruning
// recognises, and the pruning itself on real folders of a fixture prefix.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utime.h>
#include <vector>

#include "app/ScheduledRun.h"
#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/clients/Clients.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "platform/prefix.h"
#include "platform/ui_seam.h"
#include "tests/app/ui_test_support.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"
#include "tests/support/oe_fixture.h"
#include "tests/support/run_capture.h"

namespace {

namespace fs = std::filesystem;

// The headless seam with a clock that stands still.
class FixedClock : public plat::HeadlessUi {
public:
    // The clock value is a day number counted from 30 December 1899, with the fraction as the time
    // of day, so kDec16 + 0.75 still falls on 16 December.
    explicit FixedClock(double when) : when_(when) {}
    // Every call returns the same moment, so each name a test builds from the clock sees the same
    // day.
    double now() override { return when_; }

private:
    double when_;
};

// Installs a FixedClock as the UI seam for the lifetime of the scope and hands setUi a null
// pointer when it ends, so the standing clock applies only to the calls made inside it.
class ClockScope {
public:
    // The scope must be created before any call that reads plat::ui().now(), such as the
    // one-argument MakeBackupFileName.
    explicit ClockScope(double when) { plat::setUi(std::make_shared<FixedClock>(when)); }
    ~ClockScope() { plat::setUi(nullptr); }
};

// 16 December 2026, a Wednesday (2026-12-16 is day 46372 after 30 December 1899).
constexpr double kDec16 = 46372;

// Each picture is checked on its own: d and M give no padding, dd and MM pad to two digits, MMM
// and ddd give short English names, MMMM and dddd full names, y the year without padding (2009
// gives 9), yy two digits and gg the era text.
TEST(ShortDate, PicturesOfTheRegionalSettings) {
    struct Case {
        const char* format;
        double date;
        const char* expected;
    };
    // Worked pair: on 5 March 2026, "M/d/yyyy" gives 3/5/2026 while "MM/dd/yy" pads both fields
    // and cuts the year, giving 03/05/26. The last case shows that an empty format gives an empty
    // text.
    const Case cases[] = {
        {"dd.MM.yyyy", kDec16, "16.12.2026"},
        {"M/d/yyyy", plat::encodeDate(2026, 3, 5), "3/5/2026"},
        {"MM/dd/yy", plat::encodeDate(2026, 3, 5), "03/05/26"},
        {"d/M/y", plat::encodeDate(2009, 3, 5), "5/3/9"},
        {"yyyy-MM-dd", plat::encodeDate(2026, 1, 9), "2026-01-09"},
        {"dd-MMM-yyyy", kDec16, "16-Dec-2026"},
        {"dddd, MMMM d, yyyy", kDec16, "Wednesday, December 16, 2026"},
        {"ddd d MMM", kDec16, "Wed 16 Dec"},
        {"gg yyyy", kDec16, "A.D. 2026"},
        // Quoted text stays as written, '' is one quote, and letters in it are no pictures.
        {"d 'de' MMMM", kDec16, "16 de December"},
        {"'It''s' d", kDec16, "It's 16"},
        {"''d''", kDec16, "'16'"},
        {"yyyy'\xE5\xB9\xB4'M'\xE6\x9C\x88'd'\xE6\x97\xA5'", kDec16,
         "2026\xE5\xB9\xB4"
         "12\xE6\x9C\x88"
         "16\xE6\x97\xA5"},
        {"", kDec16, ""},
    };
    // The format is streamed into the failure message so a failing case can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(sched::FormatShortDate(c.date, c.format), c.expected) << c.format;
}

// A name is the client's word, one blank, the formatted date with every character that is not a
// digit turned into a hyphen, and .qvx; codes without a word give an empty name.
TEST(BackupFileName, WordByCodeAndDateWithOnlyDigitsAndHyphens) {
    // Several codes share one word: 72, 73 and 720 all give PocoMailBackup, 86 and 87 OperaBackup,
    // 94 and 967 NetscapeBackup, so the word alone cannot tell these versions apart.
    const std::pair<engine::TClientCode, const char*> words[] = {
        {1, "OExpressBackup "},    {2, "OutlookBackup "},    {3, "EudoraBackup "},     {4, "IncrediMailBackup "},
        {5, "PegasusMailBackup "}, {6, "TheBatBackup "},     {10, "FavoritesBackup "}, {72, "PocoMailBackup "},
        {73, "PocoMailBackup "},   {720, "PocoMailBackup "}, {86, "OperaBackup "},     {87, "OperaBackup "},
        {94, "NetscapeBackup "},   {967, "NetscapeBackup "},
    };
    for (const auto& [code, word] : words)
        EXPECT_EQ(sched::MakeBackupFileName(code, kDec16, "dd.MM.yyyy"), std::string(word) + "16-12-2026.qvx") << code;
    // Codes 0, 7, 8, 9, 11, 71 and -1 have no word here, and an empty name is the result rather
    // than a name with a missing word.
    for (engine::TClientCode code : {0, 7, 8, 9, 11, 71, -1})
        EXPECT_EQ(sched::MakeBackupFileName(code, kDec16, "dd.MM.yyyy"), "") << code;

    // Worked example: "d. MMMM yyyy" formats as "16. December 2026"; the eleven characters ".
    // December " between the day and the year each become a hyphen, giving 16-----------2026.
    const std::pair<const char*, const char*> formats[] = {
        {"dd-MMM-yyyy", "OExpressBackup 16-----2026.qvx"},  // the month's letters turn into hyphens too
        {"M/d/yyyy", "OExpressBackup 12-16-2026.qvx"},
        {"yyyyMMdd", "OExpressBackup 20261216.qvx"},
        {"d. MMMM yyyy", "OExpressBackup 16-----------2026.qvx"},
        // One hyphen per character, however many bytes it takes.
        {"yyyy'\xE5\xB9\xB4'M'\xE6\x9C\x88'd'\xE6\x97\xA5'", "OExpressBackup 2026-12-16-.qvx"},
    };
    for (const auto& [format, expected] : formats)
        EXPECT_EQ(sched::MakeBackupFileName(1, kDec16, format), expected) << format;

    // A fourth argument is written with its own blank between the word and the date; this is how
    // versions of one family ticked together get distinct names.
    EXPECT_EQ(sched::MakeBackupFileName(73, kDec16, "dd.MM.yyyy", "73"), "PocoMailBackup 73 16-12-2026.qvx");
}

// With no sShortDate value in the prefix the default format applies, and on 16 December it puts
// the month first (12-16-2026).
TEST(BackupFileName, TakesTheDateFormatOfThePrefixOrTheDefault) {
    ktest::FixturePrefix prefix;
    ClockScope clock(kDec16 + 0.75);
    EXPECT_EQ(sched::ShortDateFormat(), sched::DefaultShortDateFormat);
    // The one-argument form reads both the clock of the UI seam and the prefix's short date
    // format.
    EXPECT_EQ(sched::MakeBackupFileName(1), "OExpressBackup 12-16-2026.qvx");

    // An empty sShortDate counts as no value, so the default stays in force rather than an empty
    // format giving an empty date.
    prefix.addUserReg(ktest::hiveSection("Control Panel\\International", {ktest::hiveString("sShortDate", "")}));
    EXPECT_EQ(sched::ShortDateFormat(), sched::DefaultShortDateFormat);

    // A later hive entry for the same value replaces the earlier one, and the next name uses the
    // new format at once.
    prefix.addUserReg(
        ktest::hiveSection("Control Panel\\International", {ktest::hiveString("sShortDate", "dd.MM.yyyy")}));
    EXPECT_EQ(sched::MakeBackupFileName(1), "OExpressBackup 16-12-2026.qvx");
    // A code without a word still gives an empty name whatever the format.
    EXPECT_EQ(sched::MakeBackupFileName(9), "");
}

// Without a Logon User Name value in the prefix the prefix is empty, so names carry no user part.
TEST(LogonPrefix, UserNameAndABlankOrNothing) {
    ktest::FixturePrefix prefix;
    EXPECT_EQ(sched::LogonPrefix(), "");
    // A name gets one trailing blank; backslashes, slashes and colons each become a hyphen while
    // dots and blanks stay, so "..\..\x" gives "..-..-x " and an empty name gives nothing at all.
    const std::pair<const char*, const char*> cases[] = {
        {"anna", "anna "},           {"", ""},
        {"Anna Berg", "Anna Berg "}, {"..\\..\\x", "..-..-x "},  // never a way into another folder
        {"a/b:c", "a-b-c "},
    };
    for (const auto& [user, expected] : cases) {
        // Each pass writes the same value anew, so LogonPrefix reads the latest user name.
        prefix.addUserReg(ktest::hiveSection("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer",
                                             {ktest::hiveString("Logon User Name", user)}));
        EXPECT_EQ(sched::LogonPrefix(), expected) << user;
    }
}

// A name is ours only when it is the logon prefix, the client's word, the marker and a blank if a
// marker is given, a date part of digits and hyphens such as 16-----2026 or 20261216, and .qvx,
// compared without letter case.
TEST(ScheduledNames, OnlyNamesThisProgramGivesTheClient) {
    struct Case {
        const char* name;
        const char* logon;
        engine::TClientCode code;
        const char* marker;
        bool ours;
    };
    // The logon prefix must match exactly: an unprefixed name is not taken for a prefixed run, nor
    // the other way round, and a marker must be present exactly when one is asked for and equal to
    // it.
    const Case cases[] = {
        {"OExpressBackup 16-12-2026.qvx", "", 1, "", true},
        {"oexpressbackup 16-12-2026.QVX", "", 1, "", true},
        {"OExpressBackup 16-----2026.qvx", "", 1, "", true},
        {"OExpressBackup 20261216.qvx", "", 1, "", true},
        {"anna OExpressBackup 16-12-2026.qvx", "anna ", 1, "", true},
        {"anna OExpressBackup 16-12-2026.qvx", "", 1, "", false},  // another logon user's
        {"OExpressBackup 16-12-2026.qvx", "anna ", 1, "", false},
        {"bob OExpressBackup 16-12-2026.qvx", "anna ", 1, "", false},
        {"EudoraBackup 16-12-2026.qvx", "", 1, "", false},  // another client's
        {"OExpressBackup notes.qvx", "", 1, "", false},     // not a date
        {"OExpressBackup 16-12-2026 copy.qvx", "", 1, "", false},
        {"OExpressBackup .qvx", "", 1, "", false},
        {"OExpressBackup16-12-2026.qvx", "", 1, "", false},
        {"OExpressBackup 16-12-2026.q01", "", 1, "", false},  // a volume, not a backup
        {"OExpressBackup 16-12-2026.qvx.bak", "", 1, "", false},
        {"xOExpressBackup 16-12-2026.qvx", "", 1, "", false},
        {"PocoMailBackup 16-12-2026.qvx", "", 73, "", true},
        {"PocoMailBackup 73 16-12-2026.qvx", "", 73, "", false},  // a marked name is not unmarked
        {"PocoMailBackup 73 16-12-2026.qvx", "", 73, "73", true},
        {"PocoMailBackup 72 16-12-2026.qvx", "", 73, "73", false},
        {"PocoMailBackup 16-12-2026.qvx", "", 73, "73", false},
        {"qvx", "", 8, "", false},  // families have no names
        {"x.qvx", "", 0, "", false},
    };
    // All four inputs go into the message, since most cases differ in only one of them.
    for (const Case& c : cases)
        EXPECT_EQ(sched::IsScheduledBackupName(c.name, c.logon, c.code, c.marker), c.ours)
            << c.name << " / logon '" << c.logon << "' / " << c.code << " / '" << c.marker << "'";
}

// A continuation volume has the backup's name, without letter case, with .q and two or more digits
// in place of .qvx.
TEST(ScheduledNames, ContinuationVolumes) {
    const std::string a = "OExpressBackup 16-12-2026.qvx";
    EXPECT_TRUE(sched::IsContinuationVolume("OExpressBackup 16-12-2026.q01", a));
    EXPECT_TRUE(sched::IsContinuationVolume("oexpressbackup 16-12-2026.Q17", a));
    EXPECT_TRUE(sched::IsContinuationVolume("OExpressBackup 16-12-2026.q100", a));
    // One digit (q1), a non-digit (q0x), .qvx itself, or a base name that differs even by one
    // extra digit or another day all fail.
    EXPECT_FALSE(sched::IsContinuationVolume("OExpressBackup 16-12-2026.q1", a));
    EXPECT_FALSE(sched::IsContinuationVolume("OExpressBackup 16-12-2026.qvx", a));
    EXPECT_FALSE(sched::IsContinuationVolume("OExpressBackup 16-12-2026.q0x", a));
    EXPECT_FALSE(sched::IsContinuationVolume("OExpressBackup 16-12-20261.q01", a));
    EXPECT_FALSE(sched::IsContinuationVolume("OExpressBackup 17-12-2026.q01", a));
}

// The result runs parallel to the input: a code gets its own number as marker only when another
// ticked code shares its word, otherwise an empty marker.
TEST(ScheduledNames, VersionsOfOneFamilyTickedTogetherAreMarked) {
    using V = std::vector<engine::TClientCode>;
    using M = std::vector<std::string>;
    EXPECT_EQ(sched::VersionMarkers(V{1, 73, 10}), (M{"", "", ""}));
    EXPECT_EQ(sched::VersionMarkers(V{72, 73, 86}), (M{"72", "73", ""}));
    EXPECT_EQ(sched::VersionMarkers(V{720, 86, 87, 94}), (M{"", "86", "87", ""}));
    // Code 7 has no word, so it never shares one and gets an empty marker.
    EXPECT_EQ(sched::VersionMarkers(V{94, 967, 7}), (M{"94", "967", ""}));
    EXPECT_EQ(sched::VersionMarkers(V{}), M{});
}

// A scheduled-backup folder in a fixture prefix with files of chosen ages.
class PruneFolder : public ::testing::Test {
protected:
    // The folder keeps its trailing backslash because names are appended to it directly.
    const std::string folder = "C:\\Sched\\";

    // Each test starts with the folder present but empty.
    void SetUp() override { prefix.makeDir(folder); }

    // Writes a file `hoursOld` hours before a fixed moment.
    void file(const std::string& name, int hoursOld) {
        // The content is irrelevant; only the name and the modification time matter for pruning.
        prefix.writeFile(folder + name, "x");
        age(prefix.host(folder + name), hoursOld);
    }
    void age(const fs::path& p, int hoursOld) {
        // Ages are counted back from base_, for example 24 hours gives base_ minus 86400 seconds;
        // access and modification time are both set to it.
        const time_t t = base_ - static_cast<time_t>(hoursOld) * 3600;
        utimbuf times{t, t};
        // An ASSERT inside a void helper returns only from this helper, so the test goes on with a
        // wrongly aged file and fails later on its own checks.
        ASSERT_EQ(::utime(p.c_str(), &times), 0) << p;
    }
    // Directories are listed as well, so a folder that pruning must leave stays visible here.
    std::set<std::string> present() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(prefix.host(folder)))
            names.insert(e.path().filename().string());
        return names;
    }
    // The options go in the order folder, logon prefix, client code, marker, full path of the new
    // backup, mode and keep count; the result is the bare names of the backups deleted.
    std::vector<std::string> prune(int mode, int keep, const std::string& newName, engine::TClientCode code = 1,
                                   const std::string& logon = "", const std::string& marker = "") {
        return sched::DeleteOldBackups({folder, logon, code, marker, folder + newName, mode, keep});
    }

    ktest::FixturePrefix prefix;
    // Taken when the fixture is built, so all ages in one test are relative to the same second.
    time_t base_ = std::time(nullptr);
};

// Each earlier backup i is aged (i + 1) × 24 hours, so 15-12 is one day old and 11-12 five days
// old; the decoys are 1000 hours old, older than any candidate, so an age-only rule would reach
// them first.
TEST_F(PruneFolder, ModesAndKeepCounts) {
    // Five earlier backups of the client, one hour apart, and the new one; decoys of every kind
    // around them must survive whatever the mode.
    const std::vector<std::string> earlier = {"OExpressBackup 15-12-2026.qvx", "OExpressBackup 14-12-2026.qvx",
                                              "OExpressBackup 13-12-2026.qvx", "OExpressBackup 12-12-2026.qvx",
                                              "OExpressBackup 11-12-2026.qvx"};  // newest first
    // The new backup is the youngest file, yet it must never count among the candidates.
    const std::string fresh = "OExpressBackup 16-12-2026.qvx";
    const std::vector<std::string> decoys = {
        "anna OExpressBackup 1-1-2020.qvx",  // another logon user's
        "EudoraBackup 1-1-2020.qvx",         // another client's
        "OExpressBackup notes.qvx",          // not a name this program gives
        "OExpressBackup 1-1-2020.txt",
        "OExpressBackup 1-1-2020.q01",  // a volume whose backup is not there
        "PocoMailBackup 1-1-2020.qvx",
    };

    struct Case {
        int mode;
        int keep;
        size_t deleted;  // the oldest ones
    };
    // Mode 1 deletes the newest earlier backup; mode 2 deletes nothing; mode 3 keeps the keep
    // newest earlier backups (the new one not counted), so keep 2 of five deletes three, and keep
    // 0 or below deletes nothing; modes 0 and 7 act as mode 3 here.
    const Case cases[] = {
        {1, 3, 1},  // the previous backup alone, whatever the keep count
        {2, 3, 0}, {2, 0, 0}, {3, 2, 3}, {3, 4, 1}, {3, 5, 0}, {3, 9, 0}, {3, 0, 0}, {3, -1, 0}, {0, 2, 3}, {7, 1, 4},
    };
    // The folder is rebuilt for each case because the previous prune deleted some of its files.
    for (const Case& c : cases) {
        fs::remove_all(prefix.host(folder));
        prefix.makeDir(folder);
        for (size_t i = 0; i < earlier.size(); ++i)
            file(earlier[i], static_cast<int>(i + 1) * 24);
        file(fresh, 0);
        for (const std::string& d : decoys)
            file(d, 1000);
        // A directory named like a backup must not be deleted.
        prefix.makeDir(folder + "OExpressBackup 1-1-2019.qvx");  // a folder, never a candidate

        const std::vector<std::string> deleted = prune(c.mode, c.keep, fresh);
        std::vector<std::string> expectedDeleted;
        if (c.mode == 1)
            expectedDeleted = {earlier.front()};  // mode 1 deletes the previous backup alone
        else
            expectedDeleted.assign(earlier.end() - static_cast<long>(c.deleted), earlier.end());
        // Compared as sets, since this test does not check the order of the returned names.
        std::set<std::string> deletedSet(deleted.begin(), deleted.end());
        EXPECT_EQ(deletedSet, std::set<std::string>(expectedDeleted.begin(), expectedDeleted.end()))
            << "mode " << c.mode << " keep " << c.keep;

        // Everything not deleted must remain: the decoys, the new backup, the directory and the
        // surviving earlier backups.
        std::set<std::string> expected(decoys.begin(), decoys.end());
        expected.insert(fresh);
        expected.insert("OExpressBackup 1-1-2019.qvx");
        for (const std::string& e : earlier)
            if (!deletedSet.count(e))
                expected.insert(e);
        EXPECT_EQ(present(), expected) << "mode " << c.mode << " keep " << c.keep;
    }
}

// Ages: 01-01-2026 two hours, 15-06-2026 one day, 31-12-2025 two days; with mode 3 and keep 1 only
// the two-hour-old one survives, although its name reads as the earliest day.
TEST_F(PruneFolder, AgeDecidesNotTheNameAndTheNewFileIsMatchedWithoutCase) {
    // The date texts say nothing about order: a backup named for an early day can be the newest.
    file("OExpressBackup 01-01-2026.qvx", 2);
    file("OExpressBackup 31-12-2025.qvx", 48);
    file("OExpressBackup 15-06-2026.qvx", 24);
    file("OExpressBackup 16-12-2026.qvx", 0);
    // The new file named with other letter case and a doubled separator is still the new file.
    const auto deleted =
        sched::DeleteOldBackups({"C:\\Sched", "", 1, "", "c:\\SCHED\\\\oexpressbackup 16-12-2026.QVX", 3, 1});
    // Compared as a vector: the deleted names come newest first.
    EXPECT_EQ(deleted, (std::vector<std::string>{"OExpressBackup 15-06-2026.qvx", "OExpressBackup 31-12-2025.qvx"}));
    EXPECT_EQ(present(), (std::set<std::string>{"OExpressBackup 01-01-2026.qvx", "OExpressBackup 16-12-2026.qvx"}));
}

// Each backup's .q01 and .q02 volumes go with it; volumes are never candidates themselves, so the
// returned list names only the .qvx.
TEST_F(PruneFolder, ContinuationVolumesGoWithTheirBackupOnly) {
    file("OExpressBackup 14-12-2026.qvx", 48);
    file("OExpressBackup 14-12-2026.q01", 48);
    file("OExpressBackup 14-12-2026.q02", 48);
    file("OExpressBackup 15-12-2026.qvx", 24);
    file("OExpressBackup 15-12-2026.q01", 24);
    file("OExpressBackup 16-12-2026.qvx", 0);
    file("OExpressBackup 16-12-2026.q01", 0);
    // Of the earlier 15-12 and 14-12 backups, keep 1 keeps the one-day-old 15-12, so 14-12 and its
    // two volumes go, while the new backup's own .q01 stays.
    EXPECT_EQ(prune(3, 1, "OExpressBackup 16-12-2026.qvx"),
              (std::vector<std::string>{"OExpressBackup 14-12-2026.qvx"}));
    EXPECT_EQ(present(), (std::set<std::string>{"OExpressBackup 15-12-2026.qvx", "OExpressBackup 15-12-2026.q01",
                                                "OExpressBackup 16-12-2026.qvx", "OExpressBackup 16-12-2026.q01"}));
}

// With the logon prefix "anna ", mode 1 deletes anna's previous backup only; the unprefixed and
// bob's backups of the same day are not candidates, and anna's 14-12 backup survives because mode
// 1 deletes one.
TEST_F(PruneFolder, LogonPrefixAndVersionMarkersSeparateTheCandidates) {
    file("anna OExpressBackup 14-12-2026.qvx", 48);
    file("anna OExpressBackup 15-12-2026.qvx", 24);
    file("anna OExpressBackup 16-12-2026.qvx", 0);
    file("OExpressBackup 15-12-2026.qvx", 24);
    file("bob OExpressBackup 15-12-2026.qvx", 24);
    EXPECT_EQ(prune(1, 3, "anna OExpressBackup 16-12-2026.qvx", 1, "anna "),
              (std::vector<std::string>{"anna OExpressBackup 15-12-2026.qvx"}));

    // Two PocoMail versions ticked together: each prunes only its own marked backups.
    file("PocoMailBackup 72 15-12-2026.qvx", 24);
    file("PocoMailBackup 72 16-12-2026.qvx", 0);
    file("PocoMailBackup 73 15-12-2026.qvx", 24);
    file("PocoMailBackup 73 16-12-2026.qvx", 0);
    file("PocoMailBackup 14-12-2026.qvx", 48);
    // With marker 73, only "PocoMailBackup 73 …" names are candidates: the 72 backups and the
    // unmarked 14-12 one stay although they are of the same word.
    EXPECT_EQ(prune(1, 3, "PocoMailBackup 73 16-12-2026.qvx", 73, "", "73"),
              (std::vector<std::string>{"PocoMailBackup 73 15-12-2026.qvx"}));
    EXPECT_EQ(present(),
              (std::set<std::string>{"anna OExpressBackup 14-12-2026.qvx", "anna OExpressBackup 16-12-2026.qvx",
                                     "OExpressBackup 15-12-2026.qvx", "bob OExpressBackup 15-12-2026.qvx",
                                     "PocoMailBackup 72 15-12-2026.qvx", "PocoMailBackup 72 16-12-2026.qvx",
                                     "PocoMailBackup 73 16-12-2026.qvx", "PocoMailBackup 14-12-2026.qvx"}));
}

// Each of the three calls must return an empty list and delete nothing.
TEST_F(PruneFolder, AMissingFolderOrNoCandidatesDeleteNothing) {
    // This folder is never created, and a missing folder gives no error, only no deletions.
    EXPECT_TRUE(sched::DeleteOldBackups({"C:\\Nowhere\\", "", 1, "", "C:\\Nowhere\\OExpressBackup 1-1-2026.qvx", 1, 3})
                    .empty());
    file("OExpressBackup 16-12-2026.qvx", 0);
    // When the folder holds the new backup alone there is no earlier candidate.
    EXPECT_TRUE(prune(1, 3, "OExpressBackup 16-12-2026.qvx").empty());
    // Family codes have no names: nothing of the folder is theirs.
    EXPECT_TRUE(prune(1, 3, "OExpressBackup 16-12-2026.qvx", 7).empty());
    // Only the new backup remains after all three calls.
    EXPECT_EQ(present().size(), 1u);
}

// Two versions of one family ticked together: each writes and prunes its own backups. The
// versions' routines are minimal stand-ins in the engine's routine table that write a real archive
// holding the version's control file.
// A backup of one mail file beside its control file.
engine::Outcome backupOneFile(engine::ClientJob& job) {
    // The work is bracketed by BeginBackupRoutine and EndBackupRoutine, whose outcome is what the
    // run sees for this version.
    engine::BeginBackupRoutine(job);
    // The work file's prefix path is resolved to a host path so the mail file can be written with
    // ordinary streams.
    const std::string mail = engine::WorkFile("mail.mbx");
    std::ofstream(*plat::resolvePath(mail)) << "mail";
    engine::QueueFile(mail, "", engine::Engine().WorkDir + "\\");
    return engine::EndBackupRoutine(job);
}
// One identity named "Main" matches the schedule row ticked below; both versions take their item
// list from PocoMail 3's.
void listOneIdentity(std::vector<std::string>& identities, std::vector<std::string>& items) {
    identities.push_back("Main");
    for (const std::string& item : engine::ClientItems(engine::ClientPocoMail3))
        items.push_back(item);
}

// Both PocoMail versions are ticked together, so each must write a marked name and prune only its
// own marked backups.
TEST(ScheduledRun, VersionsOfOneFamilyKeepApartInNamesAndPruning) {
    wtest::WindowsOnPrefix w;
    ASSERT_TRUE(Form1->StartupSucceeded);
    // The guard copies the routine table and puts it back in its destructor, so later tests see
    // the real routines even when an ASSERT ends this test early.
    struct TableGuard {
        std::vector<engine::ClientRoutines> saved = engine::ClientRoutineTable();
        ~TableGuard() { engine::ClientRoutineTable() = saved; }
    } guard;
    for (engine::TClientCode code : {engine::ClientPocoMail2, engine::ClientPocoMail3}) {
        auto& table = engine::ClientRoutineTable();
        // Any existing entry for the code is removed before adding the replacement, so the table
        // holds one routine set per code.
        std::erase_if(table, [&](const engine::ClientRoutines& r) { return r.code == code; });
        table.push_back({code, listOneIdentity, backupOneFile, nullptr, nullptr});
        ASSERT_TRUE(SettingsStore::WriteScheduleSelected(code, true));
        ASSERT_TRUE(SettingsStore::SaveScheduleSelection(code, {{"Main", true}}, {}));
    }
    // A fixed format makes the expected names computable with the same format below.
    w.prefix.addUserReg(
        ktest::hiveSection("Control Panel\\International", {ktest::hiveString("sShortDate", "dd.MM.yyyy")}));
    const std::string folder = "C:\\Sched\\";
    // Earlier backups of each version, and one from a day when PocoMail 3 was ticked alone.
    for (const char* old : {"PocoMailBackup 72 01-01-2020.qvx", "PocoMailBackup 72 02-01-2020.qvx",
                            "PocoMailBackup 73 01-01-2020.qvx", "PocoMailBackup 03-01-2020.qvx"})
        w.prefix.writeFile(folder + old, "old");
    // One day back, so it is clearly older than the files written just before.
    const time_t t = std::time(nullptr) - 86400;
    utimbuf times{t, t};
    ::utime(w.prefix.host(folder + "PocoMailBackup 72 01-01-2020.qvx").c_str(), &times);

    TSettings s = Form1->S;
    s.AutoBackupFolder = folder;
    s.BackupMode = 1;
    // Read before the run so the names can be rebuilt for the same day the run used.
    const double day = plat::ui().now();
    const sched::ScheduledRunOutcome outcome = sched::RunScheduledBackups(s);
    EXPECT_TRUE(outcome.ok()) << (outcome.Errors.empty() ? "" : outcome.Errors[0]);
    // One backup per ticked version.
    EXPECT_EQ(outcome.BackedUp, 2);

    // Both versions were ticked together, so both names carry their code as marker.
    const std::string name72 = sched::MakeBackupFileName(72, day, "dd.MM.yyyy", "72");
    const std::string name73 = sched::MakeBackupFileName(73, day, "dd.MM.yyyy", "73");
    std::set<std::string> present;
    for (const auto& e : fs::directory_iterator(w.prefix.host(folder)))
        present.insert(e.path().filename().string());
    // Each version deleted its own previous backup; the unmarked one is no version's here.
    EXPECT_EQ(present, (std::set<std::string>{name72, name73, "PocoMailBackup 72 01-01-2020.qvx",
                                              "PocoMailBackup 03-01-2020.qvx"}));
    // infobak.ini in each archive must name the version's own client followed by a carriage
    // return, proving each name holds the right version's backup.
    for (const auto& [name, tag] : {std::pair{name72, "PocoMail2"}, std::pair{name73, "PocoMail3"}}) {
        const std::string info =
            ktest::runCapture("unzip -p '" + w.prefix.host(folder + name).string() + "' infobak.ini");
        EXPECT_NE(info.find(std::string("EmailClient=") + tag + "\r"), std::string::npos) << name << ": " << info;
    }
}

// The scheduled runs below back up real clients of the prefix.
struct ScheduledClient {
    // The Windows-on-prefix environment in which Form1 and the settings store run.
    wtest::WindowsOnPrefix w;
    const std::string folder = "C:\\Sched\\";
    const std::string format = "dd.MM.yyyy";

    // Every scheduled client run here builds names with dd.MM.yyyy, so tests can predict them with
    // format.
    ScheduledClient() {
        w.prefix.addUserReg(
            ktest::hiveSection("Control Panel\\International", {ktest::hiveString("sShortDate", format)}));
    }
    // Marks the client for the schedule and stores its identity rows with no item rows.
    void schedule(engine::TClientCode code, const SelectionRows& identities) {
        ASSERT_TRUE(SettingsStore::WriteScheduleSelected(code, true));
        ASSERT_TRUE(SettingsStore::SaveScheduleSelection(code, identities, {}));
    }
    // Works on a copy of Form1's settings, so the folder, mode and keep count set here do not stay
    // in the form.
    sched::ScheduledRunOutcome run(int mode, int keep) {
        TSettings s = Form1->S;
        s.AutoBackupFolder = folder;
        s.BackupMode = mode;
        s.BackupKeep = keep;
        return sched::RunScheduledBackups(s);
    }
    // Bare names of everything in the backup folder of the prefix.
    std::set<std::string> present() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(w.prefix.host(folder)))
            names.insert(e.path().filename().string());
        return names;
    }
};

// The stored rows include A, which Mozilla no longer lists, and C unticked; the run must back up B
// alone.
TEST(ScheduledRun, IdentityRowsAreTheClientsOwnTickedByName) {
    ScheduledClient c;
    ASSERT_TRUE(Form1->StartupSucceeded);
    // Mozilla lists the profiles B and C; the schedule was stored when it listed A, B and C.
    const std::string mozilla = "C:\\users\\" + plat::prefixUserName() + "\\AppData\\Roaming\\Mozilla";
    std::string list;
    for (const std::string name : {"B", "C"}) {
        const std::string dir = mozilla + "\\Profiles\\" + name + "\\x.slt";
        c.w.prefix.writeFile(dir + "\\prefs.js", name + " prefs");
        c.w.prefix.writeFile(dir + "\\Mail\\Local Folders\\Inbox", "From " + name + "\n");
        // Each profile is one record: the word directory, a 0x01 byte, the profile path and a NUL.
        list += "directory\x01" + dir + std::string(1, '\0');
    }
    c.w.prefix.writeFile(mozilla + "\\registry.dat", list);
    c.schedule(engine::ClientMozilla, {{"A", false}, {"B", true}, {"C", false}});

    // Read before the run so the archive's name can be rebuilt.
    const double day = plat::ui().now();
    // Mode 2 deletes nothing, so only the new archive's contents are under test.
    const sched::ScheduledRunOutcome outcome = c.run(2, 0);
    ASSERT_TRUE(outcome.ok()) << outcome.Errors[0];
    const std::string archive =
        c.w.prefix.host(c.folder + sched::MakeBackupFileName(engine::ClientMozilla, day, c.format)).string();
    EXPECT_EQ(ktest::runCapture("unzip -p '" + archive + "' B/prefs.js"), "B prefs");
    // Exactly one Item line in the control file, for the one ticked profile.
    EXPECT_EQ(ktest::runCapture("unzip -p '" + archive + "' infobak.ini | grep -c '^Item'"), "1\n");
    // No archive entry lies under C/, since C was stored unticked.
    EXPECT_EQ(ktest::runCapture("unzip -Z1 '" + archive + "' | grep -c '^C/'"), "0\n");
}

TEST(ScheduledRun, NoneOfTheTickedIdentitiesLeftFailsNamingThemAndPrunesNothing) {
    // In both cases no ticked name is among the identities Netscape 4 lists; in the second the
    // only listed one, ann, is unticked.
    const std::vector<SelectionRows> cases = {{{"bob", true}}, {{"ann", false}, {"bob", true}, {"cid", true}}};
    for (const SelectionRows& stored : cases) {
        ScheduledClient c;
        ASSERT_TRUE(Form1->StartupSucceeded);
        // Netscape 4 lists ann alone.
        c.w.prefix.addUserReg(ktest::hiveSection("Software\\Netscape\\Netscape Navigator\\biff\\users\\ann",
                                                 {ktest::hiveString("defaultServer", "pop.example.org")}));
        // Both older backups are just written; with mode 3 and keep 1 a successful run would
        // delete one of them.
        const std::set<std::string> older = {"NetscapeBackup 01-01-2020.qvx", "NetscapeBackup 02-01-2020.qvx"};
        for (const std::string& name : older)
            c.w.prefix.writeFile(c.folder + name, "an older backup");
        c.schedule(engine::ClientNetscape4, stored);

        const sched::ScheduledRunOutcome outcome = c.run(3, 1);
        ASSERT_EQ(outcome.Errors.size(), 1u);
        for (const auto& [name, ticked] : stored)
            EXPECT_EQ(outcome.Errors[0].find(name) != std::string::npos, ticked) << outcome.Errors[0];
        EXPECT_EQ(outcome.BackedUp, 0);
        // The failed run leaves the older backups in place.
        EXPECT_EQ(c.present(), older);
    }
}

// The Schedule page stores a name once and shows it ticked on every row of that name: the run
// ticks each of them, so none is left out unseen.
TEST(ScheduledRun, EveryIdentityListedUnderATickedNameIsTicked) {
    // identities and items are the stored schedule rows; stored is the expected set of archive
    // entry names.
    struct Case {
        const char* what;
        engine::TClientCode code;
        std::function<void(ktest::FixturePrefix&)> build;
        SelectionRows identities, items;
        std::set<std::string> stored;  // the entries of the new backup; empty: the run fails
        const char* error;             // what the failure names
    };
    // PocoMail lists a "Default User" row for the program folder and one for the user folder;
    // ticking the name once must store both accounts.ini files.
    const Case cases[] = {
        {"a PocoMail user folder named like the program folder's row",
         engine::ClientPocoMail2,
         [](ktest::FixturePrefix& p) {
             p.addUserReg(ktest::hiveSection("Software\\Poco\\Mail", {ktest::hiveString("Path", "C:\\Poco")}));
             p.writeFile("C:\\Poco\\accounts.ini", "the program folder's");
             p.writeFile("C:\\Poco\\users\\Default User\\accounts.ini", "the user's");
         },
         {{"Default User", true}},
         {{"Accounts Settings", true}},
         {"accounts.ini", "users/Default User/accounts.ini", "infobak.ini"},
         ""},
        {"two users of The Bat! under one name",
         engine::ClientTheBat,
         [](ktest::FixturePrefix& p) {
             // Two The Bat! users whose names differ only in letter case count as one name; this
             // case must fail with an error naming Ann.
             p.addUserReg(
                 ktest::hiveSection("Software\\RIT\\The Bat!\\Users Depot",
                                    {ktest::hiveDword("Count", 2), ktest::hiveString("User #1", "Ann"),
                                     ktest::hiveString("Dir #1", "C:\\A1\\"), ktest::hiveString("User #2", "ann"),
                                     ktest::hiveString("Dir #2", "C:\\A2\\")}));
             p.writeFile("C:\\A1\\account.cfg", "first");
             p.writeFile("C:\\A2\\account.cfg", "second");
         },
         {{"ann", true}},
         {{"Accounts Settings", true}},
         {},
         "Ann"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ScheduledClient c;
        ASSERT_TRUE(Form1->StartupSucceeded);
        k.build(c.w.prefix);
        const std::string older = "older backup";
        // An older backup of the same client with a 2020 date, which mode 1 would delete on
        // success.
        const std::string olderName = sched::MakeBackupFileName(k.code, plat::encodeDate(2020, 1, 1), c.format);
        c.w.prefix.writeFile(c.folder + olderName, older);
        ASSERT_TRUE(SettingsStore::WriteScheduleSelected(k.code, true));
        ASSERT_TRUE(SettingsStore::SaveScheduleSelection(k.code, k.identities, k.items));

        const double day = plat::ui().now();
        // Mode 1 with keep 0: the keep count does not matter for mode 1.
        const sched::ScheduledRunOutcome outcome = c.run(1, 0);
        const std::string archive = c.folder + sched::MakeBackupFileName(k.code, day, c.format);
        if (k.stored.empty()) {
            ASSERT_EQ(outcome.Errors.size(), 1u);
            EXPECT_NE(outcome.Errors[0].find(k.error), std::string::npos) << outcome.Errors[0];
            // On failure the older backup keeps its content.
            EXPECT_EQ(ktest::readHostFile(c.w.prefix.host(c.folder + olderName)), older);
            continue;
        }
        ASSERT_TRUE(outcome.ok()) << outcome.Errors[0];
        std::set<std::string> entries;
        // unzip -Z1 lists one entry name per line.
        std::istringstream names(ktest::runCapture("unzip -Z1 '" + c.w.prefix.host(archive).string() + "'"));
        for (std::string line; std::getline(names, line);)
            entries.insert(line);
        EXPECT_EQ(entries, k.stored);
    }
}

// A schedule that ticks nothing the client has (a client marked for the schedule whose lists
// were never ticked) makes a backup of control files alone: it is no reason to delete the older
// backups, and the run says so.
TEST(ScheduledRun, ABackupHoldingNoneOfTheClientsDataPrunesNothing) {
    struct Case {
        const char* what;
        engine::TClientCode code;
        std::function<void(ktest::FixturePrefix&)> build;
        SelectionRows identities, items;
    };
    // One The Bat! user with one settings file, shared by all three cases.
    auto theBat = [](ktest::FixturePrefix& p) {
        p.addUserReg(ktest::hiveSection("Software\\RIT\\The Bat!\\Users Depot",
                                        {ktest::hiveDword("Count", 1), ktest::hiveString("User #1", "Ann"),
                                         ktest::hiveString("Dir #1", "C:\\Ann\\")}));
        p.writeFile("C:\\Ann\\account.cfg", "Ann's settings");
    };
    // Each case leaves nothing of the client ticked: no item, no identity, or no stored rows at
    // all.
    const Case cases[] = {
        {"no item ticked", engine::ClientTheBat, theBat, {{"Ann", true}}, {}},
        {"no identity ticked", engine::ClientTheBat, theBat, {{"Ann", false}}, {{"Accounts Settings", true}}},
        {"nothing stored for the client", engine::ClientTheBat, theBat, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ScheduledClient c;
        ASSERT_TRUE(Form1->StartupSucceeded);
        k.build(c.w.prefix);
        const std::string olderName = sched::MakeBackupFileName(k.code, plat::encodeDate(2020, 1, 1), c.format);
        c.w.prefix.writeFile(c.folder + olderName, "older backup");
        ASSERT_TRUE(SettingsStore::WriteScheduleSelected(k.code, true));
        ASSERT_TRUE(SettingsStore::SaveScheduleSelection(k.code, k.identities, k.items));

        // Mode 1 would delete the older backup if the run counted as a real backup.
        const sched::ScheduledRunOutcome outcome = c.run(1, 0);
        ASSERT_EQ(outcome.Errors.size(), 1u);
        // The single error must say that the backup holds none of the client's data.
        EXPECT_NE(outcome.Errors[0].find("none of the client's data"), std::string::npos) << outcome.Errors[0];
        EXPECT_EQ(outcome.BackedUp, 0);
        // The older backup is untouched, content included.
        EXPECT_EQ(ktest::readHostFile(c.w.prefix.host(c.folder + olderName)), "older backup");
    }
}

}  // namespace
