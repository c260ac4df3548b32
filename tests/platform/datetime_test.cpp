/*
 * Checks the date and time conversions of platform/datetime. Dates map to and from day counts
 * whose whole part counts days from 1899-12-30 and whose fraction is the time of day; weekday,
 * month length, month stepping and Unix time are checked too. Each test walks a table of cases
 * under a trace naming the row, so a failure shows its date or time. The Unix-time test runs in a
 * fixture that swaps TZ and puts it back afterwards.
 */
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace plat;

namespace {

// A calendar date with the day count it must encode to; the month-stepping table leaves the count
// at 0 and never reads it.
struct DateCase {
    int y, m, d;
    double serial;
};

TEST(DateTime, EncodesAndDecodesDayCounts) {
    // Counted from day 0 = 1899-12-30: Dec 31 is 1, Jan 1 is 2, Feb 28 is 2 + 58 = 60, and with no
    // Feb 29 in 1900, Mar 1 is 61.
    const DateCase cases[] = {
        {1899, 12, 30, 0},    {1899, 12, 31, 1},     {1900, 1, 1, 2},
        {1900, 2, 28, 60},    {1900, 3, 1, 61},  // 1900 is not a leap year
        {2000, 1, 1, 36526},  {2000, 2, 29, 36585},  {2000, 3, 1, 36586},
        {2024, 2, 29, 45351}, {2026, 12, 17, 46373}, {9999, 12, 31, 2958465},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
        EXPECT_DOUBLE_EQ(encodeDate(c.y, c.m, c.d), c.serial);
        // Any time of day decodes to the same date.
        for (double frac : {0.0, 0.25, 0.999988}) {
            // 0.999988 of a day is about 23:59:58.96, still inside the same day, so the date must
            // not move on.
            const DateParts p = decodeDate(c.serial + frac);
            EXPECT_EQ(p.year, c.y);
            EXPECT_EQ(p.month, c.m);
            EXPECT_EQ(p.day, c.d);
        }
    }
}

// Fields out of range give 0 instead of rolling over: 2023 has no Feb 29, April has 30 days, and
// hour 24 or minute 60 lie past their ranges.
TEST(DateTime, InvalidDatesAndTimesEncodeAsZero) {
    EXPECT_EQ(encodeDate(2023, 2, 29), 0);
    EXPECT_EQ(encodeDate(2024, 13, 1), 0);
    EXPECT_EQ(encodeDate(2024, 4, 31), 0);
    EXPECT_EQ(encodeDate(2024, 1, 0), 0);
    EXPECT_EQ(encodeTime(24, 0, 0, 0), 0);
    EXPECT_EQ(encodeTime(12, 60, 0, 0), 0);
}

TEST(DateTime, TimesRoundTripToTheMillisecond) {
    struct TimeCase {
        int h, m, s, ms;
    } cases[] = {{0, 0, 0, 0}, {12, 0, 0, 0}, {8, 0, 0, 0}, {23, 59, 59, 999}, {13, 7, 42, 1}};
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << ":" << c.m << ":" << c.s << "." << c.ms);
        // The time is added to a real date so it is decoded from a full day count, and the day
        // must stay 6 once the fraction is read.
        const double dt = encodeDate(2024, 5, 6) + encodeTime(c.h, c.m, c.s, c.ms);
        const TimeParts t = decodeTime(dt);
        EXPECT_EQ(t.hour, c.h);
        EXPECT_EQ(t.minute, c.m);
        EXPECT_EQ(t.second, c.s);
        EXPECT_EQ(t.msec, c.ms);
        EXPECT_EQ(decodeDate(dt).day, 6);
    }
    // A third of a day is 08:00 exactly despite the binary fraction.
    const TimeParts t = decodeTime(1.0 / 3.0);
    EXPECT_EQ(t.hour, 8);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.msec, 0);
    // Just under midnight rounds to the next day, not to 24:00.
    const double late = encodeDate(2024, 5, 6) + 0.9999999999;
    // 0.9999999999 of a day is about 9 microseconds short of midnight, so rounding to the
    // millisecond carries into day 7 at hour 0.
    EXPECT_EQ(decodeDate(late).day, 7);
    EXPECT_EQ(decodeTime(late).hour, 0);
}

