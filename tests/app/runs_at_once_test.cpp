// Two runs of the real program at once on one prefix: each gives the result it gives alone, or
// the second fails having changed nothing (a restore beside one that holds Wine's registry). The
// first run is held inside the archive library at a chosen step (a backup before it builds its
// archive, a restore while it reads its backup's settings) while the second runs from start to
// end; then the first goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/gated_library.h"
#include "tests/support/host_state.h"
#include "tests/support/oe_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/run_capture.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;

// Builds the roaming application-data path of the prefix's user from plat::prefixUserName().
// RunsPrefix hands it to ktest::defaultOeInstall, so the installation's folders lie under that
// user.
std::string appData() {
    return "C:\\users\\" + plat::prefixUserName() + "\\AppData\\Roaming";
}

// A function-local static, so the copy is made once per test process. The solo runs and the held
// run of every case all use this same program beside the gated library. Only gate.env() decides
// whether a run is held.
const fs::path& gatedProgram() {
    static const fs::path program = ktest::programWithGatedLibrary(ktest::makeTempDir("gated"), ktest::builtProgram());
    return program;
}

// The one backup file in a host folder ("" when there is not exactly one).
fs::path onlyBackupIn(const fs::path& dir) {
    fs::path found;
    int count = 0;
    std::error_code ec;
    // A missing or unreadable folder sets ec instead of throwing. The loop then runs zero times
    // and the result is an empty path.
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".qvx") {
            found = e.path();
            ++count;
        }
    // Two or more backups also give an empty path, so a caller gets no backup rather than an
    // arbitrary one of them.
    return count == 1 ? found : fs::path();
}

// Every entry of a backup with its content.
std::map<std::string, std::string> backupEntries(const fs::path& archive) {
    // An empty path, from onlyBackupIn finding none or several backups, gives an empty map without
    // running unzip.
    if (archive.empty())
        return {};
    const fs::path dir = ktest::makeTempDir("entries");
    // unzip's output is merged into the captured text but not checked. An archive it cannot read
    // shows up only as missing entries in the compared map.
    ktest::runCapture("unzip -qq -o '" + archive.string() + "' -d '" + dir.string() + "' 2>&1");
    auto files = ktest::filesBelow(dir);
    // The contents are already copied into the map, so the extraction folder is removed before
    // returning. No extracted file is left over for the next comparison.
    fs::remove_all(dir);
    return files;
}

// An Outlook Express installation, a schedule of it and the backups a test restores.
class RunsPrefix {
public:
    // Each RunsPrefix starts a fresh prefix: Outlook Express built for the user, a short-date
    // format and logon name in the user hive, and a stored schedule with its folder, mode, keep
    // count and identity and item choices. All of this is the same for every case.
    explicit RunsPrefix(const std::map<std::string, std::string>& backups)
        : install(ktest::defaultOeInstall(appData())) {
        ktest::buildOutlookExpress(prefix, install);
        prefix.addUserReg(
            ktest::hiveSection("Control Panel\\International", {ktest::hiveString("sShortDate", "dd.MM.yyyy")}));
        prefix.addUserReg(ktest::hiveSection("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer",
                                             {ktest::hiveString("Logon User Name", "anna")}));
        EXPECT_TRUE(SettingsStore::WriteString("AutoBackupDir", "C:\\Sched\\"));
        EXPECT_TRUE(SettingsStore::WriteInteger("BackupMode", 3));
        EXPECT_TRUE(SettingsStore::WriteInteger("BackupKeep", 1));
        EXPECT_TRUE(SettingsStore::SaveScheduleSelection(1, {{"Work", true}, {"Main Identity", false}},
                                                         {{"Accounts Settings", true}, {"Mail Folders", true}}));
        EXPECT_TRUE(SettingsStore::WriteScheduleSelected(1, true));
        // An older backup already lies in the scheduled folder. The scheduled case's compared
        // folder therefore holds it as well as whatever the run leaves.
        prefix.writeFile("C:\\Sched\\anna OExpressBackup 01-01-2020.qvx", "an older backup");
        // Restore cases read their backups from C:\In. backups() builds its own RunsPrefix with an
        // empty map, so nothing is copied there.
        for (const auto& [name, bytes] : backups)
            prefix.writeFile("C:\\In\\" + name, bytes);
    }

