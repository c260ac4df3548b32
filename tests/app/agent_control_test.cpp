// Registering, starting and stopping the real agent in a fixture prefix.
#include "app/AgentControl.h"
#include "platform/datetime.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/app/agent_cleanup.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"
#include "tests/support/proc_fake_program.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The agent binary from the build's output directory, used wherever a test needs the real program
// rather than a path that only has to be well formed.
const fs::path kAgent = fs::path(KESTRUNE_BIN_DIR) / "wardmere";

using wtest::AgentCleanup;

}  // namespace

TEST(AgentControl, RunValueIsTheQuotedAgentPathInTheOwnHive) {
    ktest::FixturePrefix prefix;
    // The trailing slash on the directory must not double up, and the space in it makes the
    // quoting on the next check meaningful.
    const fs::path agent = AgentControl::AgentPath("/opt/kestrune bin/");
    EXPECT_EQ(agent, fs::path("/opt/kestrune bin/wardmere"));
    ASSERT_TRUE(AgentControl::RegisterAgent(agent));
    EXPECT_EQ(AgentControl::RegisteredCommand(), "\"/opt/kestrune bin/wardmere\"");

    plat::Registry reg(plat::RegRoot::LocalMachine);
    ASSERT_TRUE(reg.openKeyReadOnly(AgentControl::RunKeyPath));
    // A missing value turns into a default RegValue, so the check fails on its type instead of
    // throwing on an empty optional.
    EXPECT_EQ(reg.readValue("Wardmere").value_or(plat::RegValue{}).type, plat::REG_SZ);
    // Wine's own hive is left alone.
    EXPECT_EQ(ktest::readHostFile(prefix.dir() / "system.reg").find("Wardmere"), std::string::npos);

    ASSERT_TRUE(AgentControl::UnregisterAgent());
    EXPECT_EQ(AgentControl::RegisteredCommand(), "");
    EXPECT_TRUE(AgentControl::UnregisterAgent());  // already gone: no failure
}

TEST(AgentControl, OtherRunValuesStayWhenTheAgentIsUnregistered) {
    ktest::FixturePrefix prefix;
    // Each doubled pair of backslashes in the literal puts two backslashes into the file, the
    // separator form the hive text uses in key names.
    prefix.addSystemReg("[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run]\n\"Other\"=\"other.exe\"\n");
    ASSERT_TRUE(AgentControl::RegisterAgent(kAgent));
    ASSERT_TRUE(AgentControl::UnregisterAgent());
    plat::Registry reg(plat::RegRoot::LocalMachine);
    ASSERT_TRUE(reg.openKeyReadOnly(AgentControl::RunKeyPath));
    // Unregistering deletes only the agent's own value, so the other Run entry must still read
    // back unchanged.
    EXPECT_EQ(reg.readString("Other").value_or(""), "other.exe");
}

TEST(AgentControl, StartsAndStopsTheRealAgent) {
    ktest::FixturePrefix prefix;
    // If an ASSERT returns early, its destructor ends every process named exactly "wardmere", so a
    // started agent cannot outlive the test.
    AgentCleanup cleanup;
    EXPECT_TRUE(AgentControl::RunningAgents().empty());
    EXPECT_EQ(AgentControl::StopAgent(), AgentControl::StopResult::NotRunning);

    std::string error;
    ASSERT_TRUE(AgentControl::StartAgent(kAgent, &error)) << error;
    // The agent comes up asynchronously, so the list is polled for up to 10000 ms until it shows
    // exactly one process.
    ASSERT_TRUE(ktest::waitUntil([] { return AgentControl::RunningAgents().size() == 1; }, 10000));
    const int pid = AgentControl::RunningAgents().front();

    EXPECT_EQ(AgentControl::StopAgent(), AgentControl::StopResult::Stopped);
    EXPECT_FALSE(plat::processAlive(pid));
    EXPECT_TRUE(AgentControl::RunningAgents().empty());

    // A missing agent file is reported.
    EXPECT_FALSE(AgentControl::StartAgent(prefix.dir() / "no-such-agent", &error));
    EXPECT_FALSE(error.empty());
}

