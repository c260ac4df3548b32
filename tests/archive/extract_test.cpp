// Extracting and listing: events in list order, name matching, output paths, passwords, and
// archives written by other ZIP tools.
#include "tests/archive/sqx_harness.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace sqxt;

namespace {

class ExtractTest : public SqxTest {
protected:
    // An archive with Mail\a.mbx, Mail\sub\b.mbx and infobak.ini, stored in that order.
    void makeArchive(const std::string& password = "") {
        put("C:\\src\\Mail\\a.mbx", text(300000, 1));
        // The time is set 50 hours back so that a restored time cannot be confused with the moment
        // of extraction.
        fs::last_write_time(host("C:\\src\\Mail\\a.mbx"), fs::file_time_type::clock::now() - std::chrono::hours(50));
        put("C:\\src\\Mail\\sub\\b.mbx", text(1000, 2));
        put("C:\\src\\infobak.ini", "[x]\r\n");
        Session s;
        // The hook cuts "C:\src\" from each entry name as it is added, so entries are stored as
        // Mail\a.mbx and so on; -1 lets the job go on, while the later tests use 0 to stop it.
        s.hook = [](TArchiveEvent& ev) -> int32_t {
            if (ev.Kind == SQX_EVENT_ADDING) {
                // Skips the 7-character prefix: "C:\src\Mail\a.mbx" becomes "Mail\a.mbx". The copy
                // into a std::string keeps strcpy from copying a buffer onto itself.
                std::string n = ev.EntryName + std::strlen("C:\\src\\");
                std::strcpy(ev.EntryName, n.c_str());
            }
            return -1;
        };
        CreateArgs args;
        args.password = password;
        ASSERT_EQ(
            create(archive, {"C:\\src\\Mail\\a.mbx", "C:\\src\\Mail\\sub\\b.mbx", "C:\\src\\infobak.ini"}, s, args),
            SQX_OK);
    }

    const std::string archive = "C:\\out\\backup.qvx";
};

TEST_F(ExtractTest, EventsFollowListOrderAndCarryTheStoredName) {
    makeArchive();
    Session s;
    // The names are asked for in the reverse of archive order, and the output folder ends in a
    // backslash.
    ASSERT_EQ(extract(archive, {"infobak.ini", "Mail\\sub\\b.mbx", "Mail\\a.mbx"}, "C:\\work\\", false, s), SQX_OK);
    auto ev = s.ofKind(SQX_EVENT_EXTRACTING);
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].entryName, "infobak.ini");
    // The trailing backslash of the folder is not doubled in the path.
    EXPECT_EQ(ev[0].path, "C:\\work\\infobak.ini");
    EXPECT_EQ(ev[1].entryName, "Mail\\sub\\b.mbx");
    EXPECT_EQ(ev[1].path, "C:\\work\\b.mbx");  // flat
    EXPECT_EQ(ev[2].entryName, "Mail\\a.mbx");
    EXPECT_TRUE(ktest::readHostFile(host("C:\\work\\a.mbx")) == text(300000, 1)) << "unexpected content";
    EXPECT_TRUE(ktest::readHostFile(host("C:\\work\\b.mbx")) == text(1000, 2)) << "unexpected content";
    // The modification time comes back (to the second the format keeps).
    auto secs = [](const fs::path& p) {
        return std::chrono::floor<std::chrono::seconds>(fs::last_write_time(p).time_since_epoch()).count();
    };
    EXPECT_EQ(secs(host("C:\\work\\a.mbx")), secs(host("C:\\src\\Mail\\a.mbx")));

    // Each extracted file reports its progress after its event, ending at 100.
    std::vector<std::vector<uint32_t>> perFile;
    // Groups the progress values under the most recent extracting event; progress reported before
    // the first such event is dropped.
    for (const auto& e : s.events) {
        if (e.kind == SQX_EVENT_EXTRACTING)
            perFile.emplace_back();
        else if (e.kind == SQX_EVENT_PROGRESS && !perFile.empty())
            perFile.back().push_back(e.value);
    }
    ASSERT_EQ(perFile.size(), 3u);
    for (const auto& p : perFile) {
        ASSERT_FALSE(p.empty());
        // Within one file the percentages may repeat but never go down.
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
        EXPECT_EQ(p.back(), 100u);
    }
}

