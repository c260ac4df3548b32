/*
 * Tests how processes are listed, identified, ended and started. A process is listed only when it
 * belongs to this user and its environment leads to our prefix, and it is named after the last
 * part of its argv[0]. FakeProgram children are started with a given environment and argv[0], and
 * most tests poll because both only show up after the child's exec. endProcess checks ownership
 * and name first, then sends TERM and waits, and kills once the time limit has passed.
 * startProgram runs an argument vector without a shell, detached, with no descriptors of ours, and
 * reports exec failures to the caller.
 */
#include "platform/process.h"

#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"
#include "tests/support/proc_fake_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A drive-letter argv[0] of the kind Wine programs show.
const char* kOeArgv0 = "C:\\Program Files\\Outlook Express\\msimn.exe";

// Linear search; nullptr when the pid is not in the list.
const plat::ProcessEntry* findPid(const std::vector<plat::ProcessEntry>& list, int pid) {
    for (const auto& p : list)
        if (p.pid == pid)
            return &p;
    return nullptr;
}

// Polls for up to 500 × 10 ms = 5 s; it waits for a non-empty file, and the writer renames a
// finished temporary file into place.
bool waitForFile(const fs::path& p) {
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (fs::exists(p, ec) && fs::file_size(p, ec) > 0)
            return true;
        ::usleep(10000);
    }
    return false;
}

TEST(ProcessName, LastPartOfArgv0AtEitherSeparator) {
    struct Case {
        const char* argv0;
        const char* name;
    };
    const Case cases[] = {
        {"C:\\Program Files\\Outlook Express\\msimn.exe", "msimn.exe"},
        {"/usr/bin/sleep", "sleep"},
        {"msimn.exe", "msimn.exe"},
        {"C:\\Apps/mixed\\Poco.exe", "Poco.exe"},
        {"Z:/home/ann/thebat.exe", "thebat.exe"},
        {"C:\\folder\\", ""},
        {"", ""},
    };
    // Names split at '\' and '/' alike, and a trailing separator gives an empty name.
    for (const auto& c : cases)
        EXPECT_EQ(plat::processNameFromArgv0(c.argv0), c.name) << c.argv0;
}

class ProcessTest : public ::testing::Test {
protected:
    // Sets WINEPREFIX for this process; inPrefix() gives children the same value.
    ktest::FixturePrefix prefix;
    std::string inPrefix() const { return "WINEPREFIX=" + prefix.dir().string(); }
};

TEST_F(ProcessTest, ListsProgramsOfOurPrefixUnderTheirArgv0Name) {
    // The one-argument form, used for plain below, sets no argv[0] of its own, so its exePath is
    // the real program file.
    ktest::FakeProgram oe("msimn.exe", {inPrefix()}, kOeArgv0);
    ktest::FakeProgram plain("thebat.exe", {inPrefix()});
    ASSERT_TRUE(oe.ok() && plain.ok());
    // A Wine program's argv[0] shows up only after exec: wait until it does.
    const plat::ProcessEntry* e = nullptr;
    std::vector<plat::ProcessEntry> list;
    // Up to 200 × 10 ms = 2 s, until both children show and the first has its new argv[0].
    for (int i = 0; i < 200; ++i) {
        list = plat::listProcesses();
        e = findPid(list, oe.pid());
        if (e && e->name == "msimn.exe" && findPid(list, plain.pid()))
            break;
        ::usleep(10000);
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, "msimn.exe");
    EXPECT_EQ(e->exePath, kOeArgv0);
    // The children are started by this test process.
    EXPECT_EQ(e->parentPid, ::getpid());
    EXPECT_EQ(e->threads, 1);
    EXPECT_EQ(e->basePriority, 8);
    const auto* p = findPid(list, plain.pid());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, "thebat.exe");
    EXPECT_EQ(p->exePath, plain.exe().string());
    EXPECT_EQ(plat::executableFile(*p), plain.exe());

    // Ascending pids, this process included, never another user's init.
    for (size_t i = 1; i < list.size(); ++i)
        EXPECT_LT(list[i - 1].pid, list[i].pid);
    EXPECT_NE(findPid(list, ::getpid()), nullptr);
    // Root could see pid 1 as its own, so the check runs only for other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(findPid(list, 1), nullptr);
    }
}