TEST(AgentControl, NamesThatOnlyContainTheAgentsNameCountAsRunningButAreNotEnded) {
    ktest::FixturePrefix prefix;
    // "Wardmere.old" differs from "wardmere" in case and has a suffix, yet RunningAgents still
    // lists it, while StopAgent ends only an exact match.
    ktest::FakeProgram lookalike("Wardmere.old");
    ASSERT_TRUE(lookalike.ok());
    ASSERT_TRUE(ktest::waitUntil([] { return !AgentControl::RunningAgents().empty(); }, 5000));
    EXPECT_EQ(AgentControl::RunningAgents(), std::vector<int>{lookalike.pid()});
    EXPECT_EQ(AgentControl::StopAgent(), AgentControl::StopResult::NotRunning);
    // The lookalike is still alive, so StopAgent signalled nothing.
    EXPECT_FALSE(lookalike.reapIfEnded());
}

TEST(AgentControl, AgentsOfAnotherPrefixAreLeftAlone) {
    ktest::FixturePrefix other;
    // The prefix made last becomes the current one, so the foreign agent below runs under a prefix
    // that is no longer current.
    ktest::FixturePrefix prefix;  // the current one: made last
    ktest::FakeProgram foreign("wardmere", {"WINEPREFIX=" + other.dir().string()});
    ASSERT_TRUE(foreign.ok());
    // Absence cannot be polled for, so a fixed pause gives the fake program time to start before
    // the lists are checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(AgentControl::RunningAgents().empty());
    EXPECT_EQ(AgentControl::StopAgent(), AgentControl::StopResult::NotRunning);
    EXPECT_FALSE(foreign.reapIfEnded());
}

// Worked case: every 3 hours from 10 March at 01:00 steps back to 9 March at 22:00. A monthly step
// from 31 March clamps to the last day of February, and an unknown unit (7) leaves the start
// unchanged.
TEST(AgentControl, BaseDateIsOneIntervalBeforeTheChosenStart) {
    auto at = [](int y, int mo, int d, int h = 0, int mi = 0) {
        return plat::encodeDate(y, mo, d) + plat::encodeTime(h, mi, 0, 0);
    };
    auto time = [](int h, int mi) { return plat::encodeTime(h, mi, 0, 0); };
    struct Case {
        const char* name;
        double date;
        double time;
        int interval;
        // Unit codes as the cases use them: 0 hours, 1 days, 2 weeks, 3 months.
        int period;
        double base;
    } cases[] = {
        {"every 2 days", at(2025, 3, 10), time(9, 0), 2, 1, at(2025, 3, 8, 9)},
        {"every 3 hours over midnight", at(2025, 3, 10), time(1, 0), 3, 0, at(2025, 3, 9, 22)},
        {"every 3 hours within the day", at(2025, 3, 10), time(15, 30), 3, 0, at(2025, 3, 10, 12, 30)},
        {"every 99 hours", at(2025, 3, 10), time(2, 0), 99, 0, at(2025, 3, 5, 23)},
        {"every 24 hours from midnight", at(2025, 3, 10), time(0, 0), 24, 0, at(2025, 3, 9)},
        {"every week", at(2025, 3, 10), time(9, 0), 1, 2, at(2025, 3, 3, 9)},
        {"every 3 weeks", at(2025, 3, 10), time(9, 0), 3, 2, at(2025, 2, 17, 9)},
        {"every month from 31 March", at(2025, 3, 31), time(12, 0), 1, 3, at(2025, 2, 28, 12)},
        {"every month from 31 March of a leap year", at(2024, 3, 31), time(12, 0), 1, 3, at(2024, 2, 29, 12)},
        {"every 14 months", at(2025, 3, 15), time(6, 0), 14, 3, at(2024, 1, 15, 6)},
        {"unknown unit", at(2025, 3, 10), time(9, 0), 2, 7, at(2025, 3, 10, 9)},
        // The pickers' values may carry the other part: only the date's day and the time's time count.
        {"date with a time, time with a date", at(2025, 3, 10, 17), at(2001, 1, 1, 9), 2, 1, at(2025, 3, 8, 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Dates are doubles that add a date part and a time part, so the results are compared
        // within a tolerance rather than exactly.
        EXPECT_NEAR(AgentControl::ScheduleBaseDate(c.date, c.time, c.interval, c.period), c.base, 1e-9);
    }
}
