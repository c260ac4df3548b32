// Finding a running wineserver for a prefix: a real one started by the test (both the folder in
// TMPDIR and in /tmp), and the places where the server folder must never be looked up.
#include "platform/hive.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"
#include "tests/support/real_wineserver.h"
#include "tests/support/wait_until.h"
#include "tests/support/wineserver_lock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Sets or clears an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class WineServerFound : public ::testing::Test {
protected:
    void SetUp() override {
        if (ktest::RealWineServer::program().empty())
            GTEST_SKIP() << ktest::RealWineServer::missingMessage();
        prefix = ktest::makeTempDir("wsprefix");
    }
    void TearDown() override {
        std::error_code ec;
        if (!prefix.empty())
            fs::remove_all(prefix, ec);
    }
    fs::path prefix;
};

// The folder the server named in the prefix's "wineserver" file, when Wine writes one.
std::string markerName(const fs::path& prefix) {
    std::error_code ec;
    return fs::exists(prefix / "wineserver", ec) ? ktest::readHostFile(prefix / "wineserver") : std::string();
}

TEST_F(WineServerFound, RealServerInTheSystemTemporaryFolder) {
    ScopedEnv tmp("TMPDIR", std::nullopt);
    EXPECT_FALSE(plat::wineServerRunning(prefix));
    {
        ktest::RealWineServer server(prefix);
        ASSERT_TRUE(server.ok()) << server.error();
        // The test runs from its build folder, never from the temporary folder.
        ASSERT_NE(fs::current_path(), fs::path("/tmp"));
        EXPECT_TRUE(plat::wineServerRunning(prefix));
        const std::string name = markerName(prefix);
        if (!name.empty() && name[0] != '/') {
            // Debian's layout: a bare folder name, the folder itself in /tmp.
            EXPECT_TRUE(fs::is_directory(fs::path("/tmp") / name)) << name;
            EXPECT_FALSE(fs::exists(fs::current_path() / name)) << name;
        }
        server.stop();
        EXPECT_FALSE(plat::wineServerRunning(prefix));
    }
}

TEST_F(WineServerFound, RealServerInTmpdir) {
    const fs::path tmpdir = ktest::makeTempDir("wstmp");
    {
        ScopedEnv tmp("TMPDIR", tmpdir.string());
        ktest::RealWineServer server(prefix, {{"TMPDIR", tmpdir.string()}});
        ASSERT_TRUE(server.ok()) << server.error();
        EXPECT_TRUE(plat::wineServerRunning(prefix));
        // Debian's server folder lies in Wine's TMPDIR.
        const std::string name = markerName(prefix);
        if (!name.empty() && name[0] != '/') {
            EXPECT_TRUE(fs::is_directory(tmpdir / name)) << name;
        }
        server.stop();
        EXPECT_FALSE(plat::wineServerRunning(prefix));
    }
    std::error_code ec;
    fs::remove_all(tmpdir, ec);
}

// A server started with a TMPDIR this process does not know (ours unset, /tmp, or another
// folder) is still found, and no longer once it stops.
TEST_F(WineServerFound, RealServerStartedWithAnotherTmpdir) {
    const fs::path wineTmp = ktest::makeTempDir("wsothertmp");
    const fs::path ourTmp = ktest::makeTempDir("wsourtmp");
    {
        ktest::RealWineServer server(prefix, {{"TMPDIR", wineTmp.string()}});
        ASSERT_TRUE(server.ok()) << server.error();
        for (const std::optional<std::string>& ours :
             {std::optional<std::string>(), std::optional<std::string>("/tmp"),
              std::optional<std::string>(ourTmp.string()), std::optional<std::string>("")}) {
            ScopedEnv tmp("TMPDIR", ours);
            EXPECT_TRUE(plat::wineServerRunning(prefix)) << ours.value_or("(unset)");
        }
        // Another prefix is not taken for this one.
        const fs::path other = ktest::makeTempDir("wsotherprefix");
        EXPECT_FALSE(plat::wineServerRunning(other));
        server.stop();
        ScopedEnv none("TMPDIR", std::nullopt);
        EXPECT_FALSE(plat::wineServerRunning(prefix));
        std::error_code ec;
        fs::remove_all(other, ec);
    }
    std::error_code ec;
    fs::remove_all(wineTmp, ec);
    fs::remove_all(ourTmp, ec);
}

TEST_F(WineServerFound, RealServerRefusesWritesToWineHivesOnly) {
    ktest::writeHostFile(prefix / "user.reg",
                         "WINE REGISTRY Version 2\n;; All keys relative to "
                         "\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n[Software\\\\K] 1700000000\n\"A\"=\"1\"\n");
    plat::clearHiveCache();
    ktest::RealWineServer server(prefix);
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string before = ktest::readHostFile(prefix / "user.reg");
    std::string error;
    EXPECT_FALSE(plat::changeHive(
        prefix / "user.reg",
        [](plat::Hive& h) {
            h.setValue("Software\\K", "B", plat::REG_DWORD, {1, 0, 0, 0});
            return plat::HiveEdit::Changed;
        },
        &error));
    EXPECT_NE(error.find("Wine is running"), std::string::npos) << error;
    EXPECT_EQ(ktest::readHostFile(prefix / "user.reg"), before);
    EXPECT_TRUE(plat::changeHive(prefix / "kestrune.reg", [](plat::Hive& h) {
        h.setValue("K", "v", plat::REG_DWORD, {1, 0, 0, 0});
        return plat::HiveEdit::Changed;
    }));
}

}  // namespace