// "MZ" is enough content for a file to exist where the drive-letter argv[0] resolves to.
TEST_F(ProcessTest, ExecutableOfAWindowsPathResolvesInThePrefix) {
    prefix.writeFile("C:\\Program Files\\Outlook Express\\msimn.exe", "MZ");
    ktest::FakeProgram oe("msimn.exe", {inPrefix()}, kOeArgv0);
    ASSERT_TRUE(oe.ok());
    std::optional<plat::ProcessEntry> e;
    for (int i = 0; i < 200 && !(e && e->name == "msimn.exe"); ++i, ::usleep(10000))
        e = plat::findProcess(oe.pid());
    ASSERT_TRUE(e);
    // executableFile resolves a drive-letter argv[0] through the prefix to the host file.
    EXPECT_EQ(plat::executableFile(*e), prefix.host("C:\\Program Files\\Outlook Express\\msimn.exe"));
}

TEST_F(ProcessTest, PrefixOfAProcessFollowsItsEnvironment) {
    fs::path home = ktest::makeTempDir("home");
    // This home's ~/.wine is a link to our prefix, so a process that falls back to it counts as
    // ours.
    fs::create_directory_symlink(prefix.dir(), home / ".wine");
    fs::path other = ktest::makeTempDir("otherprefix");
    fs::path homeNoWine = ktest::makeTempDir("home2");

    struct Case {
        std::vector<std::string> env;
        bool ours;
        const char* what;
    };
    const Case cases[] = {
        {{inPrefix()}, true, "WINEPREFIX names our prefix"},
        {{inPrefix() + "/"}, true, "same folder with a trailing slash"},
        {{"WINEPREFIX=" + other.string()}, false, "another prefix"},
        {{"WINEPREFIX", "HOME=" + home.string()}, true, "no WINEPREFIX: ~/.wine of its HOME (a link to ours)"},
        {{"WINEPREFIX=", "HOME=" + home.string()}, true, "empty WINEPREFIX counts as missing"},
        {{"WINEPREFIX", "HOME=" + homeNoWine.string(), "XDG_DATA_HOME=" + other.string()},
         false,
         "no WINEPREFIX, no ~/.wine: Kestrune's default prefix under XDG_DATA_HOME"},
    };
    for (const auto& c : cases) {
        ktest::FakeProgram prog("eudora.exe", c.env);
        ASSERT_TRUE(prog.ok());
        bool listed = false;
        // Up to 100 × 10 ms for processes that should be listed; for the others the loop stops
        // after about 30 tries, long enough for the exec.
        for (int i = 0; i < 100 && !listed; ++i) {
            auto e = plat::findProcess(prog.pid());
            listed = e && e->name == "eudora.exe";
            if (!listed)
                ::usleep(10000);
            if (!c.ours && i == 30)
                break;  // long enough for exec; then it must not show
        }
        EXPECT_EQ(listed, c.ours) << c.what;
    }
    // The default rule: no WINEPREFIX, no ~/.wine, XDG_DATA_HOME/kestrune/prefix.
    ktest::FakeProgram prog("x.exe", {"WINEPREFIX", "HOME=" + homeNoWine.string(), "XDG_DATA_HOME=/data"});
    ASSERT_TRUE(prog.ok());
    // Waits until the child's argv[0] shows the exec, so processPrefix reads the new environment.
    ktest::waitForExec(prog.pid(), prog.exe().string());
    auto p = plat::processPrefix(prog.pid());
    ASSERT_TRUE(p);
    // HOME has no .wine, so the default folder under XDG_DATA_HOME is chosen even though it does
    // not exist.
    EXPECT_EQ(*p, fs::path("/data/kestrune/prefix"));
    fs::remove_all(home);
    fs::remove_all(homeNoWine);
    fs::remove_all(other);
}

TEST_F(ProcessTest, ZombiesAreNotListed) {
    ktest::FakeProgram oe("msimn.exe", {inPrefix()});
    ASSERT_TRUE(oe.ok());
    ::kill(oe.pid(), SIGKILL);  // our own child: it stays a zombie until reaped
    for (int i = 0; i < 200 && plat::processAlive(oe.pid()); ++i)
        ::usleep(10000);
    EXPECT_FALSE(plat::processAlive(oe.pid()));
    EXPECT_EQ(findPid(plat::listProcesses(), oe.pid()), nullptr);
    EXPECT_FALSE(plat::findProcess(oe.pid()));
}

