// What a failed run says through the real program: the text names what happened (a folder in
// the backup's place, a folder on a read-only file system, a registry without the user's
// folders), and a backup of a client that is not installed leaves no file under a backup's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <vector>

#include "app/CommandLine.h"
#include "platform/prefix.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"
#include "tests/support/oe_fixture.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

struct TextCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(ktest::FixturePrefix&)> arrange;
    std::string said;                    // in standard error
    std::function<bool()> inChild = {};  // in the program's process before it starts
    bool backupFolderEmpty = false;      // C:\Bak holds no backup afterwards
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class OutcomeTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(OutcomeTexts, SayWhatHappened) {
    const TextCase& c = GetParam();
    ktest::FixturePrefix prefix;
    c.arrange(prefix);
    ktest::ProgramRun run(ktest::builtProgram(), c.args, {}, c.inChild);
    const ktest::ProgramOutcome r = run.wait();
    if (r.status == 126)
        GTEST_SKIP() << "mounts are not allowed here";
    EXPECT_EQ(r.status, cmdline::ExitJobFailed) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    if (c.backupFolderEmpty) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(prefix.host("C:\\Bak"), ec))
            ADD_FAILURE() << "left behind: " << e.path().filename().string();
    }
}

std::string appData() {
    return "C:\\users\\" + plat::prefixUserName() + "\\AppData\\Roaming";
}

void withOutlookExpress(ktest::FixturePrefix& p) {
    ktest::buildOutlookExpress(p, ktest::defaultOeInstall(appData()));
}

// The host folder the read-only case mounts over, set by its arrange step.
fs::path g_readOnly;

INSTANTIATE_TEST_SUITE_P(
    Runs, OutcomeTexts,
    ::testing::Values(TextCase{"FolderInTheBackupsPlace",
                               {"/b", "/c:favorites", "/p:C:\\Bak"},
                               [](ktest::FixturePrefix& p) {
                                   p.writeFile("C:\\users\\" + plat::prefixUserName() + "\\Favorites\\a.url",
                                               "[InternetShortcut]\r\n");
                                   // A date format of fixed text (each letter becomes "-"): the name does not depend on the day.
                                   p.addUserReg(ktest::hiveSection("Control Panel\\International",
                                                                   {ktest::hiveString("sShortDate", "'fixed'")}));
                                   p.makeDir("C:\\Bak\\FavoritesBackup -----.qvx");
                               },
                               "a folder of that name is in its place"},
                      TextCase{"ReadOnlyFileSystem",
                               {"/b", "/c:favorites", "/p:C:\\RO\\Bak"},
                               [](ktest::FixturePrefix& p) {
                                   p.writeFile("C:\\users\\" + plat::prefixUserName() + "\\Favorites\\a.url",
                                               "[InternetShortcut]\r\n");
                                   p.makeDir("C:\\RO");
                                   g_readOnly = p.host("C:\\RO");
                               },
                               "cannot be made: Read-only file system",
                               [] {
                                   return (::unshare(CLONE_NEWNS) == 0 ||
                                           ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) &&
                                          ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                                          ::mount("tmpfs", g_readOnly.c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0;
                               }},
                      TextCase{"EmptyUserRegistry",
                               {"/b", "/c:oexpress", "/p:C:\\Bak"},
                               [](ktest::FixturePrefix& p) {
                                   withOutlookExpress(p);
                                   ktest::writeHostFile(p.dir() / "user.reg", "");
                               },
                               "The registry names no application-data folder (Shell Folders, AppData) for the user"},
                      TextCase{"ClientsThatAreNotInstalled",
                               {"/b", "/c:msoutlook,incredimail,thebat", "/p:C:\\Bak"},
                               [](ktest::FixturePrefix& p) { p.makeDir("C:\\Bak"); },
                               "No backup was written.",
                               {},
                               true}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

}  // namespace