TEST_F(ExtractTest, KeepFoldersCreatesTheStoredFolders) {
    makeArchive();
    Session s;
    // Passing true keeps the stored folders below C:\work.
    ASSERT_EQ(extract(archive, {"Mail\\sub\\b.mbx"}, "C:\\work", true, s), SQX_OK);
    ASSERT_EQ(s.ofKind(SQX_EVENT_EXTRACTING).size(), 1u);
    EXPECT_EQ(s.ofKind(SQX_EVENT_EXTRACTING)[0].path, "C:\\work\\Mail\\sub\\b.mbx");
    EXPECT_TRUE(ktest::readHostFile(host("C:\\work\\Mail\\sub\\b.mbx")) == text(1000, 2)) << "unexpected content";
}

TEST_F(ExtractTest, NamesMatchWithoutRegardToCaseOrSeparatorAndOnlyOnce) {
    makeArchive();
    Session s;
    ASSERT_EQ(
        extract(archive, {"MAIL/SUB/B.MBX", "nothing.txt", "mail\\sub\\b.mbx", "\\Infobak.INI"}, "C:\\work", false, s),
        SQX_OK);
    auto ev = s.ofKind(SQX_EVENT_EXTRACTING);
    ASSERT_EQ(ev.size(), 2u);
    // The events carry the stored spelling, not the spelling that was asked for.
    EXPECT_EQ(ev[0].entryName, "Mail\\sub\\b.mbx");
    EXPECT_EQ(ev[1].entryName, "infobak.ini");
}

TEST_F(ExtractTest, NameStoredTwiceIsExtractedOnceFromItsFirstEntry) {
    put("C:\\src\\one\\x.txt", "first");
    put("C:\\src\\two\\x.txt", "second");
    Session s;
    s.hook = [](TArchiveEvent& ev) -> int32_t {
        if (ev.Kind == SQX_EVENT_ADDING)
            std::strcpy(ev.EntryName, "Same\\X.txt");
        return -1;
    };
    ASSERT_EQ(create(archive, {"C:\\src\\one\\x.txt", "C:\\src\\two\\x.txt"}, s), SQX_OK);
    // The exact name in lower case and the wildcard must each extract one file, and it must come
    // from the first entry.
    for (const char* name : {"same\\x.txt", "*.*"}) {
        SCOPED_TRACE(name);
        Session x;
        ASSERT_EQ(extract(archive, {name}, "C:\\work", false, x), SQX_OK);
        EXPECT_EQ(x.ofKind(SQX_EVENT_EXTRACTING).size(), 1u);
        // A flat extraction takes the file name from the last part of the stored name, X.txt.
        EXPECT_TRUE(ktest::readHostFile(host("C:\\work\\X.txt")) == "first") << "unexpected content";
    }
}

TEST_F(ExtractTest, OutputPathRewrittenByTheCallbackIsWhereTheFileGoes) {
    makeArchive();
    Session s;
    s.hook = [](TArchiveEvent& ev) -> int32_t {
        if (ev.Kind == SQX_EVENT_EXTRACTING)
            std::strcpy(ev.Path, "D:\\Restored\\Deep\\Inbox.mbx");
        return -1;
    };
    // Maps drive letter D to a host folder so the rewritten path has somewhere to go.
    prefix().addDrive('d', host("C:\\ddrive"));
    fs::create_directories(host("C:\\ddrive"));
    ASSERT_EQ(extract(archive, {"Mail\\a.mbx"}, "C:\\work", false, s), SQX_OK);
    EXPECT_TRUE(ktest::readHostFile(host("C:\\ddrive\\Restored\\Deep\\Inbox.mbx")) == text(300000, 1))
        << "unexpected content";
    EXPECT_FALSE(fs::exists(host("C:\\work\\a.mbx")));
}

