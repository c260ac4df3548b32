// Creating archives: events, stored names, what gets stored, and the file left on disk.
#include "tests/archive/sqx_harness.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "platform/run_tag.h"

namespace fs = std::filesystem;
using namespace sqxt;

namespace {

// Adds nothing to SqxTest; the tests below group under its name.
class CreateTest : public SqxTest {};

// A missing file, an empty name and a folder each still raise an adding event in list order, but
// only the two regular files are stored, with the drive dropped from their names.
TEST_F(CreateTest, OneAddingEventPerListedNameInOrderAndOnlyRegularFilesStored) {
    put("C:\\src\\a.txt", "alpha");
    put("C:\\src\\sub\\b.bin", noise(1000, 1));
    prefix().makeDir("C:\\src\\folder");
    const std::vector<std::string> names = {"C:\\src\\sub\\b.bin", "C:\\src\\missing.txt", "", "C:\\src\\folder",
                                            "C:\\src\\a.txt"};
    Session s;
    ASSERT_EQ(create("C:\\out\\b.qvx", names, s), SQX_OK);

    std::vector<std::string> seen;
    for (const auto& e : s.ofKind(SQX_EVENT_ADDING))
        seen.push_back(e.entryName);
    EXPECT_EQ(seen, names);

    std::vector<std::string> stored;
    ASSERT_EQ(list("C:\\out\\b.qvx", &stored), SQX_OK);
    EXPECT_EQ(stored, (std::vector<std::string>{"src\\sub\\b.bin", "src\\a.txt"}));

    std::string out;
    // External tools must accept the archive; their output is attached to the failure message.
    EXPECT_EQ(run("unzip -t " + quote(host("C:\\out\\b.qvx")), &out), 0) << out;
    EXPECT_EQ(run("7z t " + quote(host("C:\\out\\b.qvx")), &out), 0) << out;
    ASSERT_EQ(run("unzip -Z1 " + quote(host("C:\\out\\b.qvx")), &out), 0);
    EXPECT_EQ(out, "src/sub/b.bin\nsrc/a.txt\n");  // '/' inside the archive
}

TEST_F(CreateTest, EntryNameRewrittenByTheCallbackIsStoredWithoutLeadingSeparators) {
    put("C:\\T\\a\\b.mbx", "b");
    put("C:\\T\\x.ini", "x");
    put("C:\\T\\y.txt", "y");
    Session s;
    std::vector<std::string> rewrites = {"Mail\\a\\b.mbx", "\\\\x.ini", "C:\\..\\up\\.\\y.txt"};
    size_t n = 0;
    // Return values as the failure cases use them: -1 lets the job go on and 0 stops it.
    s.hook = [&](TArchiveEvent& ev) -> int32_t {
        if (ev.Kind == SQX_EVENT_ADDING) {
            // at throws if more adding events arrive than there are rewrites.
            std::string r = rewrites.at(n++);
            // Clearing the buffer first leaves the copied name zero-terminated, since memcpy
            // copies no terminator.
            std::memset(ev.EntryName, 0, sizeof ev.EntryName);
            std::memcpy(ev.EntryName, r.data(), r.size());
        }
        return -1;
    };
    ASSERT_EQ(create("C:\\out\\r.qvx", {"C:\\T\\a\\b.mbx", "C:\\T\\x.ini", "C:\\T\\y.txt"}, s), SQX_OK);
    std::vector<std::string> stored;
    ASSERT_EQ(list("C:\\out\\r.qvx", &stored), SQX_OK);
    // Leading separators go, and so do the drive, the .. and the . parts: two leading backslashes
    // before x.ini leave x.ini, and the third rewrite leaves up\y.txt.
    EXPECT_EQ(stored, (std::vector<std::string>{"Mail\\a\\b.mbx", "x.ini", "up\\y.txt"}));
}

TEST_F(CreateTest, ProgressComesPerChunkAndEndsAtHundredForEveryFile) {
    // Large enough for several progress events, next to an empty file.
    put("C:\\src\\big.bin", noise(3 * 1024 * 1024 + 5, 2));
    put("C:\\src\\empty.txt", "");
    Session s;
    ASSERT_EQ(create("C:\\out\\p.qvx", {"C:\\src\\big.bin", "C:\\src\\empty.txt"}, s), SQX_OK);

    // Split the event stream at the adding events: the progress of each file follows its event.
    std::vector<std::vector<uint32_t>> perFile;
    // Progress events before the first adding event belong to no file and are dropped.
    for (const auto& e : s.events) {
        if (e.kind == SQX_EVENT_ADDING)
            perFile.emplace_back();
        else if (e.kind == SQX_EVENT_PROGRESS && !perFile.empty())
            perFile.back().push_back(e.value);
    }
    ASSERT_EQ(perFile.size(), 2u);
    EXPECT_GE(perFile[0].size(), 4u);
    EXPECT_TRUE(std::is_sorted(perFile[0].begin(), perFile[0].end()));
    EXPECT_EQ(perFile[0].back(), 100u);
    // An empty file reports only its final 100.
    EXPECT_EQ(perFile[1], std::vector<uint32_t>{100u});
}

TEST_F(CreateTest, EmptyListGivesAValidEmptyArchive) {
    Session s;
    ASSERT_EQ(create("C:\\out\\e.qvx", {}, s), SQX_OK);
    // Prefilled so the check shows that list clears it.
    std::vector<std::string> stored{"x"};
    EXPECT_EQ(list("C:\\out\\e.qvx", &stored), SQX_OK);
    EXPECT_TRUE(stored.empty());
    std::string out;
    EXPECT_EQ(run("7z t " + quote(host("C:\\out\\e.qvx")), &out), 0) << out;
}

// A job that does not complete leaves no partial output, and an older archive of the same name
// stays as it was.
struct FailureCase {
    const char* label;
    // The result create must return for the case.
    int32_t expected;
    // Prepares the sources and the session; `src` is the source folder's host path.
    std::function<void(const fs::path& src, Session& s)> arrange;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

class CreateFailureTest : public CreateTest, public ::testing::WithParamInterface<FailureCase> {};

// The target is an existing file's name, and each source is large enough for progress events in
// mid-file.
TEST_P(CreateFailureTest, OlderBackupStaysAndNothingPartialIsLeft) {
    const FailureCase& c = GetParam();
    put("C:\\out\\old.qvx", "older backup");
    put("C:\\src\\one.bin", noise(2 * 1024 * 1024, 3));
    put("C:\\src\\two.bin", noise(2 * 1024 * 1024, 4));
    Session s;
    c.arrange(host("C:\\src"), s);
    EXPECT_EQ(create("C:\\out\\old.qvx", {"C:\\src\\one.bin", "C:\\src\\two.bin"}, s), c.expected);
    EXPECT_TRUE(ktest::readHostFile(host("C:\\out\\old.qvx")) == "older backup") << "unexpected content";
    // Only the older backup may remain in the output folder: no partial archive or temporary
    // volume.
    EXPECT_EQ(filesBelow(host("C:\\out")), std::vector<std::string>{"old.qvx"});
}

INSTANTIATE_TEST_SUITE_P(Cases, CreateFailureTest,
                         ::testing::Values(FailureCase{"StopAtSecondFile", SQX_ERR_STOPPED,
                                                       [](const fs::path&, Session& s) {
                                                           // Stops at the adding event at which the session
                                                           // holds two adding events, that is at the second
                                                           // file.
                                                           s.hook = [&s](TArchiveEvent& ev) -> int32_t {
                                                               return ev.Kind == SQX_EVENT_ADDING &&
                                                                              s.ofKind(SQX_EVENT_ADDING).size() == 2
                                                                          ? 0
                                                                          : -1;
                                                           };
                                                       }},
                                           FailureCase{"StopDuringProgress", SQX_ERR_STOPPED,
                                                       [](const fs::path&, Session& s) {
                                                           s.hook = [](TArchiveEvent& ev) -> int32_t {
                                                               // Stops at the first progress event strictly between
                                                               // 0 and 100.
                                                               return ev.Kind == SQX_EVENT_PROGRESS && ev.Value > 0 &&
                                                                              ev.Value < 100
                                                                          ? 0
                                                                          : -1;
                                                           };
                                                       }},
                                           FailureCase{"SourceShrinksWhileRead", SQX_ERR_READ,
                                                       [](const fs::path& src, Session& s) {
                                                           s.hook = [src](TArchiveEvent& ev) -> int32_t {
                                                               // Cuts one.bin to 10 bytes on each partial progress
                                                               // event, so the reader runs out of data it expected.
                                                               if (ev.Kind == SQX_EVENT_PROGRESS && ev.Value < 100)
                                                                   fs::resize_file(src / "one.bin", 10);
                                                               return -1;
                                                           };
                                                       }}),
                         [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.label); });

// Runs `body` as an unprivileged user when the tests run as root (permissions do not stop root).
int32_t asUnprivileged(const std::function<int32_t()>& body) {
    // Non-root users are already held by permissions, so the body runs in this process.
    if (::geteuid() != 0)
        return body();
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group is dropped before the user, since after setuid the process could no longer
        // change it; failing to drop either exits 255.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(255);
        ::_exit(static_cast<int>(body()) & 0xff);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only the low eight bits of the result survive the exit status, so callers compare masked
    // codes; a child killed by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CreateTest, UnreadableSourceFailsAndKeepsTheOlderBackup) {
    put("C:\\out\\old.qvx", "older backup");
    put("C:\\src\\one.txt", "one");
    put("C:\\src\\two.txt", "two");
    // two.txt becomes unreadable while the output folder stays writable for the unprivileged user.
    fs::permissions(host("C:\\src\\two.txt"), fs::perms::none);
    fs::permissions(host("C:\\out"), fs::perms::all);
    // Adds search permission for others on every folder from the prefix up to the root, and read
    // on the prefix, so the other user can reach the files.
    for (fs::path p = prefix().dir(); p.has_relative_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(prefix().dir(), fs::perms::others_read, fs::perm_options::add);
    int32_t r = asUnprivileged([&] {
        Session s;
        return create("C:\\out\\old.qvx", {"C:\\src\\one.txt", "C:\\src\\two.txt"}, s);
    });
    // Masked the same way the exit status carries it.
    EXPECT_EQ(r, SQX_ERR_ACCESS_DENIED & 0xff);
    EXPECT_TRUE(ktest::readHostFile(host("C:\\out\\old.qvx")) == "older backup");
    EXPECT_EQ(filesBelow(host("C:\\out")), std::vector<std::string>{"old.qvx"});
}

TEST_F(CreateTest, SourceRemovedBeforeItIsStoredIsSkipped) {
    put("C:\\src\\one.txt", "one");
    put("C:\\src\\two.txt", "two");
    Session s;
    // Deletes two.txt at its own adding event, after it was listed but before it is read.
    s.hook = [&](TArchiveEvent& ev) -> int32_t {
        if (ev.Kind == SQX_EVENT_ADDING && std::string(ev.EntryName) == "C:\\src\\two.txt")
            fs::remove(host("C:\\src\\two.txt"));
        return -1;
    };
    ASSERT_EQ(create("C:\\out\\v.qvx", {"C:\\src\\one.txt", "C:\\src\\two.txt"}, s), SQX_OK);
    std::vector<std::string> stored;
    ASSERT_EQ(list("C:\\out\\v.qvx", &stored), SQX_OK);
    // The vanished source is left out without failing the job.
    EXPECT_EQ(stored, std::vector<std::string>{"src\\one.txt"});
}

// A writer killed while it writes (as a twice-signalled job is) leaves its volume under a
// temporary name; the next archive made in that folder removes it once its writer is gone, and
// leaves the volumes of writers still at work, and every other name, alone.
TEST_F(CreateTest, AVolumeAKilledWriterLeftIsRemovedByTheNextArchiveThere) {
    // Large enough that the writer is still mid-file when it signals.
    put("C:\\src\\big.bin", noise(4 * 1024 * 1024, 9));
    put("C:\\src\\small.txt", "small");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        Session s;
        // The child writes one byte at its first partial progress and then waits to be killed, so
        // the volume it is writing stays on disk.
        s.hook = [&](TArchiveEvent& ev) -> int32_t {
            if (ev.Kind == SQX_EVENT_PROGRESS && ev.Value > 0 && ev.Value < 100) {
                const ssize_t ignored = ::write(ready[1], "w", 1);
                (void)ignored;
                ::pause();  // killed here
            }
            return -1;
        };
        create("C:\\out\\b.qvx", {"C:\\src\\big.bin"}, s);
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child is inside the write, so SIGKILL lands with the volume half written.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::kill(writer, SIGKILL);  // our own child
    ::waitpid(writer, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // The only file left is the hidden temporary volume; no b.qvx was finished.
    const std::vector<std::string> left = filesBelow(host("C:\\out"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".b.qvx.part1.", 0), 0u) << left[0];
    // A writer still at work (this process), names of other forms.
    const std::vector<std::string> kept = {".b.qvx.part1." + plat::ownRunTag() + ".Ab1Cd2", ".b.qvx.part1.Ab1Cd2",
                                           ".notes.part1", "b.qvx.part1.1-2.Ab1Cd2"};
    // Each kept name differs from the dead writer's volume: one carries this live process's run
    // tag, one has no tag, one is not named after an archive, one is not hidden.
    for (const std::string& name : kept)
        put("C:\\out\\" + name, "kept");

    Session s;
    ASSERT_EQ(create("C:\\out\\other.qvx", {"C:\\src\\small.txt"}, s), SQX_OK);
    std::vector<std::string> expected = kept;
    expected.push_back("other.qvx");
    // Both lists are sorted, so the order filesBelow returns does not matter.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> now = filesBelow(host("C:\\out"));
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, expected);
}

// Naming a symlinked folder stores nothing from it, while a symlinked file is stored under the
// link's name.
TEST_F(CreateTest, SymlinkedFolderIsNotFollowedButSymlinkedFileIsStoredAsAFile) {
    put("C:\\real\\inner.txt", "inner");
    put("C:\\real\\file.txt", "file");
    prefix().makeDir("C:\\src");
    fs::create_directory_symlink(host("C:\\real"), host("C:\\src") / "linkdir");
    fs::create_symlink(host("C:\\real\\file.txt"), host("C:\\src") / "link.txt");
    Session s;
    ASSERT_EQ(create("C:\\out\\l.qvx", {"C:\\src\\linkdir", "C:\\src\\link.txt"}, s), SQX_OK);
    std::vector<std::string> stored;
    ASSERT_EQ(list("C:\\out\\l.qvx", &stored), SQX_OK);
    EXPECT_EQ(stored, std::vector<std::string>{"src\\link.txt"});
}

TEST_F(CreateTest, ArchiveAndExtractedFilesFollowTheFileCreationMask) {
    put("C:\\src\\a.txt", "a");
    for (mode_t mask : {mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        // The mask is restored before the checks, so a failing expectation does not leave it set;
        // 022 gives 0644 and 077 gives 0600.
        mode_t old = ::umask(mask);
        Session s, x;
        EXPECT_EQ(create("C:\\out\\m.qvx", {"C:\\src\\a.txt"}, s), SQX_OK);
        EXPECT_EQ(extract("C:\\out\\m.qvx", {"src\\a.txt"}, "C:\\work", false, x), SQX_OK);
        ::umask(old);
        const auto want = static_cast<fs::perms>(0666 & ~mask);
        EXPECT_EQ(fs::status(host("C:\\out\\m.qvx")).permissions(), want);
        EXPECT_EQ(fs::status(host("C:\\work\\a.txt")).permissions(), want);
    }
}

// A relative path, a network share and a path on drive Q: are refused; the empty list leaves the
// path as the only thing checked, and one session serves all three.
TEST_F(CreateTest, PathsThatCannotBeResolvedAreRefused) {
    Session s;
    for (const char* bad : {"relative\\x.qvx", "\\\\server\\share\\x.qvx", "Q:\\nodrive\\x.qvx"})
        EXPECT_EQ(create(bad, {}, s), SQX_ERR_BAD_PATH) << bad;
}

}  // namespace
