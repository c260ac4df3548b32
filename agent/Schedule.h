// The schedule arithmetic of the agent: whether a scheduled backup is due and where the base
// date moves when it is started. Pure functions over date-times (platform/datetime.h).
#pragma once
#include <cstdint>

namespace ward {

enum SchedulePeriod : int32_t { PeriodHours = 0, PeriodDays = 1, PeriodWeeks = 2, PeriodMonths = 3 };

// The hour unit in days, as the schedule has always counted it (3600.0288 seconds).
inline constexpr double HourUnit = 0.041667;

struct Schedule {
    double last = 0;  // LastBackupDate: the point from which whole periods count
    int32_t period = PeriodMonths;
    int32_t interval = 1;  // units between backups; below 1 schedules nothing
    // The day of the month monthly schedules keep (1..31); 0 takes the day of `last`.
    int preferredDay = 0;
};

struct DueResult {
    bool due = false;
    double newLast = 0;  // when due: `last` advanced by every whole period that has elapsed
};

// Whether a backup is due at `now`, and the new base date when it is. Nothing is due for an
// unknown period, an interval below 1, or a date outside the calendar's range.
DueResult checkDue(const Schedule& schedule, double now);

// `dt` moved by `months` calendar months (may be negative), keeping the time of day. The day of
// the month is `preferredDay` (when 1..31; else the day of `dt`), clamped to the month's end.
double advanceMonths(double dt, int64_t months, int preferredDay = 0);

// The day a monthly schedule keeps: the day of `startDate` (the chosen start day) when `last`
// lies on it or on its month's end clamp of it; otherwise the day of `last`. A `startDate`
// outside the calendar gives the day of `last`.
int preferredDayOfMonth(double last, double startDate);

// True for day counts inside the calendar's range (years 1 to 9999), not NaN or infinite.
bool validDateTime(double dt);

}  // namespace ward
