// Bad input: broken archives, entries that would leave the target, full and read-only disks.
#include "tests/archive/raw_zip.h"
#include "tests/archive/sqx_harness.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <sstream>

namespace fs = std::filesystem;
using namespace sqxt;

namespace {

// Fixture for archives that cannot be read or should not be believed; makeGoodArchive gives a
// valid starting point that the broken-archive cases then damage.
class BadInputTest : public SqxTest {
protected:
    const std::string archive = "C:\\out\\backup.qvx";

    // Mixes a text source with a noise source; because an ASSERT in a helper only leaves the
    // helper, the calling test goes on even if creating fails.
    void makeGoodArchive() {
        put("C:\\src\\a.mbx", text(400000, 21));
        put("C:\\src\\b.bin", noise(200000, 22));
        Session s;
        ASSERT_EQ(create(archive, {"C:\\src\\a.mbx", "C:\\src\\b.bin"}, s), SQX_OK);
    }

    // Every file below the prefix, to show that nothing appeared where it should not.
    std::vector<std::string> prefixFiles() { return filesBelow(prefix().dir()); }
};

// ---- Archives that cannot be read --------------------------------------------------------------

struct BrokenCase {
    const char* label;
    // Kept apart from the extract result because damaged entry data can still list, as the
    // DataDamaged case expects.
    int32_t listResult;     // what listing reports
    int32_t extractResult;  // what extracting and testing report
    // Damages the archive at its host path after makeGoodArchive has written it.
    std::function<void(const fs::path& archive)> breakIt;
};

// Lets gtest print the case by its label in failure messages.
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.label;
}

class BrokenArchiveTest : public BadInputTest, public ::testing::WithParamInterface<BrokenCase> {};

// The older a.mbx at the target must survive each failed extraction byte for byte, and no other
// file may appear beside it.
TEST_P(BrokenArchiveTest, ReportsTheRightCodeAndWritesNothing) {
    const BrokenCase& c = GetParam();
    makeGoodArchive();
    c.breakIt(host(archive));
    put("C:\\work\\a.mbx", "older");

    std::vector<std::string> names;
    EXPECT_EQ(list(archive, &names), c.listResult);
    // A failed listing must hand back no names at all.
    if (c.listResult != SQX_OK) {
        EXPECT_TRUE(names.empty());
    }
    Session x;
    EXPECT_EQ(extract(archive, {"src\\a.mbx"}, "C:\\work", false, x), c.extractResult);
    EXPECT_EQ(filesBelow(host("C:\\work")), std::vector<std::string>{"a.mbx"});
    EXPECT_TRUE(ktest::readHostFile(host("C:\\work\\a.mbx")) == "older") << "unexpected content";
    Session t;
    EXPECT_EQ(test(archive, t), c.extractResult);
}

// Flips bits in up to count bytes from the fraction where of the file, stopping at its end; XOR
// with a nonzero mask changes every byte it touches, and for a 200000-byte file where 0.9999 and
// count 40 start at byte 199980 and alter only the last 20.
void corruptAt(const fs::path& p, double where, size_t count) {
    std::string data = ktest::readHostFile(p);
    size_t at = static_cast<size_t>(data.size() * where);
    for (size_t i = 0; i < count && at + i < data.size(); ++i)
        data[at + i] = static_cast<char>(data[at + i] ^ 0x5a);
    ktest::writeHostFile(p, data);
}

