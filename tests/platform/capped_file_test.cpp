#include "platform/capped_file.h"

#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using plat::CappedLineReader;
using plat::ReadStatus;

namespace {

class CappedFile : public testing::Test {
protected:
    void SetUp() override { dir_ = ktest::makeTempDir("capped"); }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file(const std::string& text, const std::string& name = "f.txt") {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return dir_ / name;
    }
    // A file of `size` bytes that takes no room (a hole).
    fs::path sparse(uint64_t size, const std::string& name = "big.ini") {
        std::ofstream(dir_ / name, std::ios::binary) << "[S]\nK=v\n";
        fs::resize_file(dir_ / name, size);
        return dir_ / name;
    }
    std::vector<std::string> lines(const fs::path& p, uint64_t cap, CappedLineReader::Ends ends, ReadStatus* status) {
        CappedLineReader in(p, cap, ends);
        std::vector<std::string> out;
        std::string line;
        while (in.next(line))
            out.push_back(line);
        *status = in.status();
        return out;
    }

    fs::path dir_;
};

}  // namespace

TEST_F(CappedFile, AFileAboveItsCapIsRefusedBeforeAnythingIsRead) {
    const fs::path big = sparse(plat::SettingsFileCap + 1);
    std::string text = "left over";
    EXPECT_EQ(plat::readCappedFile(big, plat::SettingsFileCap, text), ReadStatus::TooLarge);
    EXPECT_TRUE(text.empty());
    ReadStatus status{};
    EXPECT_TRUE(lines(big, plat::SettingsFileCap, CappedLineReader::Ends::Lf, &status).empty());
    EXPECT_EQ(status, ReadStatus::TooLarge);
    EXPECT_EQ(plat::readStatusText(status, plat::SettingsFileCap), "is larger than 16 MB");

    // At the cap it reads.
    EXPECT_EQ(plat::readCappedFile(sparse(plat::SettingsFileCap), plat::SettingsFileCap, text), ReadStatus::Ok);
    EXPECT_EQ(text.size(), plat::SettingsFileCap);

    EXPECT_EQ(plat::readCappedFile(dir_ / "none", 10, text), ReadStatus::Missing);
    EXPECT_EQ(plat::readCappedFile(dir_, 10, text), ReadStatus::Missing);  // a folder is no file
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(plat::readCappedFile(dir_ / "fifo", 10, text), ReadStatus::Missing);  // never waits for a writer
}

TEST_F(CappedFile, AFileThatGrowsWhileItIsReadIsRefused) {
    // A FIFO cannot stand in, so the growth is made between the look at the size and the reading:
    // the reader is opened on a small file that is then made large.
    const fs::path p = file("[S]\nK=v\n");
    plat::CappedFile in(p, 100);
    ASSERT_EQ(in.status(), ReadStatus::Ok);
    fs::resize_file(p, 1000);
    char buf[4096];
    uint64_t got = 0;
    while (size_t n = in.read(buf, sizeof buf))
        got += n;
    EXPECT_EQ(in.status(), ReadStatus::TooLarge);
    EXPECT_LE(got, 101u);
}

TEST_F(CappedFile, LinesEndAsTheirReaderSays) {
    const fs::path p = file("a\r\nb\rc\n\nd\r\r\ne");
    ReadStatus status{};
    EXPECT_EQ(lines(p, 100, CappedLineReader::Ends::Lf, &status),
              (std::vector<std::string>{"a", "b\rc", "", "d\r", "e"}));
    EXPECT_EQ(status, ReadStatus::Ok);
    EXPECT_EQ(lines(p, 100, CappedLineReader::Ends::CrOrLf, &status),
              (std::vector<std::string>{"a", "b", "c", "", "d", "", "e"}));

    // A line can be passed over unread, as a reader of key lines does with value lines.
    CappedLineReader in(file("[k]\r\n\"v\"=\"long\"\r\n[l]\r\n"), 100, CappedLineReader::Ends::CrOrLf);
    std::vector<std::string> keys;
    std::string line;
    for (int c = in.peek(); c >= 0; c = in.peek()) {
        if (c != '[') {
            in.skip();
            continue;
        }
        ASSERT_TRUE(in.next(line));
        keys.push_back(line);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"[k]", "[l]"}));
}