TEST(DateTime, DayOfWeekAndMonthLengths) {
    // Weekdays run from 1 for Sunday to 7 for Saturday; the 0.9 added on the next line shows that
    // the time of day does not count.
    EXPECT_EQ(dayOfWeek(0), 7);                               // Saturday
    EXPECT_EQ(dayOfWeek(encodeDate(2026, 12, 17) + 0.9), 5);  // Thursday
    EXPECT_EQ(dayOfWeek(encodeDate(2024, 3, 3)), 1);          // Sunday

    struct {
        int y, m, days;
    } cases[] = {
        {2024, 2, 29}, {2023, 2, 28},  {1900, 2, 28}, {2000, 2, 29},
        {2024, 4, 30}, {2024, 12, 31}, {2024, 0, 0},  {2024, 13, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(daysInMonth(c.y, c.m), c.days) << c.y << "-" << c.m;
}

TEST(DateTime, IncMonthClampsToTheMonthEndAndKeepsTheTime) {
    struct {
        DateCase from;
        int months;
        DateCase to;
    } cases[] = {
        {{2024, 1, 31, 0}, 1, {2024, 2, 29, 0}},  {{2023, 1, 31, 0}, 1, {2023, 2, 28, 0}},
        {{2024, 3, 31, 0}, -1, {2024, 2, 29, 0}}, {{2024, 2, 29, 0}, 12, {2025, 2, 28, 0}},
        {{2024, 12, 15, 0}, 1, {2025, 1, 15, 0}}, {{2025, 1, 15, 0}, -13, {2023, 12, 15, 0}},
        {{2024, 5, 31, 0}, 0, {2024, 5, 31, 0}},  {{2024, 8, 31, 0}, 1, {2024, 9, 30, 0}},
    };
    // Every case carries 14:30, and the checks below require that time to survive the month step
    // unchanged.
    const double time = encodeTime(14, 30, 0, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.y << "-" << c.from.m << "-" << c.from.d << " + " << c.months);
        // The day is clamped to the target month's last day: Jan 31 + 1 lands on Feb 29 in 2024
        // but Feb 28 in 2023, and 2025-01 minus 13 months is 2023-12.
        const double out = incMonth(encodeDate(c.from.y, c.from.m, c.from.d) + time, c.months);
        const DateParts p = decodeDate(out);
        EXPECT_EQ(p.year, c.to.y);
        EXPECT_EQ(p.month, c.to.m);
        EXPECT_EQ(p.day, c.to.d);
        EXPECT_EQ(decodeTime(out).hour, 14);
        EXPECT_EQ(decodeTime(out).minute, 30);
    }
}

class LocalZone : public testing::Test {
protected:
    void useZone(const char* tz) {
        setenv("TZ", tz, 1);
        // tzset makes the C library reread TZ; without it the local-time functions could keep the
        // previous zone.
        tzset();
    }
    void TearDown() override {
        if (old_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Read when the fixture is constructed, before any useZone call. saved_ copies the text
    // because a later setenv may invalidate the pointer getenv returned, and it depends on old_
    // being declared first.
    const char* old_ = std::getenv("TZ");
    std::string saved_ = old_ ? old_ : "";
};

TEST_F(LocalZone, UnixTimesConvertInLocalTime) {
    useZone("UTC0");
    // 25569 is 1970-01-01 as a day count, and half of that day is 43200 seconds.
    EXPECT_DOUBLE_EQ(fromUnixTime(0), 25569.0);
    EXPECT_EQ(toUnixTime(25569.5), 43200);

    // POSIX TZ offsets have the opposite sign, so CET-1 is UTC+1 and Unix time 0 falls at 01:00
    // local, 1/24 of a day later.
    useZone("CET-1");  // one hour east of UTC, no daylight saving
    EXPECT_NEAR(fromUnixTime(0), 25569.0 + 1.0 / 24.0, 1e-9);
    EXPECT_EQ(toUnixTime(25569.0 + 1.0 / 24.0), 0);

    const int64_t t = 1781234567;
    EXPECT_EQ(toUnixTime(fromUnixTime(t)), t);
}

}  // namespace