// Kernel threads have no environment, which would read as "no WINEPREFIX": never ours.
TEST(ProcessKernel, KernelThreadsAreNeverListed) {
    std::vector<int> kthreads;
    // Scans every numeric entry in /proc for processes flagged as kernel threads.
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string n = e.path().filename().string();
        if (n.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = ktest::readHostFile(e.path() / "stat");
        // The command name in parentheses may itself contain ')' or spaces, so the last ')' marks
        // its end.
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // Skipping ") " makes the first token field 3 of the stat line.
        std::istringstream in(stat.substr(close + 2));
        std::string field;
        // Reads fields 3 to 9, so field ends up holding field 9, the flags word.
        for (int i = 3; i <= 9 && in >> field; ++i) {}
        // Pids whose flags have this bit set are collected as kernel threads.
        if (std::stoul(field) & 0x00200000UL)
            kthreads.push_back(std::stoi(n));
    }
    if (kthreads.empty())
        GTEST_SKIP() << "no kernel threads visible here";
    // Our prefix by the default rule with HOME alone, which is what an empty environment gives.
    std::string oldData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("WINEPREFIX", "", 1);
    const auto list = plat::listProcesses();
    for (int pid : kthreads) {
        EXPECT_EQ(findPid(list, pid), nullptr) << pid;
        EXPECT_FALSE(plat::findProcess(pid)) << pid;
    }
    if (!oldData.empty())
        ::setenv("XDG_DATA_HOME", oldData.c_str(), 1);
}

TEST_F(ProcessTest, EndsAProcessOfOurPrefixByPidAndName) {
    ktest::FakeProgram oe("msimn.exe", {inPrefix()}, kOeArgv0);
    ASSERT_TRUE(oe.ok());
    std::optional<plat::ProcessEntry> e;
    for (int i = 0; i < 200 && !(e && e->name == "msimn.exe"); ++i, ::usleep(10000))
        e = plat::findProcess(oe.pid());
    ASSERT_TRUE(e);
    // A wrong name must leave the process alone; the time limit is never used.
    EXPECT_EQ(plat::endProcess(oe.pid(), "outlook.exe", 2s), plat::EndResult::NameMismatch);
    EXPECT_TRUE(plat::processAlive(oe.pid()));
    // The name matches without regard to case.
    EXPECT_EQ(plat::endProcess(oe.pid(), "MSIMN.EXE", 5s), plat::EndResult::Ended);
    EXPECT_FALSE(plat::processAlive(oe.pid()));
    // waitEnded also reaps the child, so the pid is gone afterwards.
    EXPECT_TRUE(oe.waitEnded(5000));
    EXPECT_EQ(oe.endSignal(), SIGTERM);  // asked to end first
    // Gone now (ended and reaped): ending it again does nothing.
    EXPECT_EQ(plat::endProcess(oe.pid(), "msimn.exe", 1s), plat::EndResult::Gone);
}

TEST_F(ProcessTest, NeverTouchesAProcessOfAnotherPrefixWithTheSameName) {
    fs::path other = ktest::makeTempDir("otherprefix");
    // Same name and argv[0] as ours, but WINEPREFIX names another folder.
    ktest::FakeProgram foreign("msimn.exe", {"WINEPREFIX=" + other.string()}, kOeArgv0);
    ASSERT_TRUE(foreign.ok());
    // Waits until the child's environment shows the other prefix, so the checks below see it after
    // exec.
    for (int i = 0; i < 100; ++i, ::usleep(10000))
        if (plat::processPrefix(foreign.pid()) == other)
            break;
    EXPECT_EQ(findPid(plat::listProcesses(), foreign.pid()), nullptr);
    EXPECT_EQ(plat::endProcess(foreign.pid(), "msimn.exe", 1s), plat::EndResult::NotOurs);
    EXPECT_TRUE(plat::processAlive(foreign.pid()));
    // false means the child is still running, so it was not signalled.
    EXPECT_FALSE(foreign.reapIfEnded());
    fs::remove_all(other);
}