TEST_F(ExtractTest, EntryReadAheadOfItsTurnReachesAnotherFileSystem) {
    makeArchive();
    // The folder name includes the process id so that parallel runs do not share it.
    fs::path shm = fs::path("/dev/shm") / ("sqx-test-" + std::to_string(::getpid()));
    std::error_code ec;
    // create_directories returns false when the folder already exists, so a leftover folder also
    // causes a skip.
    if (!fs::create_directories(shm, ec) || fs::status(shm).type() != fs::file_type::directory)
        GTEST_SKIP() << "no /dev/shm";
    prefix().addDrive('m', shm);
    Session s;
    s.hook = [](TArchiveEvent& ev) -> int32_t {
        // Only a.mbx is redirected. It is stored first but asked for second, so it is read ahead
        // of its turn.
        if (ev.Kind == SQX_EVENT_EXTRACTING && std::string(ev.EntryName) == "Mail\\a.mbx")
            std::strcpy(ev.Path, "M:\\Restored\\a.mbx");
        return -1;
    };
    int32_t r = extract(archive, {"infobak.ini", "Mail\\a.mbx"}, "C:\\work", false, s);
    // The results are gathered before the folder is removed, so the cleanup happens whatever the
    // checks below find.
    const std::string restored = ktest::readHostFile(shm / "Restored" / "a.mbx");
    const auto left = filesBelow(shm);
    fs::remove_all(shm, ec);
    EXPECT_EQ(r, SQX_OK);
    EXPECT_TRUE(restored == text(300000, 1)) << "unexpected content";
    // Only the finished file may be on the M: drive, with no temporary copy beside it, and C:\work
    // gets only infobak.ini.
    EXPECT_EQ(left, std::vector<std::string>{"Restored/a.mbx"});
    EXPECT_EQ(filesBelow(host("C:\\work")), std::vector<std::string>{"infobak.ini"});
}

TEST_F(ExtractTest, ExistingFileIsReplacedAndNoTemporaryFileStays) {
    makeArchive();
    put("C:\\work\\infobak.ini", "stale");
    Session s;
    ASSERT_EQ(extract(archive, {"infobak.ini"}, "C:\\work", false, s), SQX_OK);
    EXPECT_TRUE(ktest::readHostFile(host("C:\\work\\infobak.ini")) == "[x]\r\n") << "unexpected content";
    // Replacing the stale file must leave no temporary sibling in C:\work.
    EXPECT_EQ(filesBelow(host("C:\\work")), std::vector<std::string>{"infobak.ini"});
}

TEST_F(ExtractTest, StopAnsweredToAnExtractEventWritesNothingMore) {
    makeArchive();
    Session s;
    // The hook stops the job at the first extracting event.
    s.hook = [](TArchiveEvent& ev) -> int32_t { return ev.Kind == SQX_EVENT_EXTRACTING ? 0 : -1; };
    EXPECT_EQ(extract(archive, {"Mail\\a.mbx", "infobak.ini"}, "C:\\work", false, s), SQX_ERR_STOPPED);
    EXPECT_EQ(s.ofKind(SQX_EVENT_EXTRACTING).size(), 1u);
    // Not even the file whose event was answered may be written.
    EXPECT_TRUE(filesBelow(host("C:\\work")).empty());
}

TEST_F(ExtractTest, ListingGivesEveryEntryInArchiveOrderAndTestVerifiesThem) {
    makeArchive();
    std::vector<std::string> names;
    TSqxArchiveInfo info{};
    ASSERT_EQ(list(archive, &names, nullptr, &info), SQX_OK);
    EXPECT_EQ(names, (std::vector<std::string>{"Mail\\a.mbx", "Mail\\sub\\b.mbx", "infobak.ini"}));
    EXPECT_EQ(info.EntryCount, 3u);
    EXPECT_EQ(info.VolumeCount, 1u);
    // The 5 bytes are "[x]\r\n".
    EXPECT_EQ(info.UnpackedSize, 300000u + 1000u + 5u);
    EXPECT_EQ(info.Encrypted, 0u);
    // "mail\*" matches both entries under Mail, including the one in its sub folder.
    ASSERT_EQ(list(archive, &names, nullptr, nullptr, {"mail\\*"}), SQX_OK);
    EXPECT_EQ(names, (std::vector<std::string>{"Mail\\a.mbx", "Mail\\sub\\b.mbx"}));
    Session s;
    EXPECT_EQ(test(archive, s), SQX_OK);
}

// ---- Passwords -------------------------------------------------------------------------------

