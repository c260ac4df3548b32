// The due check and the movement of the base date, by tables of schedules and clock readings.
#include "agent/Schedule.h"
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

using namespace ward;

namespace {

double at(int y, int mo, int d, int h = 0, int mi = 0) {
    return plat::encodeDate(y, mo, d) + plat::encodeTime(h, mi, 0, 0);
}

// Formats a moment for failure messages as the date, the time to the millisecond, and the raw
// value to nine decimals. NaN and infinities are printed as plain numbers without being decoded as
// a date.
std::string show(double dt) {
    if (!std::isfinite(dt))
        return std::to_string(dt);
    const auto d = plat::decodeDate(dt);
    const auto t = plat::decodeTime(dt);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d (%.9f)", d.year, d.month, d.day, t.hour,
                  t.minute, t.second, t.msec, dt);
    return buf;
}

// One row of the due table. The period follows the table's groups: 0 hours, 1 days, 2 weeks, 3
// months; any other value schedules nothing. newLast is read only when due is true, and a
// preferredDay of 0 leaves month steps clamped to each month's end.
struct DueCase {
    const char* name;
    int32_t period;
    int32_t interval;
    double last;
    double now;
    bool due;
    double newLast;  // when due
    int preferredDay = 0;
};

// Non-finite base dates, for rows that must be neither due nor hang.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(DueCheck, TableOfSchedules) {
    const double base = at(2025, 6, 10, 8, 0);
    // Worked hour row: "every 3 hours after 0.4 days" holds 0.4 / 0.041667 ≈ 9.6 units. So 9 whole
    // units, three steps of three, are taken, and the base moves by 9 × 0.041667. A true hour,
    // 1/24 ≈ 0.0416667 days, falls just short of one unit, and a full day, 1 / 0.041667 ≈ 23.9998
    // units, holds only 23. Month rows step by calendar months: 31 January plus one month clamps
    // to 28 February, or to 29 February in 2024.
    const DueCase cases[] = {
        // Days: whole elapsed intervals only.
        {"days: 5.04 days at every 2 days moves 2 intervals", 1, 2, 100 + 8.0 / 24, 105 + 9.0 / 24, true,
         104 + 8.0 / 24},
        {"days: just short of one day", 1, 1, base, base + 0.999, false, 0},
        {"days: exactly one day", 1, 1, base, base + 1, true, base + 1},
        {"days: ten missed days are made up once", 1, 1, base, base + 10.5, true, base + 10},
        {"days: every 3 days after 8.9 days", 1, 3, base, base + 8.9, true, base + 6},
        // Hours count in units of 0.041667 days, not a 24th of a day.
        {"hours: every 3 hours after 0.4 days", 0, 3, base, base + 0.4, true, base + 3 * 0.041667 * 3},
        {"hours: a true hour is short of the unit", 0, 1, base, base + 1.0 / 24, false, 0},
        {"hours: one unit and a moment", 0, 1, base, base + 0.041667 + 1e-6, true, base + 0.041667},
        {"hours: one day holds only 23 units", 0, 1, base, base + 1.0, true, base + 23 * 0.041667},
        {"hours: every 12 hours after 30 hours", 0, 12, base, base + 30 * 0.041667, true, base + 2 * 0.041667 * 12},
        // Weeks.
        {"weeks: six days", 2, 1, base, base + 6, false, 0},
        {"weeks: seven days", 2, 1, base, base + 7, true, base + 7},
        {"weeks: every 2 weeks after 30 days", 2, 2, base, base + 30, true, base + 28},
        {"weeks: every 2 weeks after 13.99 days", 2, 2, base, base + 13.99, false, 0},
        // Months: calendar months, the time of day kept, the day clamped to the month's end.
        {"months: 31 Jan to 1 Mar lands on 28 Feb", 3, 1, at(2025, 1, 31, 10), at(2025, 3, 1, 9), true,
         at(2025, 2, 28, 10)},
        {"months: leap year lands on 29 Feb", 3, 1, at(2024, 1, 31, 10), at(2024, 3, 1, 9), true, at(2024, 2, 29, 10)},
        {"months: a minute before the month is full", 3, 1, at(2025, 1, 15, 10), at(2025, 2, 15, 9, 59), false, 0},
        {"months: the month is full", 3, 1, at(2025, 1, 15, 10), at(2025, 2, 15, 10), true, at(2025, 2, 15, 10)},
        {"months: every 2 months after 5 months", 3, 2, at(2025, 1, 10), at(2025, 6, 20), true, at(2025, 5, 10)},
        {"months: every 2 months after 1 month", 3, 2, at(2025, 1, 10), at(2025, 2, 20), false, 0},
        {"months: over the year's end", 3, 1, at(2024, 11, 30, 6), at(2025, 2, 28, 7), true, at(2025, 2, 28, 6)},
        {"months: 14 months at every 12", 3, 12, at(2023, 12, 31, 22), at(2025, 3, 1), true, at(2024, 12, 31, 22)},
        // Monthly schedules keep the chosen day instead of drifting to a short month's end.
        {"months: chosen day 31 after a February", 3, 1, at(2025, 2, 28, 12), at(2025, 3, 31, 12), true,
         at(2025, 3, 31, 12), 31},
        {"months: chosen day 31 is not due on 28 Mar", 3, 1, at(2025, 2, 28, 12), at(2025, 3, 28, 12), false, 0, 31},
        {"months: chosen day 31 after April", 3, 1, at(2025, 4, 30, 12), at(2025, 6, 1), true, at(2025, 5, 31, 12), 31},
        {"months: chosen day 30 in February", 3, 1, at(2025, 1, 30, 12), at(2025, 3, 1), true, at(2025, 2, 28, 12), 30},
        // A base date in the future (a clock set back): nothing until the first step passes again.
        {"future: days", 1, 1, base + 5, base, false, 0},
        {"future: hours", 0, 1, base + 0.5, base, false, 0},
        {"future: weeks", 2, 1, base + 30, base, false, 0},
        {"future: months", 3, 1, at(2025, 9, 1), at(2025, 6, 1), false, 0},
        {"future: passed again", 1, 1, base + 5, base + 6, true, base + 6},
        // Intervals below 1 and unknown periods schedule nothing.
        {"interval 0, hours", 0, 0, base, base + 100, false, 0},
        {"interval 0, days", 1, 0, base, base + 100, false, 0},
        {"interval 0, weeks", 2, 0, base, base + 100, false, 0},
        {"interval 0, months", 3, 0, base, base + 400, false, 0},
        {"interval -3, days", 1, -3, base, base + 100, false, 0},
        {"interval -3, months", 3, -3, at(2020, 1, 1), at(2025, 1, 1), false, 0},
        {"period 4", 4, 1, base, base + 1000, false, 0},
        {"period -1", -1, 1, base, base + 1000, false, 0},
        // Extreme stored values neither overflow nor hang.
        {"largest interval in weeks", 2, INT32_MAX, base, base + 1000, false, 0},
        {"largest interval in months", 3, INT32_MAX, base, base + 1000, false, 0},
        {"last is NaN", 1, 1, kNaN, base, false, 0},
        {"last is infinite", 1, 1, -kInf, base, false, 0},
        {"last far before the calendar", 3, 1, -1e300, base, false, 0},
        {"last far after the calendar", 1, 1, 1e300, base, false, 0},
        {"last on the first calendar day", 3, 1, at(1, 1, 1), at(1, 3, 15), true, at(1, 3, 1)},
    };
    // Each row runs checkDue on a fresh schedule. A wrong due result stops that row before newLast
    // is compared.
    for (const DueCase& c : cases) {
        SCOPED_TRACE(c.name);
        Schedule s;
        s.last = c.last;
        s.period = c.period;
        s.interval = c.interval;
        s.preferredDay = c.preferredDay;
        const DueResult r = checkDue(s, c.now);
        ASSERT_EQ(r.due, c.due) << "last " << show(c.last) << ", now " << show(c.now);
        if (!c.due)
            continue;
        // A tolerance of 1e-9 days is under a tenth of a millisecond.
        EXPECT_NEAR(r.newLast, c.newLast, 1e-9) << show(r.newLast) << " instead of " << show(c.newLast);
        // The new base never passes the current moment.
        EXPECT_LE(r.newLast, c.now);
        // Only whole periods were taken: at the same moment nothing is due any more.
        s.last = r.newLast;
        // With the new base, nothing is due at the same moment. This shows only whole steps were
        // taken, and any remainder is kept for the next check.
        EXPECT_FALSE(checkDue(s, c.now).due) << "due again at " << show(c.now);
    }
}

