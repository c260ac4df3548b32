/*
 * Calendar arithmetic on day counts (whole part = day, fraction = time of day) built on the
 * platform date helpers. checkDue picks a rule per period; months go through advanceMonths, which
 * keeps the day chosen by preferredDayOfMonth.
 */
#include "agent/Schedule.h"

#include "platform/datetime.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ward {
namespace {

// 0001-01-01 and 9999-12-31 23:59:59.999 as day counts.
constexpr double kFirstDay = -693593.0;
constexpr double kEndOfLastDay = 2958466.0;

// floor drops the time of day, also for negative day counts.
plat::DateParts dateOf(double dt) {
    return plat::decodeDate(std::floor(dt));
}

}  // namespace

bool validDateTime(double dt) {
    return std::isfinite(dt) && dt >= kFirstDay && dt < kEndOfLastDay;
}

double advanceMonths(double dt, int64_t months, int preferredDay) {
    if (!validDateTime(dt))
        return std::numeric_limits<double>::infinity();
    const double day = std::floor(dt);
    const double timeOfDay = dt - day;
    const plat::DateParts p = plat::decodeDate(day);
    // A month index, e.g. year 2024, month 1 plus 1 month gives 24289, that is year 2024 and month
    // 2.
    const int64_t total = static_cast<int64_t>(p.year) * 12 + (p.month - 1) + months;
    if (total < 12 || total >= 10000 * 12)  // outside years 1..9999
        return months < 0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    const int year = static_cast<int>(total / 12);
    const int month = static_cast<int>(total % 12) + 1;
    const int wanted = preferredDay >= 1 && preferredDay <= 31 ? preferredDay : p.day;
    // E.g. day 31 moved into February 2023 clamps to 28.
    return plat::encodeDate(year, month, std::min(wanted, plat::daysInMonth(year, month))) + timeOfDay;
}

int preferredDayOfMonth(double last, double startDate) {
    if (!validDateTime(last))
        return 0;
    const plat::DateParts l = dateOf(last);
    if (!validDateTime(startDate))
        return l.day;
    const int chosen = dateOf(startDate).day;
    // E.g. start day 31 and last on 2023-02-28: min(31, 28) = 28 matches, so 31 is kept and March
    // returns to the 31st.
    return l.day == std::min(chosen, plat::daysInMonth(l.year, l.month)) ? chosen : l.day;
}

DueResult checkDue(const Schedule& s, double now) {
    DueResult r;
    if (s.interval < 1 || !validDateTime(s.last) || !validDateTime(now))
        return r;
    const int64_t n = s.interval;
    const double d = now - s.last;
    switch (s.period) {
        case PeriodHours: {
            const double step = static_cast<double>(n) * HourUnit;
            if (d >= step) {
                // E.g. interval 2 with 0.2 days elapsed: step 0.083334, k = 2, so last moves by
                // 0.166668.
                const double k = std::trunc(d / step);
                r = {true, s.last + k * HourUnit * static_cast<double>(n)};
            }
            break;
        }
        case PeriodDays:
        case PeriodWeeks: {
            const int64_t unit = s.period == PeriodDays ? n : 7 * n;
            if (d >= static_cast<double>(unit)) {
                // Whole days only; e.g. weekly with 20.5 days gives 20 / 7 = 2, so last moves by
                // 14 days.
                const int64_t k = static_cast<int64_t>(std::trunc(d)) / unit;
                r = {true, s.last + static_cast<double>(k * unit)};
            }
            break;
        }
        case PeriodMonths: {
            if (now < advanceMonths(s.last, n, s.preferredDay))
                break;
            // The whole months elapsed: the month distance, less one when that lands after now.
            const plat::DateParts l = dateOf(s.last);
            const plat::DateParts t = dateOf(now);
            int64_t m = (static_cast<int64_t>(t.year) - l.year) * 12 + (t.month - l.month);
            // The raw month distance overshoots when now's day lies before the kept day; the loop
            // steps back until it fits.
            while (m > 0 && advanceMonths(s.last, m, s.preferredDay) > now)
                --m;
            // Rounds the elapsed months down to whole intervals, e.g. n = 3 and m = 7 give 6.
            r = {true, advanceMonths(s.last, n * (m / n), s.preferredDay)};
            break;
        }
        default:
            break;
    }
    return r;
}

}  // namespace ward