// Without Wine: the bare name of the "wineserver" file is looked up in the temporary folder
// only; a folder of that name in the current folder does not count.
TEST(WineServerFolder, BareNameNeverFromTheCurrentFolder) {
    const fs::path prefix = ktest::makeTempDir("wsbare");
    const fs::path cwd = ktest::makeTempDir("wscwd");
    const fs::path tmpdir = ktest::makeTempDir("wstmpdir");
    const fs::path before = fs::current_path();
    fs::current_path(cwd);
    ScopedEnv tmp("TMPDIR", tmpdir.string());
    const std::string name = "wine-TestAb12";
    ktest::writeHostFile(prefix / "wineserver", name);
    const fs::path serverName = ktest::WineServerLock::defaultServerDir(prefix).filename();
    {
        ktest::WineServerLock inCwd(prefix, cwd / name / serverName);
        ASSERT_TRUE(inCwd.ok());
        EXPECT_FALSE(plat::wineServerRunning(prefix));
    }
    {
        ktest::WineServerLock inTmpdir(prefix, tmpdir / name / serverName);
        ASSERT_TRUE(inTmpdir.ok());
        EXPECT_TRUE(plat::wineServerRunning(prefix));
    }
    EXPECT_FALSE(plat::wineServerRunning(prefix));
    // A name that climbs out is not a bare name.
    ktest::writeHostFile(prefix / "wineserver", "../" + cwd.filename().string() + "/" + name);
    {
        ktest::WineServerLock inCwd(prefix, cwd / name / serverName);
        ASSERT_TRUE(inCwd.ok());
        EXPECT_FALSE(plat::wineServerRunning(prefix));
    }
    fs::current_path(before);
    std::error_code ec;
    for (const fs::path& p : {prefix, cwd, tmpdir})
        fs::remove_all(p, ec);
}

namespace {

// wineServerRunning() in a child process: nullopt when it did not answer within seconds (it
// waits on something), else its answer.
std::optional<bool> runningAsChild(const fs::path& prefix) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(5);
        ::_exit(plat::wineServerRunning(prefix) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status) == 1;
}

}  // namespace

// Without Wine: as Wine, only a server folder of this user's own, closed to others, in a folder of
// server folders of its own, with a regular `lock` file, counts; and nothing in its place makes
// the check wait. Each case is first seen running, then spoilt.
TEST(WineServerFolder, OnlyOurOwnServerFolderCountsAndNothingThereIsWaitedFor) {
    const fs::path prefix = ktest::makeTempDir("wsown");
    const fs::path tmpdir = ktest::makeTempDir("wsowntmp");
    const fs::path elsewhere = ktest::makeTempDir("wsownelse");
    ScopedEnv tmp("TMPDIR", tmpdir.string());
    const std::string name = "wine-Own12";
    ktest::writeHostFile(prefix / "wineserver", name);
    const fs::path base = tmpdir / name;
    const fs::path server = base / ktest::WineServerLock::defaultServerDir(prefix).filename();
    const fs::path lock = server / "lock";
    struct Case {
        const char* name;
        std::function<void()> spoil;
        bool asRoot = false;  // needs to give a folder to another user
    };
    const std::vector<Case> cases = {
        {"a FIFO in place of the lock",
         [&] {
             fs::remove(lock);
             ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
         }},
        {"the server folder open to others",
         [&] { fs::permissions(server, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec); }},
        {"the folder of server folders open to others", [&] { fs::permissions(base, fs::perms::all); }},
        {"the lock a link to a locked file elsewhere",
         [&] {
             fs::rename(lock, elsewhere / "lock");
             fs::create_symlink(elsewhere / "lock", lock);
         }},
        {"the server folder another user's", [&] { ASSERT_EQ(::chown(server.c_str(), 65534, 65534), 0); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRoot && ::geteuid() != 0) {
            std::printf("note: not run as root; the case \"%s\" is left out\n", c.name);
            continue;
        }
        {
            ktest::WineServerLock held(prefix, server);
            ASSERT_TRUE(held.ok());
            EXPECT_EQ(runningAsChild(prefix), std::optional<bool>(true));
            c.spoil();
            EXPECT_EQ(runningAsChild(prefix), std::optional<bool>(false));
        }
        std::error_code ec;
        fs::remove_all(base, ec);
        fs::remove(elsewhere / "lock", ec);
    }

    // A process of ours working in a folder of the server folder's name (how a server started
    // with another TMPDIR is found) counts only when that folder is a server folder of ours.
    fs::create_directories(server);
    fs::permissions(base, fs::perms::owner_all);
    fs::permissions(server, fs::perms::owner_all);
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t worker = ::fork();
    if (worker == 0) {
        ::close(hold[1]);
        char ch;
        if (::chdir(server.c_str()) == 0)
            while (::read(hold[0], &ch, 1) > 0) {}
        ::_exit(0);
    }
    ::close(hold[0]);
    EXPECT_TRUE(ktest::waitUntil([&] { return plat::wineServerRunning(prefix); }, ktest::kPatienceMs));
    fs::permissions(server, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(runningAsChild(prefix), std::optional<bool>(false));
    ::close(hold[1]);
    ::waitpid(worker, nullptr, 0);

    std::error_code ec;
    for (const fs::path& p : {prefix, tmpdir, elsewhere})
        fs::remove_all(p, ec);
}