// Runs twelve monthly steps from 31 January 2024 at 18:00 through January 2025. Each month it
// checks just before and just after that month's last day at 18:00.
TEST(DueCheck, MonthlyScheduleOnTheLastDayStaysOnMonthEnds) {
    // A year of monthly runs started on 31 January: every run on its month's last day.
    Schedule s;
    s.period = PeriodMonths;
    s.interval = 1;
    s.last = at(2024, 1, 31, 18);
    s.preferredDay = preferredDayOfMonth(s.last, at(2024, 1, 31));
    for (int month = 2; month <= 13; ++month) {
        const int y = month > 12 ? 2025 : 2024;
        const int m = month > 12 ? month - 12 : month;
        const double monthEnd = at(y, m, plat::daysInMonth(y, m), 18);
        // The preferred day is recomputed from the moving base each month. From 29 February with
        // start 31 January it is 31 again, so March lands on the 31st rather than the 29th.
        s.preferredDay = preferredDayOfMonth(s.last, at(2024, 1, 31));
        // 0.01 days is 14.4 minutes on either side of the run.
        ASSERT_FALSE(checkDue(s, monthEnd - 0.01).due) << show(monthEnd);
        const DueResult r = checkDue(s, monthEnd + 0.01);
        ASSERT_TRUE(r.due) << show(monthEnd);
        EXPECT_NEAR(r.newLast, monthEnd, 1e-9) << show(r.newLast);
        s.last = r.newLast;
    }
}