    // What a run left that the test compares: the backups it made, or the settings and files of
    // the client it restored.
    std::map<std::string, std::string> backupsIn(const std::string& folder) const {
        std::map<std::string, std::string> out;
        std::error_code ec;
        // A folder that does not exist sets ec, and the result is an empty map rather than an
        // exception. Each file adds a key with its bare name and keys "name: entry" with each
        // entry's content. Two results are equal only if the same files hold the same entries.
        for (const auto& e : fs::directory_iterator(prefix.host(folder), ec)) {
            const std::string file = e.path().filename().string();
            out[file] = "";
            for (const auto& [name, content] : backupEntries(e.path()))
                out[file + ": " + name] = content;
        }
        return out;
    }
    std::map<std::string, std::string> client() const {
        // The HKCU\identities registry dump, plus every file under each identity's store folder.
        // Files are keyed as store folder, backslash, relative name, so files of different
        // identities cannot collide.
        std::map<std::string, std::string> out = ktest::regDump(plat::RegRoot::CurrentUser, "\\identities");
        for (const ktest::OeIdentity& id : install.identities)
            for (const auto& [name, content] : ktest::filesBelow(prefix.host(id.storeFolder)))
                out[id.storeFolder + "\\" + name] = content;
        return out;
    }

    ktest::FixturePrefix prefix;
    ktest::OeInstall install;
};

// The backups the restores read: "x.qvx" of the installation as built, "y.qvx" after the user
// changed settings of both identities, "fav.qvx" of Internet Explorer's favourites.
const std::map<std::string, std::string>& backups() {
    // The lambda runs once, on a throwaway RunsPrefix, using the ungated program. Every test's
    // prefixes then receive copies of the same three archives.
    static const std::map<std::string, std::string> made = [] {
        std::map<std::string, std::string> out;
        RunsPrefix p({});
        // EXPECT_EQ only records a failed run and does not stop the lambda. The archive stored is
        // whatever single .qvx the folder holds.
        const auto take = [&](const std::string& folder, const std::string& name) {
            const ktest::ProgramOutcome r =
                ktest::runToEnd(ktest::builtProgram(), {"/b", "/c:oexpress", "/p:" + folder});
            EXPECT_EQ(r.status, 0) << r.err;
            out[name] = ktest::readHostFile(onlyBackupIn(p.prefix.host(folder)));
        };
        take("C:\\X", "x.qvx");
        // Each identity gets a new Last Folder value and a renamed rule before the second backup.
        // Restoring y.qvx therefore leaves a different registry than restoring x.qvx, for both
        // identities.
        for (const ktest::OeIdentity& id : p.install.identities) {
            const std::string o5 = "identities\\" + id.guid + "\\Software\\Microsoft\\Outlook Express\\5.0";
            p.prefix.addUserReg(ktest::hiveSection(o5 + "\\Mail", {ktest::hiveString("Last Folder", "Sent Items")}) +
                                ktest::hiveSection(o5 + "\\Rules\\Mail\\000", {ktest::hiveString("Name", "changed")}));
        }
        take("C:\\Y", "y.qvx");
        // The shortcut gives the favourites backup at least one file to hold.
        p.prefix.writeFile(p.install.userProfile + "\\Favorites\\News\\paper.url", "[InternetShortcut]\r\nURL=x\r\n");
        const ktest::ProgramOutcome r = ktest::runToEnd(ktest::builtProgram(), {"/b", "/c:favorites", "/p:C:\\F"});
        EXPECT_EQ(r.status, 0) << r.err;
        out["fav.qvx"] = ktest::readHostFile(onlyBackupIn(p.prefix.host("C:\\F")));
        return out;
    }();
    return made;
}

struct RunsCase {
    const char* name;
    std::vector<std::string> first;  // the run that is held
    // Both are passed to ktest::LibraryGate. Its env() goes to the held run only, never to the
    // solo runs or to the second run.
    std::string gateOp, gateName;
    // Each result function reads from a RunsPrefix what that run leaves. Its value after the solo
    // run is the reference for the concurrent run.
    std::function<std::map<std::string, std::string>(const RunsPrefix&)> firstResult;
    std::vector<std::string> second;  // the run beside it
    std::function<std::map<std::string, std::string>(const RunsPrefix&)> secondResult;
    // The first holds Wine's registry of the prefix: the second waits for it once, says so and
    // fails before it has changed anything.
    bool secondRefused = false;
};

// gtest calls PrintTo to print a case, so failure messages show the case's name instead of its raw
// bytes.
void PrintTo(const RunsCase& c, std::ostream* os) {
    *os << c.name;
}

class RunsAtOnce : public ::testing::TestWithParam<RunsCase> {};