TEST_F(ProcessTest, NeverTouchesAProcessOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting another user's process needs root";
    // The numeric user id the child is started under.
    const int nobody = 65534;
    ktest::FakeProgram foreign("msimn.exe", {inPrefix()}, kOeArgv0, false, nobody);
    ASSERT_TRUE(foreign.ok());
    ktest::waitForExec(foreign.pid(), kOeArgv0);
    ASSERT_TRUE(plat::processAlive(foreign.pid()));
    EXPECT_EQ(findPid(plat::listProcesses(), foreign.pid()), nullptr);
    EXPECT_FALSE(plat::findProcess(foreign.pid()));
    EXPECT_EQ(plat::endProcess(foreign.pid(), "msimn.exe", 1s), plat::EndResult::NotOurs);
    EXPECT_TRUE(plat::processAlive(foreign.pid()));
}

TEST_F(ProcessTest, AProcessThatVanishedSinceListingIsGone) {
    int pid = 0;
    {
        ktest::FakeProgram oe("msimn.exe", {inPrefix()});
        ASSERT_TRUE(oe.ok());
        pid = oe.pid();
        for (int i = 0; i < 200 && !plat::findProcess(pid); ++i)
            ::usleep(10000);
        ASSERT_TRUE(plat::findProcess(pid));
        ::kill(pid, SIGKILL);
        // Not reaped yet: a zombie is as good as gone.
        for (int i = 0; i < 200 && plat::processAlive(pid); ++i)
            ::usleep(10000);
        // A killed but unreaped child is reported as Gone, not Ended.
        EXPECT_EQ(plat::endProcess(pid, "msimn.exe", 1s), plat::EndResult::Gone);
    }
    // Reaped: the pid no longer exists (unless reused, then it is another program or not ours).
    auto r = plat::endProcess(pid, "msimn.exe", 1s);
    EXPECT_NE(r, plat::EndResult::Ended);
    EXPECT_NE(r, plat::EndResult::Failed);
}

TEST_F(ProcessTest, KillsAfterTheTimeLimitWhenTermIsIgnored) {
    // The child ignores SIGTERM, so only the kill after the 300 ms limit can end it.
    ktest::FakeProgram stubborn("outlook.exe", {inPrefix()}, "", /*ignoreTerm=*/true);
    ASSERT_TRUE(stubborn.ok());
    for (int i = 0; i < 200; ++i, ::usleep(10000))
        if (auto e = plat::findProcess(stubborn.pid()); e && e->name == "outlook.exe")
            break;
    EXPECT_EQ(plat::endProcess(stubborn.pid(), "outlook.exe", 300ms), plat::EndResult::Ended);
    EXPECT_TRUE(stubborn.waitEnded(5000));
    EXPECT_EQ(stubborn.endSignal(), SIGKILL);
}

TEST_F(ProcessTest, NeverEndsItself) {
    // Our own process is refused even with the right name. 0 and -1, which kill() would take as
    // the process group or every process, count as Gone.
    EXPECT_EQ(plat::endProcess(::getpid(), plat::findProcess(::getpid())->name, 1s), plat::EndResult::NotOurs);
    EXPECT_EQ(plat::endProcess(0, "x", 1s), plat::EndResult::Gone);
    EXPECT_EQ(plat::endProcess(-1, "x", 1s), plat::EndResult::Gone);
}

TEST_F(ProcessTest, StartsFromAnArgumentVectorWithoutAShell) {
    fs::path dir = ktest::makeTempDir("start");
    fs::path out = dir / "out.txt";
    std::string error;
    // With "sh" as $0, the shell prints a b, c;d, $HOME and `id` literally, then KVAR's value,
    // then "unset" because the bare KGONE entry removes that variable. It writes to a temporary
    // file and renames it, so waitForFile never sees a partial line.
    auto pid = plat::startProgram(
        {"/bin/sh", "-c",
         "printf '%s|' \"$@\" \"$KVAR\" \"${KGONE-unset}\" > \"$KOUT.tmp\"; mv \"$KOUT.tmp\" \"$KOUT\"", "sh", "a b",
         "c;d", "$HOME", "`id`"},
        {"KVAR=value 1", "KOUT=" + out.string(), "KGONE"}, &error);
    ASSERT_TRUE(pid) << error;
    ASSERT_TRUE(waitForFile(out));
    EXPECT_EQ(ktest::readHostFile(out), "a b|c;d|$HOME|`id`|value 1|unset|");
    fs::remove_all(dir);
}

