// One schedule check against a fixture prefix, with a fixed clock and a stand-in program.
#include "agent/IdleMonitor.h"
#include "platform/datetime.h"
#include "platform/registry.h"
#include "tests/agent/agent_harness.h"
#include "tests/support/fixture_prefix.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>

using namespace agenttest;
using ward::CheckResult;
using ward::TIdleMonitor;

namespace {

// Builds a moment as one double: the encoded date plus the encoded time of day, in days, so adding
// 1 moves the moment by one day.
double at(int y, int mo, int d, int h = 0, int mi = 0) {
    return plat::encodeDate(y, mo, d) + plat::encodeTime(h, mi, 0, 0);
}

// SetUp installs a fixed-clock UI as the platform's UI, so the monitor reads its time from
// ui->clock and records message boxes in ui->boxes instead of showing them. TearDown removes it so
// that no later test sees this test's clock.
class MonitorCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ui = std::make_shared<FixedClockUi>();
        plat::setUi(ui);
    }
    void TearDown() override { plat::setUi(nullptr); }

    ktest::FixturePrefix prefix;
    std::shared_ptr<FixedClockUi> ui;
};

// Opens the settings key, creating it if it is absent (true), and returns the same registry so a
// case can chain its change onto it. A failed open is only recorded as a test failure.
plat::Registry& settingsKey(plat::Registry& reg) {
    EXPECT_TRUE(reg.openKey("\\Software\\Kestrune", true));
    return reg;
}

}  // namespace

// The base is 1 June 08:00, every 2 days (period 1 means days, interval 2), and the clock reads 6
// June 09:00. That is 5 days and 1 hour, which holds two whole intervals, so the base moves 4 days
// to 5 June 08:00.
TEST_F(MonitorCheck, DueScheduleStartsTheProgramAndAdvancesTheBase) {
    ProgramFolder folder(true);
    const double last = at(2025, 6, 1, 8);
    writeSchedule(last, 1, 2);
    ui->clock = at(2025, 6, 6, 9);

    TIdleMonitor monitor(folder.dir());
    EXPECT_EQ(monitor.check(), CheckResult::Started);
    EXPECT_FALSE(monitor.Stopped);
    EXPECT_NEAR(lastBackupDate().value_or(0), at(2025, 6, 5, 8), 1e-9);

    // The program runs separately from check, so the test waits up to 10 seconds for its recorded
    // call.
    const auto calls = folder.waitForCalls(1, 10000);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "/auto @" + prefix.dir().string());  // started with "/auto", in the same prefix
    EXPECT_TRUE(ui->boxes.empty());

    // The next check at the same moment finds nothing due.
    EXPECT_EQ(monitor.check(), CheckResult::NotDue);
}

// A weekly schedule (period 2) from 1 June 08:00. At 7 June 23:00 only 6 days and 15 hours have
// passed, less than a week, so the base is left untouched.
TEST_F(MonitorCheck, NotDueStartsNothing) {
    ProgramFolder folder(true);
    writeSchedule(at(2025, 6, 1, 8), 2, 1);
    ui->clock = at(2025, 6, 7, 23);
    TIdleMonitor monitor(folder.dir());
    EXPECT_EQ(monitor.check(), CheckResult::NotDue);
    EXPECT_NEAR(lastBackupDate().value_or(0), at(2025, 6, 1, 8), 1e-9);
    EXPECT_FALSE(monitor.Stopped);
}

// Each case starts from a complete schedule, spoils one value or the whole key, then checks five
// months later, when an intact daily schedule would be due. The result must be Skipped, with the
// agent left running and no box shown.
TEST_F(MonitorCheck, MissingOrMistypedValuesSkipTheCheckAndKeepPolling) {
    struct Case {
        const char* name;
        std::function<void(plat::Registry&)> spoil;
    } cases[] = {
        {"no LastBackupDate", [](plat::Registry& r) { r.deleteValue("LastBackupDate"); }},
        {"no BackupTime", [](plat::Registry& r) { r.deleteValue("BackupTime"); }},
        {"no BackupPeriod", [](plat::Registry& r) { r.deleteValue("BackupPeriod"); }},
        {"no BackupInterval", [](plat::Registry& r) { r.deleteValue("BackupInterval"); }},
        {"LastBackupDate as a number", [](plat::Registry& r) { r.writeInteger("LastBackupDate", 45000); }},
        {"LastBackupDate of 4 bytes",
         [](plat::Registry& r) {
             r.writeBinary("LastBackupDate", {1, 2, 3, 4});
         }},
        {"BackupTime as text", [](plat::Registry& r) { r.writeString("BackupTime", "09:00"); }},
        {"BackupPeriod as text", [](plat::Registry& r) { r.writeString("BackupPeriod", "1"); }},
        {"BackupInterval as binary",
         [](plat::Registry& r) {
             r.writeBinary("BackupInterval", {1, 0, 0, 0});
         }},
        {"no key at all", [](plat::Registry& r) { r.deleteKey("\\Software\\Kestrune"); }},
    };
    // One folder serves every case, so the final check of its calls covers them all.
    ProgramFolder folder(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewriting the schedule each round restores whatever the previous case removed or stored
        // with the wrong type.
        writeSchedule(at(2025, 1, 1), 1, 1);
        plat::Registry reg;
        c.spoil(settingsKey(reg));
        ui->clock = at(2025, 6, 1);
        TIdleMonitor monitor(folder.dir());
        EXPECT_EQ(monitor.check(), CheckResult::Skipped);
        EXPECT_FALSE(monitor.Stopped);
        EXPECT_TRUE(ui->boxes.empty());
    }
    EXPECT_TRUE(folder.calls().empty());
    // The key is there after a check that found it missing.
    plat::Registry reg;
    EXPECT_TRUE(reg.keyExists("\\Software\\Kestrune"));
}