// preferredDayOfMonth gives the start's day when the base looks like that day clamped to a shorter
// month's end, and the base's own day otherwise. 28 February 2024 is not a leap February's end, so
// it stays 28. An unknown start gives the base's day; an unknown base gives 0.
TEST(DueCheck, PreferredDayOfMonth) {
    struct Case {
        const char* name;
        double last;
        double start;
        int day;
    } cases[] = {
        {"clamped to February", at(2025, 2, 28, 12), at(2025, 1, 31), 31},
        {"clamped to a leap February", at(2024, 2, 29, 12), at(2024, 1, 31), 31},
        {"28 Feb in a leap year is not a clamp of 31", at(2024, 2, 28, 12), at(2024, 1, 31), 28},
        {"clamped to April", at(2025, 4, 30), at(2025, 3, 31), 31},
        {"the same day", at(2025, 4, 15), at(2025, 1, 15), 15},
        {"another day than the start day", at(2025, 1, 15), at(2025, 1, 31), 15},
        {"30 of a 31-day month", at(2025, 3, 30), at(2025, 1, 31), 30},
        {"start day unknown", at(2025, 2, 28), kNaN, 28},
        {"last unknown", kNaN, at(2025, 1, 31), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preferredDayOfMonth(c.last, c.start), c.day);
    }
}

// advanceMonths moves a moment by whole calendar months, forward or back, keeping the time of day.
// With preferredDay 0 the day is the source day clamped to the target month. A nonzero preferred
// day replaces the source day before clamping: 28 February with 31 becomes 31 March, and 31 March
// with 31 becomes 30 April.
TEST(DueCheck, AdvanceMonths) {
    struct Case {
        const char* name;
        double from;
        int64_t months;
        int preferredDay;
        double to;
    } cases[] = {
        {"one month keeps day and time", at(2025, 1, 15, 13, 45), 1, 0, at(2025, 2, 15, 13, 45)},
        {"clamped to the month's end", at(2025, 1, 31, 10), 1, 0, at(2025, 2, 28, 10)},
        {"back one month", at(2025, 3, 31, 12), -1, 0, at(2025, 2, 28, 12)},
        {"back into a leap February", at(2024, 3, 31, 12), -1, 0, at(2024, 2, 29, 12)},
        {"over the year's end", at(2025, 11, 30), 3, 0, at(2026, 2, 28)},
        {"back over the year's start", at(2025, 1, 15), -13, 0, at(2023, 12, 15)},
        {"preferred day restored", at(2025, 2, 28, 12), 1, 31, at(2025, 3, 31, 12)},
        {"preferred day clamped", at(2025, 3, 31), 1, 31, at(2025, 4, 30)},
        {"zero months", at(2025, 5, 5, 5), 0, 0, at(2025, 5, 5, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(advanceMonths(c.from, c.months, c.preferredDay), c.to, 1e-9);
    }
    // Beyond the calendar's range nothing is ever reached.
    EXPECT_EQ(advanceMonths(at(9999, 12, 1), 1), kInf);
    EXPECT_EQ(advanceMonths(at(1, 1, 15), -1), -kInf);
    // A NaN start also goes to +infinity rather than NaN, so no moment ever reaches it.
    EXPECT_EQ(advanceMonths(kNaN, 1), kInf);
}