TEST_F(ProcessTest, StartedProgramIsDetachedAndNotOurChild) {
    std::string error;
    // A program name without a folder is looked up in PATH.
    auto pid = plat::startProgram({"sleep", "30"}, {}, &error);  // looked up in PATH
    ASSERT_TRUE(pid) << error;
    // Not our child: nothing for us to reap, no zombie left behind.
    EXPECT_EQ(::waitpid(*pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // A session id different from ours shows the process runs in a session of its own.
    EXPECT_NE(::getsid(*pid), ::getsid(0));
    std::optional<plat::ProcessEntry> e;
    for (int i = 0; i < 200 && !(e && e->name == "sleep"); ++i, ::usleep(10000))
        e = plat::findProcess(*pid);
    // It is listed as ours because it inherited WINEPREFIX from this process.
    ASSERT_TRUE(e);  // it inherited our prefix through the environment
    EXPECT_NE(e->parentPid, ::getpid());
    EXPECT_EQ(plat::endProcess(*pid, "sleep", 5s), plat::EndResult::Ended);
}

TEST_F(ProcessTest, StartedProgramHoldsNoneOfOurDescriptors) {
    // Our standard output as a pipe (as in out=$(kestrune ...)), a file and a second pipe open
    // without close-on-exec: the program must hold none of them.
    int out[2], other[2];
    // Both pipes are made without close-on-exec.
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(other), 0);
    // Saved copies of our stdout and stderr, which are pointed at the pipe only while the program
    // starts.
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    fs::path dir = ktest::makeTempDir("fds");
    const int file = ::open((dir / "held.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    std::string error;
    // Started while stdout, stderr, the file and both pipe ends are open in this process.
    auto pid = plat::startProgram({"sleep", "30"}, {}, &error);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    ::close(out[1]);
    ::close(other[1]);
    ASSERT_TRUE(pid) << error;
    // Waits until it has exec'd into sleep before its descriptors are read.
    for (int i = 0; i < 200 && plat::findProcess(*pid).value_or(plat::ProcessEntry{}).name != "sleep"; ++i)
        ::usleep(10000);

    // Its descriptors: 0, 1 and 2 on /dev/null, nothing else (once its loader has closed the
    // libraries it opens while starting; a descriptor of ours would stay).
    const std::vector<std::string> expected{"0=/dev/null", "1=/dev/null", "2=/dev/null"};
    std::vector<std::string> fds;
    // Polls for up to 5 s, since descriptors the loader opens while starting can show for a
    // moment.
    for (int i = 0; i < 500 && fds != expected; ++i, ::usleep(10000)) {
        fds.clear();
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(*pid) + "/fd", ec))
            fds.push_back(e.path().filename().string() + "=" + fs::read_symlink(e.path(), ec).string());
        std::sort(fds.begin(), fds.end());
    }
    EXPECT_EQ(fds, expected);

    // So the pipes reach end-of-file while it still runs.
    for (int readEnd : {out[0], other[0]}) {
        // Our write ends are closed, so the pipe can only report end-of-file if the child holds no
        // write end either.
        pollfd p{readEnd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        char c;
        // A read of 0 bytes is end-of-file, which proves no writer is left.
        EXPECT_EQ(::read(readEnd, &c, 1), 0);
        ::close(readEnd);
    }
    // The child is still running, so the end-of-file did not come from it exiting.
    EXPECT_TRUE(plat::processAlive(*pid));
    ::close(file);
    EXPECT_EQ(plat::endProcess(*pid, "sleep", 5s), plat::EndResult::Ended);
    fs::remove_all(dir);
}

TEST_F(ProcessTest, StartFailuresAreReported) {
    std::string error;
    // An empty argument vector fails with a message.
    EXPECT_FALSE(plat::startProgram({}, {}, &error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(plat::startProgram({"/nonexistent/kestrune-no-such-program"}, {}, &error));
    // The exec error's text reaches the caller: the program is missing here, and the file cannot
    // be executed below.
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    fs::path dir = ktest::makeTempDir("noexec");
    std::ofstream(dir / "plain.txt") << "x";
    error.clear();
    EXPECT_FALSE(plat::startProgram({(dir / "plain.txt").string()}, {}, &error));
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    fs::remove_all(dir);
}

}  // namespace