TEST_F(ExtractTest, EncryptedArchiveRoundTripsAndPassesSevenZip) {
    makeArchive("s3cret pass");
    std::string out;
    // The single quotes keep the space in the password inside one shell argument.
    EXPECT_EQ(run("7z t -p's3cret pass' " + quote(host(archive)), &out), 0) << out;
    EXPECT_NE(run("7z t -pwrong " + quote(host(archive)), &out), 0) << out;

    TSqxArchiveInfo info{};
    std::vector<std::string> names;
    ASSERT_EQ(list(archive, &names, nullptr, &info), SQX_OK);  // names are readable without it
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(info.Encrypted, 1u);

    Session s;
    s.password = "s3cret pass";
    ASSERT_EQ(extract(archive, {"Mail\\a.mbx", "infobak.ini"}, "C:\\work", false, s), SQX_OK);
    // The password is asked for once for the whole job, even though it extracts two entries.
    EXPECT_EQ(s.ofKind(SQX_EVENT_PASSWORD).size(), 1u);
    EXPECT_TRUE(ktest::readHostFile(host("C:\\work\\a.mbx")) == text(300000, 1)) << "unexpected content";
    EXPECT_TRUE(ktest::readHostFile(host("C:\\work\\infobak.ini")) == "[x]\r\n") << "unexpected content";
}

TEST_F(ExtractTest, WrongOrMissingPasswordIsAskedOnceAndEveryEntryFails) {
    makeArchive("right");
    for (const char* answer : {"wrong", ""}) {
        SCOPED_TRACE(answer);
        // A file that already exists must survive the failed job unchanged.
        put("C:\\work\\infobak.ini", "older");
        Session s;
        s.password = answer;
        // Reverse of the archive order: the first entry is read ahead of its turn.
        EXPECT_EQ(extract(archive, {"infobak.ini", "Mail\\a.mbx"}, "C:\\work", false, s), SQX_ERR_BAD_PASSWORD);
        EXPECT_EQ(s.ofKind(SQX_EVENT_PASSWORD).size(), 1u);
        EXPECT_EQ(filesBelow(host("C:\\work")), std::vector<std::string>{"infobak.ini"});
        EXPECT_TRUE(ktest::readHostFile(host("C:\\work\\infobak.ini")) == "older") << "unexpected content";
        Session t;
        t.password = answer;
        // Testing the archive with the same answer must fail the same way.
        EXPECT_EQ(test(archive, t), SQX_ERR_BAD_PASSWORD);
    }
}

TEST_F(ExtractTest, StopAnsweredToThePasswordEventStopsTheJob) {
    makeArchive("right");
    Session s;
    // The hook answers 0 to the password event only.
    s.hook = [](TArchiveEvent& ev) -> int32_t { return ev.Kind == SQX_EVENT_PASSWORD ? 0 : -1; };
    EXPECT_EQ(extract(archive, {"Mail\\a.mbx"}, "C:\\work", false, s), SQX_ERR_STOPPED);
    EXPECT_TRUE(filesBelow(host("C:\\work")).empty());
}

// ---- Names beyond ASCII and archives of other tools --------------------------------------------