TEST_P(RunsAtOnce, EachRunGivesWhatItGivesAlone) {
    const RunsCase& c = GetParam();
    ASSERT_FALSE(gatedProgram().empty());
    // Calling backups() here builds the archives before anything is timed. An empty favourites
    // archive means the setup runs failed.
    ASSERT_FALSE(backups().at("fav.qvx").empty());

    ktest::ProgramOutcome firstAlone, secondAlone;
    std::map<std::string, std::string> firstAloneResult, secondAloneResult;
    {
        // Each solo run gets its own fresh prefix inside a block. That prefix is out of scope
        // before the next one is built.
        RunsPrefix p(backups());
        // No gate environment is passed, unlike the held run below.
        firstAlone = ktest::runToEnd(gatedProgram(), c.first);
        firstAloneResult = c.firstResult(p);
    }
    {
        RunsPrefix p(backups());
        secondAlone = ktest::runToEnd(gatedProgram(), c.second);
        secondAloneResult = c.secondResult(p);
    }
    EXPECT_EQ(firstAlone.status, 0) << firstAlone.err;
    EXPECT_EQ(secondAlone.status, 0) << secondAlone.err;

    // A third fresh prefix, built like the solo ones, so results compare key for key.
    RunsPrefix p(backups());
    const ktest::LibraryGate gate(c.gateOp, c.gateName);
    ktest::ProgramRun first(gatedProgram(), c.first, gate.env());
    // Waits up to 60 s until the gate is reached or the first run has ended. If it ended without
    // reaching the gate, the next assertion fails and prints that run's error output.
    ASSERT_TRUE(ktest::waitUntil([&] { return gate.reached() || !first.running(); }, 60000));
    ASSERT_TRUE(gate.reached()) << first.wait().err;
    // Taken while the first run is held. The refused case can then show that the second run
    // changed nothing.
    const auto beforeSecond = c.secondResult(p);
    // KESTRUNE_HIVE_LOCK_WAIT_MS is set for the second run only. In the refused case its error
    // output must contain "waiting up to".
    const ktest::ProgramOutcome second = ktest::runToEnd(gatedProgram(), c.second, {"KESTRUNE_HIVE_LOCK_WAIT_MS=300"});
    if (c.secondRefused) {
        EXPECT_NE(second.status, 0) << second.err;
        EXPECT_NE(second.err.find("waiting up to"), std::string::npos) << second.err;
        EXPECT_NE(second.err.find("Nothing was restored"), std::string::npos) << second.err;
        // Compared with the snapshot, not with the solo result: a refused restore must leave the
        // client as the held run had it.
        EXPECT_EQ(c.secondResult(p), beforeSecond);
    } else {
        EXPECT_EQ(second.status, secondAlone.status) << second.err;
        EXPECT_EQ(c.secondResult(p), secondAloneResult);
    }
    // The gate is released only after the second run has ended, so the second run falls wholly
    // inside the held step.
    gate.release();
    const ktest::ProgramOutcome firstBeside = first.wait();
    EXPECT_EQ(firstBeside.status, firstAlone.status) << firstBeside.err;
    // The first run's result, read after the second run, must still match its solo result.
    EXPECT_EQ(c.firstResult(p), firstAloneResult);
}

// A factory that captures the folder by value, so each case's reader lists its own folder.
const auto backupFolder = [](const std::string& folder) {
    return [folder](const RunsPrefix& p) { return p.backupsIn(folder); };
};
const auto restoredClient = [](const RunsPrefix& p) { return p.client(); };
const auto restoredFavorites = [](const RunsPrefix& p) {
    return ktest::filesBelow(p.prefix.host(p.install.userProfile + "\\Favorites"));
};

// Only RestoreBesideRestore sets secondRefused; the other cases keep the default false. Each
// case's name is also the test name's suffix.
INSTANTIATE_TEST_SUITE_P(OnePrefix, RunsAtOnce,
                         ::testing::Values(RunsCase{"BackupBesideRestore",
                                                    {"/b", "/c:oexpress", "/p:C:\\Bak"},
                                                    "add",
                                                    "infobak.ini",
                                                    backupFolder("C:\\Bak"),
                                                    {"/r", "/f:C:\\In\\y.qvx", "/p:C:\\Out"},
                                                    restoredClient},
                                           RunsCase{"RestoreBesideRestore",
                                                    {"/r", "/f:C:\\In\\x.qvx", "/p:C:\\Out"},
                                                    "extract",
                                                    "Work\\identity.reg",
                                                    restoredClient,
                                                    {"/r", "/f:C:\\In\\y.qvx", "/p:C:\\Out"},
                                                    restoredClient,
                                                    true},
                                           RunsCase{"ScheduledBackupBesideRestore",
                                                    {"/auto"},
                                                    "add",
                                                    "infobak.ini",
                                                    backupFolder("C:\\Sched"),
                                                    {"/r", "/f:C:\\In\\fav.qvx", "/p:C:\\Out"},
                                                    restoredFavorites}),
                         [](const ::testing::TestParamInfo<RunsCase>& info) { return std::string(info.param.name); });

}  // namespace
