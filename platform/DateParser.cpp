/*
 * Formats a date record as mail date text, computing the weekday from the date itself and asking
 * mktime for the zone offset only when the record is local.
 */
#include "platform/DateParser.h"

#include <ctime>

#include "platform/StringBuffer.h"
#include "platform/SysTime.h"

namespace {

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Day of week (0 = Sunday) of a Gregorian date.
int weekday(int y, int m, int d) {
    // Month shifts for a year that starts in March, so that a leap day falls at its end. For 6
    // January 2027, y becomes 2026: (2026 + 506 - 20 + 5 + 0 + 6) % 7 = 3, Wednesday.
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3) y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + t[(m - 1) % 12] + d) % 7;
}

}  // namespace

int DateParser::localOffsetMinutes(const SysTime& t) {
    struct tm tmv {};
    tmv.tm_year = int(t.year) - 1900;
    tmv.tm_mon = int(t.month) - 1;
    tmv.tm_mday = int(t.day);
    tmv.tm_hour = int(t.hour);
    tmv.tm_min = int(t.minute);
    tmv.tm_sec = int(t.second);
    // A negative value has mktime work out whether daylight saving applies.
    tmv.tm_isdst = -1;
    if (mktime(&tmv) == time_t(-1)) return 0;
    return int(tmv.tm_gmtoff / 60);
}

void DateParser::sysTimeToRfc822(const SysTime& t, StringBuffer& out) {
    int month = (t.month >= 1 && t.month <= 12) ? t.month : 1;
    int wd = weekday(t.year, month, t.day);
    int off = t.isLocal ? localOffsetMinutes(t) : 0;
    char sign = off < 0 ? '-' : '+';
    // The sign is already taken, so -210 minutes prints as -0330.
    if (off < 0) off = -off;
    out.appendFormat("%s, %02u %s %04u %02u:%02u:%02u %c%02d%02d", kDays[wd], unsigned(t.day),
                     kMonths[month - 1], unsigned(t.year), unsigned(t.hour), unsigned(t.minute),
                     unsigned(t.second), sign, off / 60, off % 60);
}

void DateParser::currentDateRfc822(StringBuffer& out) { sysTimeToRfc822(SysTime::getCurrentLocal(), out); }