TEST_F(ExtractTest, NamesBeyondAsciiWorkInTheCLocale) {
    // Forces the C locale; the UTF-8 names below must still be stored, listed and matched.
    ASSERT_STREQ(std::setlocale(LC_ALL, "C"), "C");
    const std::string dir = "C:\\src\\Почта";
    put(dir + "\\Входящие.mbx", "входящие");
    put("C:\\src\\café €.txt", "cafe");
    Session s;
    const std::string callerCodeset = nl_langinfo(CODESET);
    std::string codesetInCallback;
    // Records the codeset seen inside each callback, so it can be compared with the caller's.
    s.hook = [&](TArchiveEvent&) -> int32_t {
        codesetInCallback = nl_langinfo(CODESET);
        return -1;
    };
    ASSERT_EQ(create(archive, {dir + "\\Входящие.mbx", "C:\\src\\café €.txt"}, s), SQX_OK);
    EXPECT_EQ(codesetInCallback, callerCodeset);  // callbacks run in the caller's locale
    EXPECT_EQ(std::string(nl_langinfo(CODESET)), callerCodeset);

    std::vector<std::string> names;
    ASSERT_EQ(list(archive, &names), SQX_OK);
    EXPECT_EQ(names, (std::vector<std::string>{"src\\Почта\\Входящие.mbx", "src\\café €.txt"}));
    std::string out;
    // LANG=C.UTF-8 makes the tool print names in UTF-8; it shows the stored separators as /.
    ASSERT_EQ(run("LANG=C.UTF-8 7z l -slt " + quote(host(archive)), &out), 0) << out;
    EXPECT_NE(out.find("Path = src/Почта/Входящие.mbx"), std::string::npos) << out;

    Session x;
    // Only the ASCII letters differ in case from the stored name, and true keeps the src folders.
    ASSERT_EQ(extract(archive, {"SRC\\Почта\\Входящие.MBX", "src\\café €.txt"}, "C:\\work", true, x), SQX_OK);
    EXPECT_TRUE(ktest::readHostFile(host("C:\\work") / "src" / "Почта" / "Входящие.mbx") == "входящие")
        << "unexpected content";
    EXPECT_TRUE(ktest::readHostFile(host("C:\\work") / "src" / "café €.txt") == "cafe") << "unexpected content";
}

struct ForeignTool {
    const char* label;
    const char* command;  // run in the source folder; %s is the archive
};

void PrintTo(const ForeignTool& t, std::ostream* os) {
    *os << t.label;
}

class ForeignArchiveTest : public ExtractTest, public ::testing::WithParamInterface<ForeignTool> {};

TEST_P(ForeignArchiveTest, ListsAndExtractsWhatTheToolWrote) {
    put("C:\\tree\\Mail\\Inbox.mbx", text(200000, 7));
    put("C:\\tree\\Mail\\Ünïcödé.txt", "unicode");
    put("C:\\tree\\att.bin", noise(70000, 8));
    put("C:\\tree\\empty.txt", "");
    char cmd[512];
    // %s is replaced by the quoted archive path; snprintf cuts a longer command to fit the 512
    // bytes.
    std::snprintf(cmd, sizeof cmd, GetParam().command, quote(host(archive)).c_str());
    std::string out;
    // The command runs inside C:\tree, so the stored names are relative, such as Mail/Inbox.mbx.
    ASSERT_EQ(run("cd " + quote(host("C:\\tree")) + " && LANG=C.UTF-8 " + cmd, &out), 0) << out;

    std::vector<std::string> names;
    ASSERT_EQ(list(archive, &names), SQX_OK);
    // Only presence is checked, because the order of the entries is up to the tool.
    for (const char* n : {"Mail\\Inbox.mbx", "Mail\\Ünïcödé.txt", "att.bin", "empty.txt"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;

    Session s;
    ASSERT_EQ(extract(archive, {"*.*"}, "C:\\work", true, s), SQX_OK);
    EXPECT_TRUE(ktest::readHostFile(host("C:\\work\\Mail\\Inbox.mbx")) == text(200000, 7)) << "unexpected content";
    EXPECT_TRUE(ktest::readHostFile(host("C:\\work") / "Mail" / "Ünïcödé.txt") == "unicode") << "unexpected content";
    EXPECT_TRUE(ktest::readHostFile(host("C:\\work\\att.bin")) == noise(70000, 8)) << "unexpected content";
    // The empty file is only checked to exist.
    EXPECT_TRUE(fs::exists(host("C:\\work\\empty.txt")));
    Session t;
    EXPECT_EQ(test(archive, t), SQX_OK);
}

// The third tool writes the archive to standard output, which is redirected into the file, so the
// archive is produced as a stream.
INSTANTIATE_TEST_SUITE_P(Tools, ForeignArchiveTest,
                         ::testing::Values(ForeignTool{"InfoZip", "zip -q -r -6 %s Mail att.bin empty.txt"},
                                           ForeignTool{"SevenZip", "7z a -tzip -bd %s Mail att.bin empty.txt"},
                                           ForeignTool{"InfoZipFromPipe",
                                                       "zip -q -r -fd - Mail att.bin empty.txt > %s"}),
                         [](const ::testing::TestParamInfo<ForeignTool>& i) { return std::string(i.param.label); });

}  // namespace
