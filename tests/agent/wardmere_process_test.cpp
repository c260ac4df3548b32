// The real agent as a process, started from a program folder beside a stand-in program.
#include "tests/agent/agent_harness.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace agenttest;

namespace {

const std::string kFastTicks = "KESTRUNE_AGENT_TICK_MS=20";

}  // namespace

TEST(WardmereProcess, StartsTheProgramWithAutoAndMovesTheBaseByWholePeriods) {
    ktest::FixturePrefix prefix;
    ProgramFolder folder(true, true);
    const double last = localNow() - 3.5;  // three whole days and a half ago
    writeSchedule(last, 1, 1);

    AgentProcess agent(folder.agent(), {kFastTicks});
    ASSERT_TRUE(agent.started());
    ASSERT_TRUE(ktest::waitUntil([&] { return lastBackupDate() != last; }, 20000)) << agent.errorOutput();
    EXPECT_NEAR(lastBackupDate().value_or(0), last + 3, 1e-9);

    const auto calls = folder.waitForCalls(1, 10000);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "/auto @" + prefix.dir().string());

    // It goes on watching: nothing is due for half a day, so no second start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(agent.running());
    EXPECT_EQ(folder.calls().size(), 1u);
}

TEST(WardmereProcess, FirstCheckComesOnlyAfterTheWarmUpTicks) {
    ktest::FixturePrefix prefix;
    ProgramFolder folder(true, true);
    writeSchedule(localNow() - 2, 1, 1);
    const auto start = std::chrono::steady_clock::now();
    AgentProcess agent(folder.agent(), {"KESTRUNE_AGENT_TICK_MS=100"});
    ASSERT_EQ(folder.waitForCalls(1, 20000).size(), 1u);
    // One tick taken by the start, twelve counted, the check on the next one.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
}

TEST(WardmereProcess, SecondAgentOfThePrefixExitsAtOnce) {
    ktest::FixturePrefix prefix;
    ProgramFolder folder(true, true);
    AgentProcess first(folder.agent(), {});
    ASSERT_TRUE(ktest::waitUntil([] { return agentLockBusy(); }, 10000)) << first.errorOutput();

    AgentProcess second(folder.agent(), {});
    EXPECT_EQ(second.waitExit(5000), 0) << second.errorOutput();
    EXPECT_TRUE(first.running());

    // Another prefix has its own agent.
    ktest::FixturePrefix other;
    AgentProcess third(folder.agent(), {"WINEPREFIX=" + other.dir().string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(third.running()) << third.errorOutput();
}

TEST(WardmereProcess, MissingProgramReportsOnStderrAndEndsWithoutChangingTheBase) {
    ktest::FixturePrefix prefix;
    ProgramFolder folder(false, true);
    const double last = localNow() - 1.5;
    writeSchedule(last, 1, 1);

    AgentProcess agent(folder.agent(), {kFastTicks});
    EXPECT_EQ(agent.waitExit(20000), 0);
    EXPECT_NE(agent.errorOutput().find("Error!: Auto Backup Failure!,Kestrune not found!"), std::string::npos)
        << agent.errorOutput();
    EXPECT_EQ(lastBackupDate(), last);
}

TEST(WardmereProcess, KeepsPollingUntilTheScheduleIsStored) {
    ktest::FixturePrefix prefix;
    ProgramFolder folder(true, true);
    AgentProcess agent(folder.agent(), {kFastTicks});
    // Well past the warm-up with nothing stored: still running, nothing started.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_TRUE(agent.running()) << agent.errorOutput();
    EXPECT_TRUE(folder.calls().empty());

    // Each check reads the values anew.
    const double last = localNow() - 0.3;
    writeSchedule(last, 0, 2);  // every 2 hours, 7.2 hours ago: three whole steps
    EXPECT_EQ(folder.waitForCalls(1, 20000).size(), 1u);
    ASSERT_TRUE(ktest::waitUntil([&] { return lastBackupDate() != last; }, 10000));
    EXPECT_NEAR(lastBackupDate().value_or(0), last + 3 * 0.041667 * 2, 1e-9);
}

TEST(WardmereProcess, EndsWhenItsPrefixIsRemovedAndNeverRecreatesIt) {
    const std::filesystem::path prefix = ktest::makeTempDir("agentprefix");
    ProgramFolder folder(true, true);
    AgentProcess agent(folder.agent(), {kFastTicks, "WINEPREFIX=" + prefix.string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the warm-up
    ASSERT_TRUE(agent.running()) << agent.errorOutput();

    // The agent may put a lock file back while the folder is emptied: remove until it is gone.
    ASSERT_TRUE(ktest::waitUntil(
        [&] {
            std::error_code ec;
            std::filesystem::remove_all(prefix, ec);
            return !std::filesystem::exists(prefix);
        },
        5000));
    EXPECT_EQ(agent.waitExit(10000), 0);
    EXPECT_FALSE(std::filesystem::exists(prefix));
    EXPECT_TRUE(folder.calls().empty());
}

TEST(WardmereProcess, MissingPrefixFolderEndsTheAgentAtOnce) {
    const std::filesystem::path parent = ktest::makeTempDir("agentprefix");
    const std::filesystem::path prefix = parent / "missing";
    ProgramFolder folder(true, true);
    AgentProcess agent(folder.agent(), {"WINEPREFIX=" + prefix.string()});
    EXPECT_EQ(agent.waitExit(5000), 1);
    EXPECT_NE(agent.errorOutput().find("no prefix"), std::string::npos) << agent.errorOutput();
    EXPECT_FALSE(std::filesystem::exists(prefix));
    std::filesystem::remove_all(parent);
}