// A missing file and a file without execute permission both count as a failed start: one error
// box, Stopped set, and the base kept.
TEST_F(MonitorCheck, ProgramThatCannotStartShowsTheErrorAndEndsTheAgent) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> prepare;
    } cases[] = {
        {"no program file", [](const std::filesystem::path&) {}},
        {"program file not executable",
         [](const std::filesystem::path& dir) { std::ofstream(dir / "kestrune") << "#!/bin/sh\n"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The UI and its box list outlive the rounds, so the list is emptied first.
        ui->boxes.clear();
        ProgramFolder folder(false);
        c.prepare(folder.dir());
        const double last = at(2025, 6, 1, 8);
        writeSchedule(last, 0, 1);
        // An hourly schedule (period 0) with the clock one day after the base, so it is due and
        // the start is tried.
        ui->clock = last + 1;
        TIdleMonitor monitor(folder.dir());
        EXPECT_EQ(monitor.check(), CheckResult::StartFailed);
        EXPECT_TRUE(monitor.Stopped);
        ASSERT_EQ(ui->boxes.size(), 1u);
        EXPECT_EQ(ui->boxes[0].text, "Auto Backup Failure!,Kestrune not found!");
        EXPECT_EQ(ui->boxes[0].caption, "Error!");
        EXPECT_EQ(ui->boxes[0].buttons, plat::MsgButtons::Ok);
        EXPECT_EQ(ui->boxes[0].icon, plat::MsgIcon::Error);
        EXPECT_EQ(lastBackupDate().value_or(0), last);
    }
}

// The stored start date, 31 January, makes 31 the preferred day even though the base sits on 28
// February. At 28 March 13:00 the next step, 31 March 12:00, is still ahead. At 12:01 that day it
// is due and becomes the new base.
TEST_F(MonitorCheck, MonthlyScheduleReturnsToTheChosenStartDay) {
    // Started on 31 January: the run after February's falls on 31 March, not 28 March.
    ProgramFolder folder(true);
    writeSchedule(at(2025, 2, 28, 12), 3, 1);
    plat::Registry reg;
    settingsKey(reg).writeDateTime("BackupDate", at(2025, 1, 31));
    // The monitor is built before the clock is set, which works because each check reads the clock
    // anew.
    TIdleMonitor monitor(folder.dir());
    ui->clock = at(2025, 3, 28, 13);
    EXPECT_EQ(monitor.check(), CheckResult::NotDue);
    ui->clock = at(2025, 3, 31, 12, 1);
    EXPECT_EQ(monitor.check(), CheckResult::Started);
    EXPECT_NEAR(lastBackupDate().value_or(0), at(2025, 3, 31, 12), 1e-9);
}

TEST_F(MonitorCheck, RunChecksEveryTickAfterTheWarmUpUntilTheAgentMustEnd) {
    // The clock counts the checks; from the 20th on the schedule is due, the start fails (no
    // program), and that ends the loop.
    struct DueAfter : FixedClockUi {
        int reads = 0;
        // Each clock read counts once. Reads 1 to 19 return noon of 1 June, half a day after a
        // daily base. From the 20th read the clock jumps five days ahead, so the 20th check is
        // due, and with no program in the folder its failed start stops Run.
        double now() override { return ++reads >= 20 ? clock + 5 : clock; }
    };
    auto due = std::make_shared<DueAfter>();
    due->clock = at(2025, 6, 1, 12);
    plat::setUi(due);
    ProgramFolder folder(false);
    writeSchedule(at(2025, 6, 1), 1, 1);

    ward::AgentTiming timing;
    // A 2 ms tick keeps the twelve warm-up ticks and the twenty checks short.
    timing.tick = std::chrono::milliseconds(2);
    TIdleMonitor monitor(folder.dir(), timing);
    const auto start = std::chrono::steady_clock::now();
    monitor.Run();
    // With 2 ms ticks the lower bound checked below is (12 + 20) × 2 = 64 ms.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(monitor.Stopped);
    // Exactly 20 reads means the loop reads the clock once per check and stops at the first check
    // that is due.
    EXPECT_EQ(due->reads, 20);
    EXPECT_EQ(due->boxes.size(), 1u);
    // Twelve ticks only counted, then twenty checks, one per tick.
    EXPECT_GE(elapsed, (12 + 20) * timing.tick);
}
