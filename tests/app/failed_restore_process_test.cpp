// A restore through the real program that fails midway: the message stores go to a file system
// too small for one identity's store. The identities restored before the failure keep their
// settings, no later identity gets any, and the failure says what was restored.
#include <gtest/gtest.h>

#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <vector>

#include "app/CommandLine.h"
#include "tests/support/crafted_zip.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

std::string guidOf(int i) {
    return "{6C0A2F4E-0000-4000-8000-00000000000" + std::to_string(i) + "}";
}

// A small file system of its own at `dir`, seen by this process alone.
bool mountSmallDisk(const fs::path& dir) {
    return (::unshare(CLONE_NEWNS) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) &&
           ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=20m") == 0;
}

TEST(FailedRestoreProcess, ADiskFullMidwayKeepsWhatCameBackAndChangesNoMoreSettings) {
    ktest::FixturePrefix prefix;
    std::string names, dirs, stores;
    std::vector<ktest::CraftedEntry> entries;
    for (int i = 1; i <= 4; ++i) {
        const std::string n = std::to_string(i);
        names += "Item" + n + "=U" + n + "\r\n";
        dirs += "Item" + n + "=" + guidOf(i) + "\r\n";
        stores += "Item" + n + "=C:\\Stores\\" + n + "\r\n";
        entries.push_back({"U" + n + "\\identity.reg", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\identities\\" + guidOf(i) +
                                                           "]\r\n\"Username\"=\"U" + n + "\"\r\n"});
        entries.push_back({guidOf(i) + "\\Inbox.dbx", "mail " + n});
    }
    // The third identity's store does not fit the file system the stores go to.
    entries.push_back({guidOf(3) + "\\Big.dbx", "", 8u << 20});
    entries.push_back({"infobak.ini", "[Backup]\r\nEmailClient=OutlookExpress\r\n[Identities]\r\n" + names +
                                          "[Directory]\r\n" + dirs + "[Items]\r\nItem1=Mail Folders\r\n"});
    entries.push_back({"others.ini", "[Directory]\r\n" + stores});
    entries.push_back({"stationery.ini", "[Directory]\r\n"});
    ktest::writeCraftedZip(prefix.host("C:\\In\\four.qvx"), entries);
    const fs::path small = prefix.host("C:\\Stores");
    fs::create_directories(small);

    ktest::ProgramRun run(ktest::builtProgram(), {"/r", "/f:C:\\In\\four.qvx", "/p:C:\\Out"}, {},
                          [&] { return mountSmallDisk(small); });
    const ktest::ProgramOutcome r = run.wait();
    if (r.status == 126)
        GTEST_SKIP() << "mounts are not allowed here";
    EXPECT_EQ(r.status, cmdline::ExitJobFailed) << r.err;
    EXPECT_NE(r.err.find("Disk is full"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Restored before the failure: the identity U1, the identity U2."), std::string::npos) << r.err;
    const std::string userReg = ktest::readHostFile(prefix.dir() / "user.reg");
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(userReg.find(guidOf(i)) != std::string::npos, i <= 2) << "identity " << i;
}

}  // namespace
