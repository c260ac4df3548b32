// Day counts from 1899-12-30. Values before that day (negative) are not supported: the class
// library stores them with the time of day counted away from zero, which nothing here needs.
#include "platform/datetime.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace plat {
namespace {

// Milliseconds in a day: 24 * 60 * 60 * 1000.
constexpr int64_t kMsPerDay = 86400000;

constexpr bool isLeap(int y) {
    // Gregorian rule: 1900 is not a leap year, but 2000 is.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days from 0001-01-01 (day 0) to the given date, proleptic Gregorian.
constexpr int64_t daysFromCivil(int y, int m, int d) {
    int64_t days = 0;
    const int64_t py = y - 1;
    // Days in the whole years before y: 365 each, plus the leap days of those years.
    days = py * 365 + py / 4 - py / 100 + py / 400;
    constexpr int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // A leap year adds its 29 February only from March on: 1 March of a leap year is day 59 + 1 of
    // that year.
    days += before[m - 1] + (m > 2 && isLeap(y) ? 1 : 0);
    return days + d - 1;
}

// A compile-time constant, so dates computed during other files' static initialisation are right.
constexpr int64_t kEpoch = daysFromCivil(1899, 12, 30);

// Whole milliseconds since 1899-12-30 00:00, rounded to the nearest.
int64_t toMs(double dt) {
    // Rounded to the nearest millisecond, so 0.5 gives exactly 43200000.
    return static_cast<int64_t>(std::llround(dt * static_cast<double>(kMsPerDay)));
}

int64_t dayOf(double dt) {
    const int64_t ms = toMs(dt);
    // Rounds down for negative values as well: -1 ms belongs to day -1, not day 0.
    return ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
}

}  // namespace

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

double encodeDate(int year, int month, int day) {
    // Any field out of range gives 0, the same value as 1899-12-30 00:00 itself.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return 0;
    return static_cast<double>(daysFromCivil(year, month, day) - kEpoch);
}

double encodeTime(int hour, int minute, int second, int msec) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        return 0;
    // For example, 12:00:00.000 gives 43200000 / 86400000 = 0.5.
    return static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / static_cast<double>(kMsPerDay);
}

DateParts decodeDate(double dt) {
    int64_t days = dayOf(dt) + kEpoch;  // days since 0001-01-01
    // Dates before 0001-01-01 decode as all zeros.
    if (days < 0)
        return {0, 0, 0};
    // 400-year cycles of 146097 days, then centuries, 4-year cycles and years.
    int64_t y400 = days / 146097;
    days %= 146097;
    // The clamps catch the last day of a cycle. Day 146096 of a 400-year cycle would give 4
    // centuries, so it is held at 3. Likewise day 1460 of a 4-year cycle gives y1 = 3 and days =
    // 365, which is 31 December of the leap year.
    int64_t y100 = std::min<int64_t>(days / 36524, 3);
    days -= y100 * 36524;
    int64_t y4 = days / 1461;
    days %= 1461;
    int64_t y1 = std::min<int64_t>(days / 365, 3);
    days -= y1 * 365;
    const int year = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
    int month = 1;
    // Whole months are taken off in turn; what remains is the day within the month, counted from
    // 0.
    while (days >= daysInMonth(year, month)) {
        days -= daysInMonth(year, month);
        ++month;
    }
    return {year, month, static_cast<int>(days + 1)};
}

TimeParts decodeTime(double dt) {
    int64_t ms = toMs(dt) % kMsPerDay;
    // % keeps the sign of a negative value, so one day is added to land in 0..86399999.
    if (ms < 0)
        ms += kMsPerDay;
    const int msec = static_cast<int>(ms % 1000);
    ms /= 1000;
    return {static_cast<int>(ms / 3600), static_cast<int>(ms / 60 % 60), static_cast<int>(ms % 60), msec};
}

int dayOfWeek(double dt) {
    // 1899-12-30 was a Saturday (7).
    const int64_t d = dayOf(dt);
    // Day 0 gives ((0 + 6) % 7 + 7) % 7 + 1 = 7, a Saturday, and day 1 gives 1, a Sunday; the
    // second % 7 keeps negative days in range.
    return static_cast<int>(((d + 6) % 7 + 7) % 7) + 1;
}

double incMonth(double dt, int months) {
    const DateParts d = decodeDate(dt);
    int64_t total = static_cast<int64_t>(d.year) * 12 + (d.month - 1) + months;
    // Months are counted from year 0. For example, 31 January 2024 plus one month gives total / 12
    // = 2024 and month 2, and the day is clamped to 29.
    const int year = static_cast<int>(total / 12);
    const int month = static_cast<int>(total % 12) + 1;
    const int day = std::min(d.day, daysInMonth(year, month));
    const double date = encodeDate(year, month, day);
    // The time of day is carried over unchanged, as the milliseconds past the start of the day.
    const double time = static_cast<double>(toMs(dt) - dayOf(dt) * kMsPerDay) / static_cast<double>(kMsPerDay);
    return date + time;
}

double fromUnixTime(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    // A time localtime_r cannot convert gives 0.
    if (!localtime_r(&t, &local))
        return 0;
    return encodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           encodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), 0);
}

int64_t toUnixTime(double dt) {
    const DateParts d = decodeDate(dt);
    const TimeParts t = decodeTime(dt);
    struct tm local {};
    local.tm_year = d.year - 1900;
    local.tm_mon = d.month - 1;
    local.tm_mday = d.day;
    local.tm_hour = t.hour;
    local.tm_min = t.minute;
    local.tm_sec = t.second;
    // -1 lets mktime decide whether daylight saving time applies to that local time.
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local));
}

}  // namespace plat
