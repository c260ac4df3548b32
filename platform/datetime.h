// Date-times as the class library keeps them: a double day count from 30 December 1899
// (the fraction is the time of day), in local time. Only days from 30 December 1899 on are
// handled exactly: earlier (negative) values follow the plain arithmetic, not the class library's
// own reading of them.
#pragma once
#include <cstdint>

namespace plat {

struct DateParts {
    int year, month, day;
};
struct TimeParts {
    int hour, minute, second, msec;
};

double encodeDate(int year, int month, int day);
double encodeTime(int hour, int minute, int second, int msec);
DateParts decodeDate(double dt);
TimeParts decodeTime(double dt);
int dayOfWeek(double dt);  // 1 = Sunday ... 7 = Saturday
int daysInMonth(int year, int month);
double incMonth(double dt, int months);  // keeps the day, clamped to the month's end
double fromUnixTime(int64_t seconds);    // local time
int64_t toUnixTime(double dt);

}  // namespace plat
