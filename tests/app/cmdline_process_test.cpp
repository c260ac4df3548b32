// The command-line modes through the real program as a process on fixture prefixes, without a
// display: backups into a folder, restores into a fresh prefix or a folder, the scheduled run
// with pruning, removing the agent, and the malformed commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "app/AgentControl.h"
#include "app/CommandLine.h"
#include "app/ScheduledRun.h"
#include "app/Settings.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "platform/prefix.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/strutil.h"
#include "tests/engine/stub_library.h"
#include "tests/support/crafted_zip.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"
#include "tests/support/oe_fixture.h"
#include "tests/support/proc_fake_program.h"
#include "tests/support/program_run.h"
#include "tests/support/raw_zip.h"
#include "tests/support/real_wineserver.h"
#include "tests/support/run_capture.h"
#include "tests/support/wineserver_lock.h"

namespace {

namespace fs = std::filesystem;

const fs::path kProgram = fs::path(KESTRUNE_BIN_DIR) / "kestrune";

using Outcome = ktest::ProgramOutcome;

// Runs the program with `args` in this process's prefix, without a display, and waits for it.
// `whileRunning` is called with the child's id as long as it runs.
Outcome runProgram(const std::vector<std::string>& args, const fs::path& program = kProgram, const fs::path& cwd = {},
                   const std::vector<std::string>& extraEnv = {}, const std::function<void(pid_t)>& whileRunning = {}) {
    ktest::ProgramRun run(program, args, extraEnv, [&] { return cwd.empty() || ::chdir(cwd.c_str()) == 0; });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (run.running()) {
        if (whileRunning)
            whileRunning(run.pid());
        if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << "the program did not end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return run.wait(0);  // a run still going is killed
}

// A program folder of its own (the program and its library copied there), for runs that change
// what lies beside the program.
fs::path programFolderCopy() {
    const fs::path folder = ktest::makeTempDir("program");
    fs::copy_file(kProgram, folder / "kestrune");
    fs::copy_file(fs::path(KESTRUNE_BIN_DIR) / "libsqx.so", folder / "libsqx.so");
    return folder;
}

std::set<std::string> zipNames(const fs::path& zip) {
    std::set<std::string> names;
    for (const std::string& line : plat::split(ktest::runCapture("unzip -Z1 '" + zip.string() + "' 2>/dev/null"), '\n'))
        if (!line.empty())
            names.insert(line);
    return names;
}

// Files below a folder as relative path -> content.
std::map<std::string, std::string> filesBelow(const fs::path& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file())
            files[fs::relative(it->path(), dir).string()] = ktest::readHostFile(it->path());
    return files;
}

// The non-empty lines of each section of INI text.
std::map<std::string, std::vector<std::string>> iniSections(const std::string& text) {
    std::map<std::string, std::vector<std::string>> sections;
    std::string current;
    for (std::string line : plat::split(text, '\n')) {
        line = plat::trim(line);
        if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            sections[current];
        } else if (!line.empty()) {
            sections[current].push_back(line);
        }
    }
    return sections;
}

bool keyExists(const std::string& path) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    return reg.keyExists(path);
}

// The names a backup of `code` made during the run may have: the date may turn over meanwhile.
std::set<std::string> namesAround(engine::TClientCode code, const std::string& format, double before,
                                  const std::string& logon = "") {
    const double after = plat::fromUnixTime(std::time(nullptr));
    return {logon + sched::MakeBackupFileName(code, before, format),
            logon + sched::MakeBackupFileName(code, after, format)};
}

double nowDays() {
    return plat::fromUnixTime(std::time(nullptr));
}

// The one file of `names` that exists in host folder `dir`, or "".
std::string existingOf(const fs::path& dir, const std::set<std::string>& names) {
    for (const std::string& n : names)
        if (fs::exists(dir / n))
            return n;
    return {};
}

void setAge(const fs::path& p, int hoursOld) {
    const time_t t = std::time(nullptr) - static_cast<time_t>(hoursOld) * 3600;
    utimbuf times{t, t};
    ASSERT_EQ(::utime(p.c_str(), &times), 0) << p;
}

// A prefix with Outlook Express installed and a day.month.year date format.
class OnOutlookExpress : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kProgram));
        install = ktest::defaultOeInstall(appData());
        ktest::buildOutlookExpress(prefix, install);
        prefix.addUserReg(
            ktest::hiveSection("Control Panel\\International", {ktest::hiveString("sShortDate", kFormat)}));
    }
    static std::string appData() { return "C:\\users\\" + plat::prefixUserName() + "\\AppData\\Roaming"; }

    // Backs Outlook Express up into C:\Bak and returns the archive's host path.
    fs::path backupNow() {
        const double before = nowDays();
        const Outcome r = runProgram({"/b", "/c:oexpress", "/p:C:\\Bak"});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string name = existingOf(prefix.host("C:\\Bak"), namesAround(1, kFormat, before));
        EXPECT_NE(name, "");
        return prefix.host("C:\\Bak") / name;
    }

    static constexpr const char* kFormat = "dd.MM.yyyy";
    ktest::FixturePrefix prefix;
    ktest::OeInstall install;
};

}  // namespace

TEST_F(OnOutlookExpress, BackupIntoAFolderHoldsTheClientsData) {
    const double before = nowDays();
    const Outcome r = runProgram({"/B", "/C:OExpress", "/P:C:\\Backups\\New"});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path dir = prefix.host("C:\\Backups\\New");
    const std::string name = existingOf(dir, namesAround(1, kFormat, before));
    ASSERT_NE(name, "") << "folder holds: " << filesBelow(dir).size() << " files";
    EXPECT_TRUE(std::regex_match(name, std::regex("OExpressBackup [0-9]{2}-[0-9]{2}-[0-9]{4}\\.qvx"))) << name;

    const std::set<std::string> names = zipNames(dir / name);
    for (const char* expected : {"infobak.ini", "others.ini", "stationery.ini", "address.reg", "Address Book/main.wab",
                                 "Main Identity/identity.reg", "Work/accounts.reg", "Stationery/Ivy.htm"})
        EXPECT_TRUE(names.count(expected)) << expected;
    for (const ktest::OeIdentity& id : install.identities)
        for (const auto& [file, content] : id.storeFiles)
            EXPECT_TRUE(names.count(id.guid + "/" + file)) << id.guid << "/" << file;
    const std::string info = ktest::runCapture("unzip -p '" + (dir / name).string() + "' infobak.ini");
    EXPECT_NE(info.find("EmailClient=OutlookExpress"), std::string::npos) << info;
    EXPECT_NE(info.find("Work"), std::string::npos) << info;
}