// The name generator turns each label into the test name suffix, so labels must stay unique and
// use only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenArchiveTest,
    ::testing::Values(
        BrokenCase{"NotAnArchive", SQX_ERR_NOT_ARCHIVE, SQX_ERR_NOT_ARCHIVE,
                   [](const fs::path& p) { ktest::writeHostFile(p, "Subject: hello\r\n\r\nnot a zip at all\r\n"); }},
        BrokenCase{"ZeroBytes", SQX_ERR_NOT_ARCHIVE, SQX_ERR_NOT_ARCHIVE,
                   [](const fs::path& p) { ktest::writeHostFile(p, ""); }},
        BrokenCase{"Missing", SQX_ERR_ARCHIVE_NOT_FOUND, SQX_ERR_ARCHIVE_NOT_FOUND,
                   [](const fs::path& p) { fs::remove(p); }},
        BrokenCase{"Truncated", SQX_ERR_DAMAGED, SQX_ERR_DAMAGED,
                   [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
        BrokenCase{"CentralDirectoryDamaged", SQX_ERR_DAMAGED, SQX_ERR_DAMAGED,
                   [](const fs::path& p) { corruptAt(p, 0.9999, 40); }},
        BrokenCase{"DataDamaged", SQX_OK, SQX_ERR_DAMAGED, [](const fs::path& p) { corruptAt(p, 0.05, 64); }},
        BrokenCase{"AFolder", SQX_ERR_NOT_ARCHIVE, SQX_ERR_NOT_ARCHIVE,
                   [](const fs::path& p) {
                       // A folder under the archive's name must read as not an archive.
                       fs::remove(p);
                       fs::create_directory(p);
                   }}),
    [](const ::testing::TestParamInfo<BrokenCase>& i) { return std::string(i.param.label); });

TEST_F(BadInputTest, ArchiveWithoutEntriesListsEmptyAndExtractsNothing) {
    writeRawZip(host(archive), {});
    // Prefilled so the test shows that listing clears the vector.
    std::vector<std::string> names{"x"};
    EXPECT_EQ(list(archive, &names), SQX_OK);
    EXPECT_TRUE(names.empty());
    Session x;
    // Asking for a name the archive lacks is no error; it just extracts nothing.
    EXPECT_EQ(extract(archive, {"a.mbx"}, "C:\\work", false, x), SQX_OK);
    EXPECT_TRUE(x.ofKind(SQX_EVENT_EXTRACTING).empty());
    Session t;
    EXPECT_EQ(test(archive, t), SQX_OK);
}

TEST_F(BadInputTest, StoredEntryWhoseChecksumDoesNotMatchFails) {
    writeRawZip(host(archive), {{"good.txt", "all fine"}, {"bad.txt", "original text"}});
    std::string data = ktest::readHostFile(host(archive));
    // The entries are stored uncompressed, so the text is found verbatim in the file, and changing
    // one byte leaves its recorded checksum stale.
    size_t at = data.find("original text");
    ASSERT_NE(at, std::string::npos);
    data[at] = 'O';  // the data changes, its checksum does not
    ktest::writeHostFile(host(archive), data);
    Session x;
    EXPECT_EQ(extract(archive, {"bad.txt", "good.txt"}, "C:\\work", false, x), SQX_ERR_DAMAGED);
    // The good entry is still written, and nothing of the bad one stays.
    EXPECT_EQ(filesBelow(host("C:\\work")), std::vector<std::string>{"good.txt"});
    Session t;
    EXPECT_EQ(test(archive, t), SQX_ERR_DAMAGED);
}

// ---- Entries that would leave the target ---------------------------------------------------------

TEST_F(BadInputTest, EntriesLeavingTheTargetOrNotRegularFilesAreNeverWritten) {
    // The process id makes this absolute target distinct per run, so its absence at the end shows
    // nothing was written there.
    const std::string outside = "/tmp/kestrune-sqx-probe-" + std::to_string(::getpid());
    const std::vector<RawEntry> entries = {
        {"ok.txt", "fine"},
        {"../../x", "up"},
        {"..\\..\\x", "up with backslashes"},
        {"sub/../../../y", "up again"},
        {outside, "absolute"},
        {"C:\\x", "drive"},
        {"C:/windows/z", "drive with slash"},
        {"\\lead.txt", "leading backslash"},
        {"link", "/etc/passwd", true},
        {"dir/", "", false, true},
    };
    writeRawZip(host(archive), entries);

    std::vector<std::string> names;
    ASSERT_EQ(list(archive, &names), SQX_OK);
    EXPECT_EQ(names.size(), entries.size());

    const auto before = prefixFiles();
    // Skips the first entry, which is fine, and the last, a folder entry, so every name tried must
    // be refused in both layouts.
    for (const RawEntry& bad : std::vector<RawEntry>(entries.begin() + 1, entries.end() - 1)) {
        for (bool keep : {false, true}) {
            SCOPED_TRACE(bad.name + (keep ? " keeping folders" : " flat"));
            Session x;
            // The two-level target means short climbs like ../../x would still land inside the
            // prefix, where the before and after comparison sees them.
            EXPECT_EQ(extract(archive, {bad.name}, "C:\\work\\deep\\er", keep, x), SQX_ERR_UNSAFE_ENTRY);
            EXPECT_TRUE(x.ofKind(SQX_EVENT_EXTRACTING).empty());
            EXPECT_EQ(prefixFiles(), before);
        }
    }
    EXPECT_FALSE(fs::exists(outside));

    // A whole-archive extraction still takes the good entry, and fails.
    Session all;
    // The wildcard takes every entry: the good one is written, and the refused ones make the whole
    // job fail.
    EXPECT_EQ(extract(archive, {"*.*"}, "C:\\work", true, all), SQX_ERR_UNSAFE_ENTRY);
    EXPECT_EQ(filesBelow(host("C:\\work")), std::vector<std::string>{"ok.txt"});
    EXPECT_FALSE(fs::is_symlink(host("C:\\work") / "link"));
    EXPECT_FALSE(fs::exists(outside));
}

// ---- Full and read-only disks ------------------------------------------------------------------

// Runs `body` in a child process with a small tmpfs (`options`) mounted at `dir`. Where mounts
// are not allowed and `fileSizeLimit` is set, the child instead gets a file size limit of that
// many bytes, so that writes fail as on a full disk. Returns the child's report, or "skip: ...".
std::string withSmallDisk(const fs::path& dir, const std::string& options, rlim_t fileSizeLimit,
                          const std::function<std::string()>& body) {
    // The child reports through this pipe and its exit status is ignored, so a child that dies
    // gives an empty report that fails the comparison.
    int fds[2];
    if (::pipe(fds) != 0)
        return "skip: pipe";
    // Forking keeps the namespace, the mount and the file size limit out of the test process
    // itself.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        // Tries a mount namespace alone, then one inside a new user namespace, makes all mounts
        // private so the tmpfs stays inside the child, then mounts it over dir.
        bool mounted = (::unshare(CLONE_NEWNS) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) &&
                       ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (mounted) {
            report = body();
        } else if (fileSizeLimit > 0) {
            // Soft and hard limits are equal, and ignoring SIGXFSZ makes an oversized write fail
            // with an error instead of killing the child.
            struct rlimit limit = {fileSizeLimit, fileSizeLimit};
            ::signal(SIGXFSZ, SIG_IGN);
            report = ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? body() : "skip: no file size limit";
        } else {
            report = "skip: mounts are not allowed here";
        }
        // _exit skips the destructors and exit handlers the child inherited from the test process.
        ssize_t ignored = ::write(fds[1], report.data(), report.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    // The parent closed its write end first, so read sees end of file once the child has exited.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

// Builds one comparable line of the result and the files left, such as result=101
// files=backup.qvx; for a single file.
std::string describe(int32_t result, const fs::path& dir) {
    std::ostringstream s;
    s << "result=" << result << " files=";
    for (const auto& f : filesBelow(dir))
        s << f << ";";
    return s.str();
}

TEST_F(BadInputTest, FullDiskWhileCreatingKeepsTheOlderBackup) {
    // Three megabytes of noise cannot fit in the one-megabyte disk or file size limit.
    put("C:\\src\\big.bin", noise(3 * 1024 * 1024, 31));
    fs::create_directories(host("C:\\small"));
    std::string report = withSmallDisk(host("C:\\small"), "size=1m", 1024 * 1024, [&] {
        // Written inside the child after the mount, so the older backup sits on the small disk.
        ktest::writeHostFile(host("C:\\small\\backup.qvx"), "older backup");
        Session s;
        int32_t r = create("C:\\small\\backup.qvx", {"C:\\src\\big.bin"}, s);
        return describe(r, host("C:\\small")) + " old=" + ktest::readHostFile(host("C:\\small\\backup.qvx"));
    });
    // rfind at position 0 tests whether the report starts with skip.
    if (report.rfind("skip", 0) == 0)
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "result=101 files=backup.qvx; old=older backup");
}

TEST_F(BadInputTest, FullDiskWhileExtractingLeavesNoPartialFile) {
    put("C:\\src\\big.bin", noise(3 * 1024 * 1024, 32));
    Session s;
    ASSERT_EQ(create(archive, {"C:\\src\\big.bin"}, s), SQX_OK);
    fs::create_directories(host("C:\\small"));
    std::string report = withSmallDisk(host("C:\\small"), "size=1m", 1024 * 1024, [&] {
        ktest::writeHostFile(host("C:\\small\\big.bin"), "older");
        Session x;
        int32_t r = extract(archive, {"src\\big.bin"}, "C:\\small", false, x);
        return describe(r, host("C:\\small")) + " old=" + ktest::readHostFile(host("C:\\small\\big.bin"));
    });
    if (report.rfind("skip", 0) == 0)
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "result=101 files=big.bin; old=older");
}

TEST_F(BadInputTest, ReadOnlyTargetIsWriteProtected) {
    put("C:\\src\\a.txt", "a");
    Session s;
    ASSERT_EQ(create(archive, {"C:\\src\\a.txt"}, s), SQX_OK);
    fs::create_directories(host("C:\\ro"));
    // A zero size limit turns off the fallback, since only a mounted tmpfs can be remounted
    // read-only.
    std::string report = withSmallDisk(host("C:\\ro"), "size=1m", 0, [&] {
        // Remounts the fresh tmpfs read-only, so both creating into it and extracting into it are
        // refused.
        if (::mount("none", host("C:\\ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::string("skip: remount");
        Session c, x;
        std::ostringstream out;
        out << "create=" << create("C:\\ro\\b.qvx", {"C:\\src\\a.txt"}, c)
            << " extract=" << extract(archive, {"src\\a.txt"}, "C:\\ro", false, x);
        return out.str();
    });
    if (report.rfind("skip", 0) == 0)
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "create=150 extract=150");
}

}  // namespace
