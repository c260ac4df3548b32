// Removing entries from an archive: the rest survives, the old archive stays until the new one
// is complete.
#include "tests/archive/sqx_harness.h"

#include <algorithm>
#include <cstring>

namespace fs = std::filesystem;
using namespace sqxt;

namespace {

class DeleteTest : public SqxTest {
protected:
    // Every helper and test in this fixture reads and writes this path, and remove() always
    // deletes from it.
    const std::string archive = "C:\\out\\backup.qvx";

    // Builds the three-entry archive the tests delete from: a.mbx is 700000 bytes of text and
    // b.bin is 900000 bytes of noise, so the volume case has enough data to fill more than one
    // 65536-byte volume.
    void makeArchive(const CreateArgs& args) {
        put("C:\\src\\Mail\\a.mbx", text(700000, 41));
        put("C:\\src\\Mail\\b.bin", noise(900000, 42));
        put("C:\\src\\infobak.ini", "[x]");
        Session s;
        // ASSERT_EQ inside a void helper only returns from makeArchive; the calling test goes on
        // after a failed create.
        ASSERT_EQ(create(archive, {"C:\\src\\Mail\\a.mbx", "C:\\src\\Mail\\b.bin", "C:\\src\\infobak.ini"}, s, args),
                  SQX_OK);
    }

    // Deletes whatever matches names, passing the password, split flag and volume size the archive
    // was built with; the file list is released before the library's answer is returned.
    int32_t remove(const std::vector<std::string>& names, Session& s, const CreateArgs& args) {
        TSqxFileList fl{};
        Lib::get().SqxInitFileList(&fl);
        for (const auto& n : names)
            Lib::get().SqxAddFileList(n.c_str(), &fl);
        TSqxCompressOptions opt{};
        opt.RecordSize = SQX_COMPRESS_OPTIONS_SIZE;
        // Copying at most size - 1 bytes keeps the last byte as the zero left by opt{}, so a
        // password that is too long is cut short but stays terminated.
        std::strncpy(opt.Password, args.password.c_str(), sizeof opt.Password - 1);
        opt.Split = args.split;
        opt.VolumeSize = args.volumeSize;
        int32_t r = Lib::get().SqxDeleteFiles(archive.c_str(), &fl, &opt, callback(), s.userParam());
        Lib::get().SqxDoneFileList(&fl);
        return r;
    }
};

struct DeleteCase {
    const char* label;
    CreateArgs args;
};
// Lets gtest print the label rather than the raw bytes of the struct when it reports a case.
void PrintTo(const DeleteCase& c, std::ostream* os) {
    *os << c.label;
}

class DeleteKindsTest : public DeleteTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteKindsTest, RemovesTheListedEntriesAndKeepsTheRest) {
    const CreateArgs& args = GetParam().args;
    makeArchive(args);
    Session s;
    // The name is in upper case and uses forward slashes, yet it must still match the stored
    // src\Mail\b.bin.
    ASSERT_EQ(remove({"SRC/MAIL/B.BIN"}, s, args), SQX_OK);
    EXPECT_TRUE(s.ofKind(SQX_EVENT_PASSWORD).empty());  // the options' password opens it

    std::vector<std::string> names;
    ASSERT_EQ(list(archive, &names), SQX_OK);
    // The stored names have lost the drive but keep the source folders, and the surviving entries
    // stay in their creation order.
    EXPECT_EQ(names, (std::vector<std::string>{"src\\Mail\\a.mbx", "src\\infobak.ini"}));
    Session x;
    x.password = args.password;
    // Passing false extracts flat, so both files land directly in C:\work.
    ASSERT_EQ(extract(archive, {"src\\Mail\\a.mbx", "src\\infobak.ini"}, "C:\\work", false, x), SQX_OK);
    EXPECT_TRUE(ktest::readHostFile(host("C:\\work\\a.mbx")) == text(700000, 41)) << "unexpected content";
    EXPECT_TRUE(ktest::readHostFile(host("C:\\work\\infobak.ini")) == "[x]") << "unexpected content";

    // The result is still a valid archive for other tools (volumes joined back).
    std::vector<std::string> volumes = filesBelow(host("C:\\out"));
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes.back(), "backup.qvx");
    if (args.split) {
        EXPECT_GE(volumes.size(), 2u);
    }
    // Rotating the reversed range moves the last name to the front and keeps the order of the
    // rest: {v1, v2, backup.qvx} becomes {backup.qvx, v1, v2}.
    std::rotate(volumes.rbegin(), volumes.rbegin() + 1, volumes.rend());  // first volume first
    std::string cmd = "cat";
    for (const auto& f : volumes)
        cmd += " " + quote(host("C:\\out") / f);
    fs::path whole = host("C:\\joined.zip");
    // cat joins the volumes, in that order, into a single file that can be tested as one zip.
    ASSERT_EQ(run(cmd + " > " + quote(whole)), 0);
    std::string out;
    // The plain cases pass a placeholder so that -p never receives an empty password; a non-zero
    // exit fails the test and prints the tool's output.
    EXPECT_EQ(run("7z t -p" + quote(args.password.empty() ? "x" : args.password) + " " + quote(whole), &out), 0) << out;
}

// The lambda names each instance after its label, for example
// Kinds/DeleteKindsTest.RemovesTheListedEntriesAndKeepsTheRest/Volumes.
INSTANTIATE_TEST_SUITE_P(Kinds, DeleteKindsTest,
                         ::testing::Values(DeleteCase{"Plain", {}}, DeleteCase{"Encrypted", {"pw", 0, 0}},
                                           DeleteCase{"Volumes", {"", 1, 65536}}),
                         [](const ::testing::TestParamInfo<DeleteCase>& i) { return std::string(i.param.label); });

TEST_F(DeleteTest, NothingMatchingLeavesTheArchiveUntouched) {
    makeArchive({});
    const auto before = fs::last_write_time(host(archive));
    const std::string data = ktest::readHostFile(host(archive));
    Session s;
    // A name that matches nothing still returns SQX_OK. The unchanged bytes and modification time
    // checked next show that the archive was not rewritten.
    EXPECT_EQ(remove({"nothing.txt"}, s, {}), SQX_OK);
    EXPECT_TRUE(ktest::readHostFile(host(archive)) == data);
    EXPECT_EQ(fs::last_write_time(host(archive)), before);
}

TEST_F(DeleteTest, WrongPasswordOrStopKeepsTheOldArchive) {
    makeArchive({"right", 0, 0});
    const std::string data = ktest::readHostFile(host(archive));
    struct {
        const char* answer;
        bool stop;
        int32_t expected;
    } cases[] = {{"wrong", false, SQX_ERR_BAD_PASSWORD}, {"right", true, SQX_ERR_STOPPED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Session s;
        s.password = c.answer;
        if (c.stop)
            s.hook = [](TArchiveEvent& ev) -> int32_t { return ev.Kind == SQX_EVENT_PROGRESS ? 0 : -1; };
        // The options carry no password, so the only password the job gets is the session's
        // answer.
        EXPECT_EQ(remove({"src\\infobak.ini"}, s, {"", 0, 0}), c.expected);
        EXPECT_TRUE(ktest::readHostFile(host(archive)) == data);
        // Only backup.qvx may remain: a failed or stopped delete must leave no temporary or
        // partial file beside it.
        EXPECT_EQ(filesBelow(host("C:\\out")), std::vector<std::string>{"backup.qvx"});
    }
}

}  // namespace