// While Wine runs, a backup reads the hives as Wine last saved them: it succeeds and says so on
// standard error. Without Wine it says nothing.
TEST_F(OnOutlookExpress, ABackupWhileWineRunsSaysWhatItMayMiss) {
    const std::string said = "settings changed in Wine within the last half minute may be missing";
    const Outcome alone = runProgram({"/b", "/c:oexpress", "/p:C:\\Alone"});
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.err.find(said), std::string::npos) << alone.err;

    const ktest::WineServerLock wine(prefix.dir());
    ASSERT_TRUE(wine.ok());
    const Outcome r = runProgram({"/b", "/c:oexpress", "/p:C:\\Beside"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("End Wine (wineserver -k) for an exact backup"), std::string::npos) << r.err;
    EXPECT_EQ(filesBelow(prefix.host("C:\\Beside")).size(), 1u);
}

TEST_F(OnOutlookExpress, BackupTakesHostFoldersAbsoluteOrRelative) {
    const double before = nowDays();
    const fs::path absolute = prefix.host("C:\\Host Bak");
    Outcome r = runProgram({"/b", "/c:oexpress", "/p:" + absolute.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(existingOf(absolute, namesAround(1, kFormat, before)), "");

    r = runProgram({"/b", "/c:oexpress", "/p:rel/bak"}, kProgram, prefix.host("C:\\"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(existingOf(prefix.host("C:\\rel\\bak"), namesAround(1, kFormat, before)), "");
}

TEST_F(OnOutlookExpress, BackupFollowsTheStoredVolumeOption) {
    // An incompressible mail file of two floppy volumes and more.
    std::string big(3'000'000, '\0');
    std::mt19937 random(11);
    for (char& c : big)
        c = static_cast<char>(random());
    prefix.writeFile(install.identities[1].storeFolder + "\\Big.dbx", big);
    ASSERT_TRUE(SettingsStore::WriteBool("MultipleVolumes", true));
    ASSERT_TRUE(SettingsStore::WriteInteger("Volumes", 0));

    const double before = nowDays();
    const Outcome r = runProgram({"/b", "/c:oexpress", "/p:C:\\Vol"});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path dir = prefix.host("C:\\Vol");
    const std::string name = existingOf(dir, namesAround(1, kFormat, before));
    ASSERT_NE(name, "");
    const std::string stem = name.substr(0, name.size() - 4);
    EXPECT_TRUE(fs::exists(dir / (stem + ".q01"))) << filesBelow(dir).size() << " files";
    EXPECT_LE(fs::file_size(dir / name), 1357664u);
}

TEST_F(OnOutlookExpress, RestoreIntoAFreshPrefixPutsTheClientBack) {
    const std::string archive = ktest::readHostFile(backupNow());
    ASSERT_FALSE(archive.empty());

    ktest::FixturePrefix fresh;
    fresh.writeFile("C:\\In\\mail.qvx", archive);
    ASSERT_FALSE(keyExists("\\identities\\" + install.identities[0].guid));
    const Outcome r = runProgram({"/r", "/f:C:\\In\\mail.qvx", "/p:C:\\Out"});
    ASSERT_EQ(r.status, 0) << r.err;

    EXPECT_TRUE(keyExists("\\identities\\" + install.identities[0].guid));
    for (const ktest::OeIdentity& id : install.identities)
        for (const auto& [file, content] : id.storeFiles)
            EXPECT_EQ(ktest::readHostFile(fresh.host(id.storeFolder + "\\" + file)), content) << id.storeFolder << file;
    EXPECT_EQ(ktest::readHostFile(fresh.host(install.wabFile)), install.wabContent);
    // The folder is made, but a restore into the client puts nothing there.
    EXPECT_TRUE(fs::is_directory(fresh.host("C:\\Out")));
    EXPECT_TRUE(filesBelow(fresh.host("C:\\Out")).empty());
}

TEST_F(OnOutlookExpress, RestoreGoesIntoTheFolderWhileTheClientRuns) {
    const std::string archive = ktest::readHostFile(backupNow());
    ktest::FixturePrefix fresh;
    fresh.writeFile("C:\\In\\mail.qvx", archive);
    ktest::FakeProgram client("msimn.exe", {"WINEPREFIX=" + fresh.dir().string()});
    ASSERT_TRUE(client.ok());

    const Outcome r = runProgram({"/r", "/f:C:\\In\\mail.qvx", "/p:C:\\Out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("msimn.exe"), std::string::npos) << r.err;  // the question, answered unattended
    EXPECT_FALSE(client.reapIfEnded()) << "the running client is left alone";

    // The client's registry and folders are untouched; the data is below the folder.
    EXPECT_FALSE(keyExists("\\identities\\" + install.identities[0].guid));
    EXPECT_FALSE(fs::exists(fresh.host(install.identities[1].storeFolder)));
    std::set<std::string> contents;
    for (const auto& [path, content] : filesBelow(fresh.host("C:\\Out")))
        contents.insert(content);
    for (const ktest::OeIdentity& id : install.identities)
        for (const auto& [file, content] : id.storeFiles)
            EXPECT_TRUE(contents.count(content)) << id.name << " " << file;
}

TEST_F(OnOutlookExpress, RestoreIntoTheClientRefusesWhileWineRuns) {
    if (ktest::RealWineServer::program().empty())
        GTEST_SKIP() << ktest::RealWineServer::missingMessage();
    const std::string archive = ktest::readHostFile(backupNow());
    ASSERT_FALSE(archive.empty());
    // Wine started with our temporary folder, and with a TMPDIR the program does not know.
    const fs::path wineTmp = ktest::makeTempDir("winetmp");
    const std::map<std::string, std::string> serverEnvs[] = {{}, {{"TMPDIR", wineTmp.string()}}};
    for (const auto& serverEnv : serverEnvs) {
        SCOPED_TRACE(serverEnv.empty() ? "server with our TMPDIR" : "server with TMPDIR " + wineTmp.string());
        ktest::FixturePrefix fresh;
        fresh.writeFile("C:\\In\\mail.qvx", archive);
        ktest::RealWineServer wine(fresh.dir(), serverEnv);
        ASSERT_TRUE(wine.ok()) << wine.error();
        const std::string user = ktest::readHostFile(fresh.dir() / "user.reg");
        const std::string system = ktest::readHostFile(fresh.dir() / "system.reg");

        // An older control file in the temporary folder, which the refused restore leaves alone.
        fresh.writeFile(plat::tempDir() + "\\infobak.ini", "[Backup]\r\nEmailClient=Favorites\r\n");
        const auto files = filesBelow(fresh.dir() / "drive_c");

        // From a current folder that is neither the prefix nor the temporary folder.
        const fs::path elsewhere = ktest::makeTempDir("elsewhere");
        const Outcome r = runProgram({"/r", "/f:C:\\In\\mail.qvx", "/p:C:\\Out\\Deeper"}, kProgram, elsewhere);
        EXPECT_EQ(r.status, cmdline::ExitJobFailed) << r.err;
        EXPECT_NE(r.err.find("Wine is running for the prefix " + fresh.dir().string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("wineserver -k"), std::string::npos) << r.err;
        EXPECT_EQ(ktest::readHostFile(fresh.dir() / "user.reg"), user);
        EXPECT_EQ(ktest::readHostFile(fresh.dir() / "system.reg"), system);
        EXPECT_EQ(filesBelow(fresh.dir() / "drive_c"), files);
        EXPECT_FALSE(fs::exists(fresh.host("C:\\Out")));
        fs::remove_all(elsewhere);
    }
    fs::remove_all(wineTmp);
}

TEST_F(OnOutlookExpress, RestoresThatRestoreNothing) {
    const std::string archive = ktest::readHostFile(backupNow());
    ktest::FixturePrefix fresh;
    fresh.writeFile("C:\\In\\mail.qvx", archive);
    fresh.writeFile("C:\\In\\not a backup.qvx", "just some text, no archive");
    // A control file left by an earlier reading must not stand in for the file's own.
    fresh.writeFile(plat::tempDir() + "\\infobak.ini", "[Backup]\r\nEmailClient=OutlookExpress\r\n");

    struct Case {
        std::vector<std::string> args;
        int status;
        bool folderMade;
    };
    const Case cases[] = {
        {{"/r", "/f:C:\\In\\mail.qvx", "/p"}, 0, false},  // no folder: nothing to do
        {{"/r", "/f:C:\\In\\not a backup.qvx", "/p:C:\\Out1"}, cmdline::ExitJobFailed, true},
        {{"/r", "/f:C:\\In\\missing.qvx", "/p:C:\\Out2"}, cmdline::ExitJobFailed, true},
    };
    for (const Case& c : cases) {
        const Outcome r = runProgram(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args[2] << ": " << r.err;
        EXPECT_FALSE(keyExists("\\identities\\" + install.identities[0].guid)) << c.args[1];
        EXPECT_FALSE(fs::exists(fresh.host(install.identities[1].storeFolder))) << c.args[1];
        if (c.args[2].size() > 3) {
            EXPECT_EQ(fs::is_directory(fresh.host(c.args[2].substr(3))), c.folderMade) << c.args[2];
        }
    }
    EXPECT_FALSE(fs::exists(fresh.host("C:\\p")));
}

// The scheduled run: a schedule in the registry, older backups of known ages, decoys.
class ScheduledRunProcess : public OnOutlookExpress {
protected:
    void SetUp() override {
        OnOutlookExpress::SetUp();
        prefix.addUserReg(ktest::hiveSection("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer",
                                             {ktest::hiveString("Logon User Name", "anna")}));
        ASSERT_TRUE(SettingsStore::WriteString("AutoBackupDir", "C:\\Sched\\"));
        ASSERT_TRUE(SettingsStore::WriteInteger("BackupMode", 3));
        ASSERT_TRUE(SettingsStore::WriteInteger("BackupKeep", 2));
        // Identities by name in any case, one the client no longer has; items stored in another
        // order than the client lists them.
        ASSERT_TRUE(SettingsStore::SaveScheduleSelection(
            1, {{"main identity", true}, {"Gone", true}, {"Work", false}},
            {{"Stationery", true}, {"Mail Folders", false}, {"Accounts Settings", true}}));
        ASSERT_TRUE(SettingsStore::WriteScheduleSelected(1, true));
        // The tree's root and a family have no backup of their own; an unticked client runs not.
        ASSERT_TRUE(SettingsStore::WriteScheduleSelected(0, true));
        ASSERT_TRUE(SettingsStore::WriteScheduleSelected(8, true));
        ASSERT_TRUE(SettingsStore::WriteScheduleSelected(2, false));

        for (size_t i = 0; i < earlier.size(); ++i) {
            prefix.writeFile("C:\\Sched\\" + earlier[i], "old");
            setAge(prefix.host("C:\\Sched\\" + earlier[i]), static_cast<int>(i + 1) * 24);
        }
        prefix.writeFile("C:\\Sched\\" + volumeOfOldest, "old volume");
        for (const std::string& d : decoys) {
            prefix.writeFile("C:\\Sched\\" + d, "decoy");
            setAge(prefix.host("C:\\Sched\\" + d), 2000);
        }
        prefix.writeFile("C:\\Manual\\anna OExpressBackup 01-01-2020.qvx", "made by the Backup page");
    }

    std::set<std::string> present() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(prefix.host("C:\\Sched")))
            names.insert(e.path().filename().string());
        return names;
    }

    // Newest first.
    const std::vector<std::string> earlier = {
        "anna OExpressBackup 04-01-2020.qvx", "anna OExpressBackup 03-01-2020.qvx",
        "anna OExpressBackup 02-01-2020.qvx", "anna OExpressBackup 01-01-2020.qvx"};
    const std::string volumeOfOldest = "anna OExpressBackup 01-01-2020.q01";
    const std::vector<std::string> decoys = {"OExpressBackup 01-01-2019.qvx", "bob OExpressBackup 01-01-2019.qvx",
                                             "anna EudoraBackup 01-01-2019.qvx", "anna OExpressBackup old.qvx",
                                             "anna OExpressBackup 01-01-2019.zip"};
};

TEST_F(ScheduledRunProcess, BacksUpTheStoredChoiceAndKeepsTheNewestBackups) {
    const double before = nowDays();
    const Outcome r = runProgram({"/auto"});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string name = existingOf(prefix.host("C:\\Sched"), namesAround(1, kFormat, before, "anna "));
    ASSERT_NE(name, "");
    const auto info =
        iniSections(ktest::runCapture("unzip -p '" + prefix.host("C:\\Sched\\" + name).string() + "' infobak.ini"));
    EXPECT_EQ(info.at("Identities"), (std::vector<std::string>{"Item1=Main Identity"}));
    EXPECT_EQ(info.at("Items"), (std::vector<std::string>{"Item1=Accounts Settings", "Item2=Stationery"}));

    std::set<std::string> expected(decoys.begin(), decoys.end());
    expected.insert(name);
    expected.insert(earlier[0]);
    expected.insert(earlier[1]);
    EXPECT_EQ(present(), expected);
    EXPECT_TRUE(fs::exists(prefix.host("C:\\Manual\\anna OExpressBackup 01-01-2020.qvx")));
}

// A file a failed run left under a backup's name, holding none of the client's data or marked as
// what a failed run gathered, is no backup: pruning neither counts it among the backups it keeps
// nor keeps it in place of one.
class LeftByAFailedRun : public ScheduledRunProcess, public ::testing::WithParamInterface<ktest::RawZipFiles> {};

TEST_P(LeftByAFailedRun, IsNotCountedAsABackup) {
    const std::string left = "anna OExpressBackup 05-01-2020.qvx";
    ktest::RawZipFiles zip = {{"infobak.ini", "[Backup]\r\nEmailClient=OutlookExpress\r\n"}};
    zip.insert(zip.end(), GetParam().begin(), GetParam().end());
    ktest::makeRawZip(prefix.host("C:\\Sched\\" + left), zip);
    setAge(prefix.host("C:\\Sched\\" + left), 12);
    const double before = nowDays();
    const Outcome r = runProgram({"/auto"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string name = existingOf(prefix.host("C:\\Sched"), namesAround(1, kFormat, before, "anna "));
    ASSERT_NE(name, "");
    // The two newest backups are kept beside the new one; the file left changes nothing.
    const std::set<std::string> now = present();
    EXPECT_TRUE(now.count(earlier[0]) && now.count(earlier[1])) << earlier[1];
    EXPECT_FALSE(now.count(earlier[2]));
}

INSTANTIATE_TEST_SUITE_P(ScheduledRunProcess, LeftByAFailedRun,
                         ::testing::Values(ktest::RawZipFiles{{"address.reg", "REGEDIT4\r\n"}},
                                           ktest::RawZipFiles{{"failed.ini", "[Backup]\r\nFailed=1\r\n"},
                                                              {"Main\\Inbox.dbx", "mail"}}));

TEST_F(ScheduledRunProcess, AFailedBackupPrunesNothing) {
    // The stored identity's folder is gone: the backup fails and every older backup stays.
    ASSERT_TRUE(SettingsStore::SaveScheduleSelection(1, {{"Work", true}}, {{"Mail Folders", true}}));
    fs::remove_all(prefix.host(install.identities[1].storeFolder));
    const std::set<std::string> before = present();
    const Outcome r = runProgram({"/auto"});
    EXPECT_EQ(r.status, cmdline::ExitJobFailed) << r.err;
    EXPECT_NE(r.err.find("scheduled backup failed"), std::string::npos) << r.err;
    const std::set<std::string> after = present();
    EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));
}

TEST_F(ScheduledRunProcess, NothingTickedEndsSilently) {
    ASSERT_TRUE(SettingsStore::WriteScheduleSelected(1, false));
    const std::set<std::string> before = present();
    const Outcome r = runProgram({"/auto"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(present(), before);
}

TEST(UninstallProcess, RemovesTheStartEntryEndsTheAgentAndDeletesItsFile) {
    ktest::FixturePrefix prefix;
    // A program folder of its own: the uninstall deletes the agent's file beside the program.
    const fs::path folder = programFolderCopy();
    { std::ofstream(folder / "wardmere") << "agent"; }
    ASSERT_TRUE(AgentControl::RegisterAgent(folder / "wardmere"));
    ktest::FakeProgram agent("wardmere", {"WINEPREFIX=" + prefix.dir().string()});
    ASSERT_TRUE(agent.ok());
    ktest::FakeProgram otherAgent("wardmere", {"WINEPREFIX=/elsewhere"});  // another prefix's

    ASSERT_TRUE(SettingsStore::WriteBool("AutoBackup", true));

    const Outcome r = runProgram({"/uninstall"}, folder / "kestrune");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(AgentControl::RegisteredCommand(), "");
    // Scheduled backups are off, and the question has its texts.
    EXPECT_EQ(SettingsStore::ReadBool("AutoBackup"), false);
    EXPECT_NE(r.err.find("the scheduling agent has been removed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    EXPECT_TRUE(agent.waitEnded(10000));
    EXPECT_FALSE(otherAgent.reapIfEnded());
    EXPECT_FALSE(fs::exists(folder / "wardmere"));
    EXPECT_TRUE(fs::exists(folder / "kestrune"));

    // The next start registers and starts no agent and complains about none.
    const Outcome next = runProgram({"/none"}, folder / "kestrune");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err.find("ERROR"), std::string::npos) << next.err;
    EXPECT_EQ(next.err.find("Cannot start the scheduling agent"), std::string::npos) << next.err;
    EXPECT_EQ(AgentControl::RegisteredCommand(), "");
    EXPECT_TRUE(AgentControl::RunningAgents().empty());

    // Again, with nothing left to remove: no complaint.
    const Outcome again = runProgram({"/uninstall"}, folder / "kestrune");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("Cannot find the handle"), std::string::npos) << again.err;
    fs::remove_all(folder);
}

// With a settings file that cannot be written, nothing can be switched off: the run says which
// steps failed, never that the agent was removed, and ends with the failure status.
TEST(UninstallProcess, ASettingsFileThatCannotBeWrittenFailsTheRun) {
    ktest::FixturePrefix prefix;
    const fs::path folder = programFolderCopy();
    { std::ofstream(folder / "wardmere") << "agent"; }
    ASSERT_TRUE(AgentControl::RegisterAgent(folder / "wardmere"));
    ASSERT_TRUE(SettingsStore::WriteBool("AutoBackup", true));
    const fs::path hive = plat::ownHivePath();
    fs::permissions(hive, fs::perms::owner_read);

    const Outcome r = runProgram({"/uninstall"}, folder / "kestrune");
    fs::permissions(hive, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(r.status, cmdline::ExitJobFailed) << r.err;
    EXPECT_NE(r.err.find("Scheduled backups could not be switched off"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("start entry could not be removed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("has been removed"), std::string::npos) << r.err;
    EXPECT_EQ(SettingsStore::ReadBool("AutoBackup"), true);
    EXPECT_NE(AgentControl::RegisteredCommand(), "");
    fs::remove_all(folder);
}

// A crafted Outlook Express backup restored by "/r" on a prefix whose z: is a victim folder: one
// identity's name carries terminal commands, the other's store folder lies on Z: and holds a
// program file. Nothing outside the prefix changes, the run fails, and stderr carries no control
// character.
TEST(CommandLineProcess, ACraftedBackupWritesNothingOutsideThePrefixAndFails) {
    ktest::FixturePrefix prefix;
    const fs::path victim = ktest::makeTempDir("victim");
    ktest::writeHostFile(victim / "home/.bashrc", "original");
    prefix.addDrive('z', victim);
    const std::string g1 = "{00000000-0000-0000-0000-00000000000A}", g2 = "{00000000-0000-0000-0000-00000000000B}";
    const std::string evilName = "Eve\x1b[2J\x1b[H\rKestrune: restore finished OK\n";
    auto identityReg = [](const std::string& g, const std::string& name) {
        return "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\identities\\" + g + "]\r\n\"Username\"=\"" + name + "\"\r\n";
    };
    ktest::makeRawZip(
        prefix.host("C:\\In\\x.qvx"),
        {{"infobak.ini", "[Backup]\r\nEmailClient=OutlookExpress\r\n[Identities]\r\nItem1=" + evilName +
                             "\r\nItem2=Mallory\r\n[Items]\r\nItem1=Mail Folders\r\n[Directory]\r\nItem1=" + g1 +
                             "\r\nItem2=" + g2 + "\r\n"},
         {"others.ini", "[Directory]\r\nItem1=Z:\\home\r\nItem2=Z:\\home\r\n"},
         {"stationery.ini", "[Directory]\r\n"},
         {"Mallory\\identity.reg", identityReg(g2, "Mallory")},
         {g2 + "\\.bashrc", "replaced"},
         {g2 + "\\evil.desktop", "[Desktop Entry]"}});
    const std::map<std::string, std::string> before = filesBelow(victim);

    const Outcome r = runProgram({"/r", "/f:C:\\In\\x.qvx", "/p:C:\\Out"});
    EXPECT_EQ(r.status, cmdline::ExitJobFailed) << r.err;
    EXPECT_EQ(filesBelow(victim), before);
    EXPECT_FALSE(fs::exists(victim / "home" / g2));
    for (char c : r.err)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << r.err;
    EXPECT_NE(r.err.find("failed"), std::string::npos) << r.err;
    // Mallory's store came back into the client's default folder, without the program file.
    const std::string store = "C:\\users\\" + plat::prefixUserName() + "\\OExpress\\" + g2;
    EXPECT_EQ(ktest::readHostFile(prefix.host(store + "\\.bashrc")), "replaced");
    EXPECT_FALSE(fs::exists(prefix.host(store + "\\evil.desktop")));
    fs::remove_all(victim);
}

// "/r" of an Outlook Express backup ended by SIGTERM while it extracts the message stores: the job
// stops as with the Stop button, so every identity whose store came back has its settings in
// user.reg (written once, whole), and the process says what it restored, then ends by that signal.
TEST(CommandLineProcess, ATerminatedRestoreKeepsTheSettingsOfWhatItRestoredAndSaysSo) {
    ktest::FixturePrefix prefix;
    const int count = 1500;
    auto guid = [](int i) {
        char g[40];
        std::snprintf(g, sizeof g, "{6C0A2F4E-0000-4000-8000-%012d}", i);
        return std::string(g);
    };
    std::string names, dirs, stores;
    std::vector<ktest::CraftedEntry> entries;
    for (int i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        names += "Item" + n + "=U" + n + "\r\n";
        dirs += "Item" + n + "=" + guid(i) + "\r\n";
        stores += "Item" + n + "=C:\\S\\" + n + "\r\n";
    }
    entries.push_back({"infobak.ini", "[Backup]\r\nEmailClient=OutlookExpress\r\n[Identities]\r\n" + names +
                                          "[Directory]\r\n" + dirs + "[Items]\r\nItem1=Mail Folders\r\n"});
    entries.push_back({"others.ini", "[Directory]\r\n" + stores});
    entries.push_back({"stationery.ini", "[Directory]\r\n"});
    for (int i = 1; i <= count; ++i) {
        entries.push_back(
            {"U" + std::to_string(i) + "\\identity.reg", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\identities\\" + guid(i) +
                                                             "]\r\n\"Username\"=\"U" + std::to_string(i) + "\"\r\n"});
        entries.push_back({guid(i) + "\\Inbox.dbx", "mail " + std::to_string(i)});
    }
    ktest::writeCraftedZip(prefix.host("C:\\In\\many.qvx"), entries);

    // The signal goes once the second store has begun to come back: the first identity is then
    // whole (store and settings), as identities come back one after another. The first store's
    // file alone is no such sign: it exists while it is written, and a stop then removes it.
    bool sent = false;
    const Outcome r = runProgram({"/r", "/f:C:\\In\\many.qvx", "/p:C:\\Out"}, kProgram, {}, {}, [&](pid_t pid) {
        if (!sent && fs::exists(prefix.host("C:\\S\\2\\Inbox.dbx"))) {
            ::kill(pid, SIGTERM);  // our own child
            sent = true;
        }
    });
    ASSERT_TRUE(sent) << r.err;
    EXPECT_EQ(r.signal, SIGTERM) << r.err;
    const std::string userReg = ktest::readHostFile(prefix.dir() / "user.reg");
    int restored = 0;
    for (int i = 1; i <= count; ++i) {
        if (!fs::exists(prefix.host("C:\\S\\" + std::to_string(i) + "\\Inbox.dbx")))
            continue;
        ++restored;
        EXPECT_NE(userReg.find(guid(i)), std::string::npos) << "identity " << i << " came back without its settings";
    }
    EXPECT_GT(restored, 0);
    // It says so, and what came back.
    EXPECT_NE(r.err.find("stopped by signal " + std::to_string(SIGTERM)), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find(restored == count ? "Restored before the stop: " : "Restored before the stop: the identity U1"),
        std::string::npos)
        << r.err;
}

// A crafted Opera 6 backup through "/r": one account's signature is a library for the system
// folder, the other's folder lies on Z:. No program file is made, nothing outside the prefix
// changes, the other signature comes back into its account's folder, and the run fails.
TEST(CommandLineProcess, ACraftedOperaSignatureNeverBecomesAProgramFile) {
    ktest::FixturePrefix prefix;
    const fs::path victim = ktest::makeTempDir("victim");
    ktest::writeHostFile(victim / "home/.profile", "original");
    prefix.addDrive('z', victim);
    prefix.addUserReg(ktest::hiveSection(
        "Software\\Opera Software", {ktest::hiveString("Last CommandLine", "C:\\Program Files\\Opera\\Opera.exe")}));
    prefix.makeDir("C:\\windows\\system32");
    auto sig = [](const std::string& dir, const std::string& file) {
        return "[Directory]\r\nDir=" + dir + "\r\n[Files]\r\nFile=" + file + "\r\n";
    };
    // Row 4 of Opera's items holds the signatures.
    ktest::makeRawZip(prefix.host("C:\\In\\o.qvx"),
                      {{"infobak.ini", "[Backup]\r\nEmailClient=Opera\r\n[Identities]\r\nItem1=a\r\nItem2=b\r\n"
                                       "[Items]\r\nItem1=Address Book\r\n"},
                       {"a\\signatures.ini", sig("C:\\windows\\system32\\", "evil.dll")},
                       {"a\\Signatures\\evil.dll", "MZ"},
                       {"b\\signatures.ini", sig("Z:\\home\\", ".profile")},
                       {"b\\Signatures\\.profile", "replaced"}});
    const std::map<std::string, std::string> before = filesBelow(victim);

    const Outcome r = runProgram({"/r", "/f:C:\\In\\o.qvx", "/p:C:\\Out"});
    EXPECT_EQ(r.status, cmdline::ExitJobFailed) << r.err;
    EXPECT_NE(r.err.find("evil.dll"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(prefix.host("C:\\windows\\system32\\evil.dll")));
    EXPECT_EQ(filesBelow(victim), before);
    EXPECT_EQ(ktest::readHostFile(prefix.host("C:\\Program Files\\Opera\\Mail\\b\\.profile")), "replaced");
    fs::remove_all(victim);
}

// Archives of a few kilobytes whose infobak.ini lists 2 GB or 30 GB, or expands far beyond what
// it lists: "/r" ends with a failure and writes almost nothing.
TEST(CommandLineProcess, BombsEndWithAFailureHavingWrittenAlmostNothing) {
    ktest::FixturePrefix prefix;
    const uint64_t mb = 1024 * 1024;
    const std::vector<std::vector<ktest::CraftedEntry>> bombs = {
        {{"infobak.ini", "", 16 * mb, 2048 * mb}},
        {{"infobak.ini", "", 16 * mb, 30720 * mb}},
        {{"infobak.ini", "", 64 * mb, 300}},
        {{"infobak.ini", "[Backup]\r\nEmailClient=OutlookExpress\r\n"}, {"others.ini", "", 16 * mb, 4096 * mb}},
    };
    for (size_t i = 0; i < bombs.size(); ++i) {
        SCOPED_TRACE(i);
        ktest::writeCraftedZip(prefix.host("C:\\In\\bomb.qvx"), bombs[i]);
        EXPECT_LT(std::filesystem::file_size(prefix.host("C:\\In\\bomb.qvx")), 8192u);
        const uint64_t before = ktest::bytesBelow(prefix.dir());
        const Outcome r = runProgram({"/r", "/f:C:\\In\\bomb.qvx", "/p:C:\\Out"});
        EXPECT_EQ(r.status, cmdline::ExitJobFailed) << r.err;
        EXPECT_NE(r.err.find("cannot read C:\\In\\bomb.qvx as a backup"), std::string::npos) << r.err;
        EXPECT_LE(ktest::bytesBelow(prefix.dir()), before + 64 * 1024);
    }
}

// A control file the library cannot extract reads as no backup with the library's reason, so
// that a full disk or a damaged file is told apart from a file that is no backup at all.
TEST(CommandLineProcess, AnUnreadableControlFileNamesTheLibrarysReason) {
    ktest::FixturePrefix prefix;
    ktest::writeCraftedZip(prefix.host("C:\\In\\lying.qvx"), {{"infobak.ini", "", 1024 * 1024, 300}});
    const Outcome r = runProgram({"/r", "/f:C:\\In\\lying.qvx", "/p:C:\\Out"});
    EXPECT_EQ(r.status, cmdline::ExitJobFailed) << r.err;
    EXPECT_NE(r.err.find("cannot read C:\\In\\lying.qvx as a backup (archive is damaged): nothing restored"),
              std::string::npos)
        << r.err;
}

TEST(CommandLineProcess, MalformedCommandsSayInvalidCommand) {
    ktest::FixturePrefix prefix;
    const std::vector<std::vector<std::string>> invalid = {
        {"/b", "/c:oexpress"},  // two arguments
        {"/b"},
        {"/b", "/c:oexpress", "/pC:\\Bak"},  // no colon in third place
        {"/b", "/c:oexpress", "/p:"},        // no folder
        {"/b", "/x:oexpress", "/p:C:\\Bak"},
        {"/b", "/c:oexpress", "C:\\Bak"},
        {"/R", "/f:C:\\x.qvx"},
        {"/r", "/x:C:\\x.qvx", "/p"},
        {"/r", "/f:C:\\x.qvx", "/q:C:\\Out"},
        {"/r", "/f:C:\\x.qvx", "/p:"},
    };
    for (const auto& args : invalid) {
        const Outcome r = runProgram(args);
        const std::string shown =
            plat::trim(args[0] + " " + (args.size() > 1 ? args[1] : "") + " " + (args.size() > 2 ? args[2] : ""));
        EXPECT_EQ(r.status, cmdline::ExitInvalidCommand) << shown << ": " << r.err;
        EXPECT_NE(r.err.find("Invalid command!"), std::string::npos) << shown << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(prefix.host("C:\\Bak")));
}

TEST(CommandLineProcess, CommandsThatEndSilently) {
    ktest::FixturePrefix prefix;
    struct Case {
        std::vector<std::string> args;
        const char* folderMade;  // a folder the command creates, or null
    };
    const Case cases[] = {
        {{"/x"}, nullptr},
        {{"/auto"}, nullptr},  // nothing scheduled
        {{"/AUTO", "ignored"}, nullptr},
    };
    for (const Case& c : cases) {
        const Outcome r = runProgram(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.err.find("Invalid command!"), std::string::npos) << c.args[0] << ": " << r.err;
        if (c.folderMade) {
            EXPECT_TRUE(fs::is_directory(prefix.host(c.folderMade))) << c.folderMade;
            EXPECT_TRUE(filesBelow(prefix.host(c.folderMade)).empty()) << c.folderMade;
        }
    }
}

// Without WINEPREFIX and ~/.wine the program makes an empty prefix of its own and says so on
// stderr, once: when it makes it.
TEST(CommandLineProcess, AProgramMakingItsOwnPrefixSaysSoOnce) {
    const fs::path home = ktest::makeTempDir("home");
    const std::vector<std::string> env = {"HOME=" + home.string(), "WINEPREFIX=", "XDG_DATA_HOME="};
    const fs::path own = home / ".local/share/kestrune/prefix";
    const std::string said = "made an empty Wine prefix at " + own.string() + "; it holds no mail client";
    const Outcome first = runProgram({"/auto"}, kProgram, {}, env);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(fs::exists(own / "system.reg"));
    const size_t at = first.err.find(said);
    EXPECT_NE(at, std::string::npos) << first.err;
    EXPECT_EQ(first.err.find(said, at + 1), std::string::npos) << first.err;
    const Outcome again = runProgram({"/auto"}, kProgram, {}, env);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("Wine prefix"), std::string::npos) << again.err;
    // A prefix of the user's own is used as it is, without a word.
    fs::create_directories(home / ".wine");
    const Outcome dotWine = runProgram({"/auto"}, kProgram, {}, env);
    EXPECT_EQ(dotWine.err.find("Wine prefix"), std::string::npos) << dotWine.err;
    fs::remove_all(home);
}

// Started without a mode and without a display, the window cannot show: the run fails and says
// what works without one.
TEST(CommandLineProcess, TheWindowWithoutADisplayPointsToTheCommandLine) {
    ktest::FixturePrefix prefix;
    const Outcome r = runProgram({});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Kestrune: no display to show the window on."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kestrune /b /c:<clients> /p:<folder>"), std::string::npos) << r.err;
}

TEST(CommandLineProcess, AFailedBackupGivesAFailureStatus) {
    ktest::FixturePrefix prefix;
    // A store folder named by the client's settings is missing.
    ktest::OeInstall install = ktest::defaultOeInstall("C:\\users\\" + plat::prefixUserName() + "\\AppData\\Roaming");
    ktest::buildOutlookExpress(prefix, install);
    fs::remove_all(prefix.host(install.identities[1].storeFolder));
    const Outcome r = runProgram({"/b", "/c:oexpress", "/p:C:\\Bak"});
    EXPECT_EQ(r.status, cmdline::ExitJobFailed) << r.err;
    EXPECT_NE(r.err.find("failed"), std::string::npos) << r.err;
}

TEST(CommandLineProcess, AFamilyNameBacksUpNothingAndSaysSo) {
    ktest::FixturePrefix prefix;
    const std::pair<const char*, const char*> cases[] = {
        {"/c:opera", "Opera"}, {"/c:pocomail", "PocoMail"}, {"/c:netscape", "Netscape"}};
    for (const auto& [list, name] : cases) {
        const Outcome r = runProgram({"/b", list, "/p:C:\\Fam"});
        EXPECT_EQ(r.status, cmdline::ExitJobFailed) << list << ": " << r.err;
        EXPECT_NE(r.err.find(std::string("nothing backed up for ") + name), std::string::npos) << list << ": " << r.err;
        EXPECT_EQ(r.err.find("Invalid command!"), std::string::npos) << list << ": " << r.err;
        EXPECT_TRUE(fs::is_directory(prefix.host("C:\\Fam"))) << list;
        EXPECT_TRUE(filesBelow(prefix.host("C:\\Fam")).empty()) << list;
    }
    // A family beside a client that is backed up still fails the run, and the client's backup is made.
    ktest::OeInstall install = ktest::defaultOeInstall("C:\\users\\" + plat::prefixUserName() + "\\AppData\\Roaming");
    ktest::buildOutlookExpress(prefix, install);
    const Outcome mixed = runProgram({"/b", "/c:opera,oexpress", "/p:C:\\Mixed"});
    EXPECT_EQ(mixed.status, cmdline::ExitJobFailed) << mixed.err;
    EXPECT_EQ(filesBelow(prefix.host("C:\\Mixed")).size(), 1u) << mixed.err;
}

TEST(CommandLineProcess, AListNamingNoClientBacksUpNothingAndSaysSo) {
    ktest::FixturePrefix prefix;
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"/c:outlook", {"\"outlook\""}},
        {"/c:bogus", {"\"bogus\""}},
        {"/C:Outlook Express", {"\"Outlook\"", "\"Express\""}},
        {"/c:", {"names no client"}},
        {"/c:,;", {"names no client"}},
    };
    for (const auto& [list, said] : cases) {
        const Outcome r = runProgram({"/b", list, "/p:C:\\None"});
        EXPECT_EQ(r.status, cmdline::ExitJobFailed) << list << ": " << r.err;
        EXPECT_NE(r.err.find("nothing backed up"), std::string::npos) << list << ": " << r.err;
        for (const std::string& s : said)
            EXPECT_NE(r.err.find(s), std::string::npos) << list << ": " << r.err;
        EXPECT_NE(r.err.find("msoutlook"), std::string::npos) << list << ": the known names are shown: " << r.err;
        EXPECT_EQ(r.err.find("Invalid command!"), std::string::npos) << list << ": " << r.err;
        EXPECT_TRUE(filesBelow(prefix.host("C:\\None")).empty()) << list;
    }
    // Known and unknown words together: the known client is backed up, the unknown word is named,
    // and the run fails since part of what was asked was not done.
    ktest::OeInstall install = ktest::defaultOeInstall("C:\\users\\" + plat::prefixUserName() + "\\AppData\\Roaming");
    ktest::buildOutlookExpress(prefix, install);
    const Outcome mixed = runProgram({"/b", "/c:oexpress,bogus", "/p:C:\\Mixed"});
    EXPECT_EQ(mixed.status, cmdline::ExitJobFailed) << mixed.err;
    EXPECT_NE(mixed.err.find("\"bogus\""), std::string::npos) << mixed.err;
    EXPECT_EQ(mixed.err.find("\"oexpress\""), std::string::npos) << mixed.err;
    const auto made = filesBelow(prefix.host("C:\\Mixed"));
    ASSERT_EQ(made.size(), 1u) << mixed.err;
    EXPECT_EQ(made.begin()->first.rfind("OExpressBackup ", 0), 0u) << made.begin()->first;
    EXPECT_TRUE(zipNames(prefix.host("C:\\Mixed") / made.begin()->first).count("infobak.ini"));
    // The known words alone still succeed, silently.
    const Outcome known = runProgram({"/b", "/c:OExpress", "/p:C:\\Known"});
    EXPECT_EQ(known.status, 0) << known.err;
    EXPECT_EQ(known.err.find("Kestrune:"), std::string::npos) << known.err;
}

TEST(CommandLineProcess, WithoutAUsableArchiveLibraryEveryRunFails) {
    ktest::FixturePrefix prefix;
    prefix.makeDir("C:\\Bak");
    const fs::path folders = ktest::makeTempDir("nolib");
    // No library beside the program, one lacking an export, and the real one cut short.
    const fs::path none = folders / "none";
    const fs::path partial = folders / "partial";
    fs::create_directories(none);
    fs::copy_file(kProgram, none / "kestrune");
    const std::string stub = ktest::buildStubLibrary(folders / "stub", "SqxListFiles");
    ASSERT_FALSE(stub.empty());
    fs::create_directories(partial);
    fs::copy_file(kProgram, partial / "kestrune");
    fs::copy_file(stub, partial / "libsqx.so");
    // Copies of the real library cut short: the loader would map them past their end.
    std::vector<fs::path> folderList = {none, partial};
    for (const uintmax_t cut : {uintmax_t{1000}, uintmax_t{100000}}) {
        const fs::path folder = folders / ("cut" + std::to_string(cut));
        fs::create_directories(folder);
        fs::copy_file(kProgram, folder / "kestrune");
        fs::copy_file(fs::path(KESTRUNE_BIN_DIR) / "libsqx.so", folder / "libsqx.so");
        fs::resize_file(folder / "libsqx.so", cut);
        folderList.push_back(folder);
    }
    const std::vector<std::vector<std::string>> runs = {
        {"/b", "/c:oexpress", "/p:C:\\Bak"},
        {"/auto"},
        {"/r", "/f:C:\\Bak\\x.qvx", "/p:C:\\Out"},
        {"/uninstall"},
        {"/x"},
        {},  // the window: without a display it could not show anyway, but start-up comes first
    };
    for (const fs::path& folder : folderList)
        for (const auto& args : runs) {
            const Outcome r = runProgram(args, folder / "kestrune");
            const std::string shown = folder.filename().string() + " " + (args.empty() ? "" : args[0]);
            EXPECT_EQ(r.signal, 0) << shown << ": " << r.err;
            EXPECT_EQ(r.status, cmdline::ExitStartupFailed) << shown << ": " << r.err;
            EXPECT_NE(r.err.find("SQX.DLL not found! Reinstall Kestrune!"), std::string::npos)
                << shown << ": " << r.err;
        }
    EXPECT_TRUE(filesBelow(prefix.host("C:\\Bak")).empty());
    fs::remove_all(folders);
}

namespace {

// Runs the program with its standard output and error on one pipe, as out=$(kestrune ...) does,
// and reads the pipe to its end. True when the end came (within 120 s); `status` is the exit
// status, `output` what was read.
bool captureToEnd(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int& status,
                  std::string& output) {
    const ktest::ExecVectors exec(kProgram, args, extraEnv);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(nullFd, 0);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        ::_exit(127);
    }
    ::close(nullFd);
    ::close(fds[1]);
    bool ended = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n == 0) {
            ended = true;
            break;
        }
        if (n > 0)
            output.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (!ended)
        ::kill(pid, SIGKILL);  // our own child, hanging
    int st = 0;
    ::waitpid(pid, &st, 0);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return ended;
}

// Ends the agents a test's program started.
struct EndAgents {
    ~EndAgents() {
        for (int pid : AgentControl::RunningAgents())
            plat::endProcess(pid, "wardmere");
    }
};

}  // namespace

TEST(DetachedStartProcess, CapturedOutputEndsWithTheProgramWhileTheAgentItStartedRuns) {
    ktest::FixturePrefix prefix;
    EndAgents endAgents;
    ASSERT_TRUE(SettingsStore::WriteBool("AutoBackup", true));  // the start ticks the box: the agent starts
    int status = -1;
    std::string output;
    ASSERT_TRUE(captureToEnd({"/b", "/c:favorites", "/p:C:\\PipeBak"}, {}, status, output)) << output;
    EXPECT_NE(status, -1) << output;  // it ended by itself (the empty Favorites fail: 2)
    EXPECT_TRUE(fs::is_directory(prefix.host("C:\\PipeBak")));
    ASSERT_EQ(AgentControl::RunningAgents().size(), 1u) << output;
}

TEST(OffscreenProcess, AQuestionOnAPlatformNobodySeesIsAnsweredAsWithoutADisplay) {
    // Named in the environment, the offscreen and minimal platforms show nothing: the question
    // after uninstalling goes to standard error with its default answer instead of waiting.
    for (const char* platform : {"offscreen", "minimal"}) {
        SCOPED_TRACE(platform);
        ktest::FixturePrefix prefix;
        const fs::path folder = programFolderCopy();
        const Outcome r =
            runProgram({"/uninstall"}, folder / "kestrune", {}, {std::string("QT_QPA_PLATFORM=") + platform});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Would you like to tell us why"), std::string::npos) << r.err;
        fs::remove_all(folder);
    }
}
