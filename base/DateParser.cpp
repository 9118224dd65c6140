/*
 * Converts date records to RFC 822 text, reads HTTP-style date text back, and maps records to and
 * from OLE Automation day numbers. Apart from the formatter, which uses weekday() and the C
 * library's zone offset, the conversions rest on one day count from 1970-01-01: daysFromCivil
 * makes it from a date and setFields turns it back into calendar fields. Text is read through a
 * DateCursor that the small parsers move forward in turn, so the order of their calls is the
 * grammar. Parsed text gives a UTC record, while OLE day numbers stand for local time.
 */
#include "base/DateParser.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "base/AsciiCase.h"
#include "base/StringBuffer.h"
#include "base/SysTime.h"

namespace {

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Day of week (0 = Sunday) of a Gregorian date.
int weekday(int y, int m, int d) {
    // January and February count as months of the year before, so a leap day falls at the end of
    // the counted year and the month offsets need no leap case. 1970-01-01 gives 1969 + 492 - 19 +
    // 4 + 0 + 1 = 2447, and 2447 % 7 = 4, Thursday.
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
    // -1 makes mktime work out for itself whether daylight saving applies on that date. It also
    // fills tm_gmtoff, the seconds east of UTC that are read below.
    tmv.tm_isdst = -1;
    if (mktime(&tmv) == time_t(-1)) return 0;
    return int(tmv.tm_gmtoff / 60);
}

void DateParser::sysTimeToRfc822(const SysTime& t, StringBuffer& out) {
    // A month outside 1 to 12 is written as January, which keeps both table lookups below in
    // bounds. The other fields are printed as they stand.
    int month = (t.month >= 1 && t.month <= 12) ? t.month : 1;
    int wd = weekday(t.year, month, t.day);
    int off = t.isLocal ? localOffsetMinutes(t) : 0;
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off first, since / and % on a negative offset would each give a negative
    // part. -330 is written as '-', 05 and 30.
    if (off < 0) off = -off;
    out.appendFormat("%s, %02u %s %04u %02u:%02u:%02u %c%02d%02d", kDays[wd], unsigned(t.day),
                     kMonths[month - 1], unsigned(t.year), unsigned(t.hour), unsigned(t.minute),
                     unsigned(t.second), sign, off / 60, off % 60);
}

void DateParser::currentDateRfc822(StringBuffer& out) { sysTimeToRfc822(SysTime::getCurrentLocal(), out); }

// ---- HTTP dates and OLE Automation dates ---------------------------------------------

namespace {

// Days from 1970-01-01 to a Gregorian date (proleptic; y may be any year).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day is the last day of the year. For 1970-01-01, y
    // becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe within 0 to 399; plain division would
    // round toward zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// The Gregorian date of a day count from 1970-01-01.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Takes the leap days out of the day within the 400-year era before dividing by 365. Day 0 has
    // doe 135080, so (135080 - 92 + 3 - 0) / 365 = 369, the year 1969 counted from March.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // mp counts months from March, so January and February belong to the next calendar year.
    if (m <= 2) ++y;
}

unsigned daysInMonth(int64_t y, unsigned m) {
    // m must be 1 to 12, as it is used as an index unchecked. validCalendar tests the month first,
    // and the parser's month comes from monthFromName.
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return kDays[m - 1];
}

// Day count of 1899-12-30 (OLE day 0) from 1970-01-01.
const int64_t kOleEpochDays = daysFromCivil(1899, 12, 30);

// Fills the calendar fields of a record from a day count and a time of day.
void setFields(SysTime& t, int64_t days, unsigned secOfDay, unsigned ms) {
    // isLocal is left alone, so the caller has to set it. The year is cut to 16 bits, so callers
    // must keep the day count within a range that fits.
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    t.year = uint16_t(y);
    t.month = uint16_t(m);
    t.day = uint16_t(d);
    int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
    // % keeps the sign of a negative count: day -5 gives -1, which becomes 6, Saturday.
    if (wd < 0) wd += 7;
    t.dayOfWeek = uint16_t(wd);
    t.hour = uint16_t(secOfDay / 3600);
    t.minute = uint16_t(secOfDay / 60 % 60);
    t.second = uint16_t(secOfDay % 60);
    t.milliseconds = uint16_t(ms);
}

bool validCalendar(const SysTime& t) {
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= daysInMonth(t.year, t.month) && t.hour < 24 &&
           t.minute < 60 && t.second < 60 && t.milliseconds < 1000;
}

// Cursor over the date text: a position and an end, never past the end.
struct DateCursor {
    std::string_view s;
    size_t pos = 0;

    bool atEnd() const { return pos >= s.size(); }
    char peek() const { return pos < s.size() ? s[pos] : '\0'; }
    void skipBlanks() {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r' || s[pos] == '\n')) ++pos;
    }
    std::string_view word() {
        size_t b = pos;
        while (pos < s.size() && ascii::isAlpha(s[pos])) ++pos;
        // Empty when no letter stands here. No name table holds an empty name, so the lookups then
        // fail without a separate test.
        return s.substr(b, pos - b);
    }
    // Up to maxDigits decimal digits; false when there is none.
    bool number(size_t maxDigits, unsigned& value, size_t& count) {
        value = 0;
        count = 0;
        while (pos < s.size() && ascii::isDigit(s[pos]) && count < maxDigits) {
            value = value * 10 + unsigned(s[pos] - '0');
            ++pos;
            ++count;
        }
        // Also false when another digit follows the last one allowed: "123" read with maxDigits 2
        // fails instead of giving 12 and leaving the 3 for the next step. The cursor has moved
        // even then.
        return count > 0 && !(pos < s.size() && ascii::isDigit(s[pos]));
    }
    bool expect(char c) {
        // On a mismatch the cursor stays where it is, so a caller may ignore the result to make a
        // character optional.
        if (peek() != c) return false;
        ++pos;
        return true;
    }
};

bool monthFromName(std::string_view w, unsigned& m) {
    static const char* const kNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    static const char* const kLong[] = {"january", "february", "march",     "april",   "may",      "june",
                                        "july",    "august",   "september", "october", "november", "december"};
    for (unsigned i = 0; i < 12; ++i) {
        if (ascii::equalsNoCase(w, kNames[i]) || ascii::equalsNoCase(w, kLong[i])) {
            m = i + 1;
            return true;
        }
    }
    return false;
}

bool isDayName(std::string_view w) {
    static const char* const kShort[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    static const char* const kLong[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
    for (unsigned i = 0; i < 7; ++i)
        if (ascii::equalsNoCase(w, kShort[i]) || ascii::equalsNoCase(w, kLong[i])) return true;
    return false;
}

// hh:mm[:ss]
bool parseTime(DateCursor& c, unsigned& h, unsigned& mi, unsigned& se) {
    size_t n;
    se = 0;
    if (!c.number(2, h, n) || !c.expect(':') || !c.number(2, mi, n)) return false;
    if (c.peek() == ':') {
        ++c.pos;
        if (!c.number(2, se, n)) return false;
    }
    if (h > 23 || mi > 59 || se > 60) return false;
    if (se == 60) se = 59;  // a leap second is read as the second before it
    return true;
}

// The zone's offset from UTC in minutes; a missing zone is UTC.
bool parseZone(DateCursor& c, int& offsetMinutes) {
    offsetMinutes = 0;
    c.skipBlanks();
    if (c.atEnd()) return true;
    char ch = c.peek();
    if (ch == '+' || ch == '-') {
        ++c.pos;
        unsigned v;
        size_t n;
        // All four digits are required, because the value is split by hundreds: "+0530" reads as
        // 530, giving 5 * 60 + 30 = 330 minutes.
        if (!c.number(4, v, n) || n != 4 || v % 100 > 59) return false;
        offsetMinutes = int(v / 100 * 60 + v % 100);
        if (ch == '-') offsetMinutes = -offsetMinutes;
        return true;
    }
    std::string_view z = c.word();
    struct Zone { const char* name; int hours; };
    static const Zone kZones[] = {{"GMT", 0},  {"UT", 0},   {"UTC", 0},  {"Z", 0},   {"EST", -5},
                                  {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6},
                                  {"PST", -8}, {"PDT", -7}};
    for (const Zone& zone : kZones) {
        if (ascii::equalsNoCase(z, zone.name)) {
            offsetMinutes = zone.hours * 60;
            // "GMT+0100" and the like: an offset written after the name.
            if (c.peek() == '+' || c.peek() == '-') {
                int extra = 0;
                // The cursor stands on a sign here, so the inner call takes the numeric branch and
                // goes no deeper. Both offsets are added: "GMT+0100" gives 0 + 60.
                if (!parseZone(c, extra)) return false;
                offsetMinutes += extra;
            }
            return true;
        }
    }
    return false;
}

bool parseHttpDate(std::string_view text, SysTime& out) {
    // out is written only at the very end, so a failed parse leaves the caller's record as it was.
    // Text after the zone is not looked at.
    DateCursor c{text, 0};
    c.skipBlanks();
    unsigned day = 0, month = 0, year = 0, h = 0, mi = 0, se = 0;
    size_t yearDigits = 0, n = 0;
    int offset = 0;

    std::string_view w;
    if (ascii::isAlpha(c.peek())) {
        // A first word may be a day name or already the month, so the position is kept to read it
        // again. The day name is not compared with the date.
        size_t save = c.pos;
        w = c.word();
        if (isDayName(w)) {
            c.skipBlanks();
            // The comma is optional, which lets asctime's "Sun Nov" through as well as "Sun, 06".
            c.expect(',');
            c.skipBlanks();
        } else {
            c.pos = save;  // no day name: the month comes first (asctime without it)
        }
    }
    if (ascii::isDigit(c.peek())) {
        // RFC 1123 "06 Nov 1994" or RFC 850 "06-Nov-94", then the time and the zone.
        if (!c.number(2, day, n)) return false;
        bool dashes = c.peek() == '-';
        if (dashes) ++c.pos; else c.skipBlanks();
        if (!monthFromName(c.word(), month)) return false;
        if (dashes) {
            if (!c.expect('-')) return false;
        } else {
            c.skipBlanks();
        }
        if (!c.number(4, year, yearDigits) || (yearDigits != 2 && yearDigits != 4)) return false;
        c.skipBlanks();
        if (!parseTime(c, h, mi, se)) return false;
        if (!parseZone(c, offset)) return false;
    } else {
        // asctime "Nov  6 08:49:37 1994" (a zone after the year is taken when present).
        if (!monthFromName(c.word(), month)) return false;
        c.skipBlanks();
        if (!c.number(2, day, n)) return false;
        c.skipBlanks();
        if (!parseTime(c, h, mi, se)) return false;
        c.skipBlanks();
        if (!c.number(4, year, yearDigits) || yearDigits != 4) return false;
        if (!parseZone(c, offset)) return false;
    }
    // Two digits mean 1970 to 2069: 94 becomes 1994 and 69 becomes 2069. A year written "0094" has
    // four digits, stays 94 and fails the range check.
    if (yearDigits == 2) year += year < 70 ? 2000 : 1900;
    if (year < 1601 || year > 9999) return false;
    if (day < 1 || day > daysInMonth(year, month)) return false;

    // The offset is subtracted to reach UTC: 01:00 at +0200 on 6 November becomes 23:00 on the
    // 5th.
    int64_t secs = daysFromCivil(year, month, day) * 86400 + int64_t(h) * 3600 + int64_t(mi) * 60 + se -
                   int64_t(offset) * 60;
    // Rounds down before 1970 as well, so secOfDay stays within 0 to 86399: secs -1 gives day -1
    // and second 86399.
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    unsigned secOfDay = unsigned(secs - days * 86400);
    SysTime t;
    setFields(t, days, secOfDay, 0);
    // Checked again because the zone can carry a date over the edge: 9999-12-31 23:00 -0200 falls
    // in the year 10000.
    if (t.year < 1601 || t.year > 9999) return false;
    t.isLocal = false;
    out = t;
    return true;
}

}  // namespace

bool DateParser::parseRfc822Date(const char* text, SysTime& out) {
    return parseHttpDate(std::string_view(text ? text : ""), out);
}

void DateParser::toLocalTime(SysTime& t) {
    if (t.isLocal) return;
    if (!validCalendar(t)) {
        // A record that names no real date is only marked local; its fields stay as they are, so
        // sysTimeToVariantTime still rejects it afterwards.
        t.isLocal = true;
        return;
    }
    int64_t secs = daysFromCivil(t.year, t.month, t.day) * 86400 + int64_t(t.hour) * 3600 + int64_t(t.minute) * 60 +
                   t.second;
    t.setFromUnix(time_t(secs), t.milliseconds, true);
}

bool DateParser::sysTimeToVariantTime(SysTime& t, double& out) {
    out = 0.0;
    // Changes the caller's record, not a copy: a UTC record is converted in place before its day
    // number is computed.
    toLocalTime(t);
    if (!validCalendar(t)) return false;
    int64_t days = daysFromCivil(t.year, t.month, t.day) - kOleEpochDays;
    double frac = (double(t.hour) * 3600.0 + double(t.minute) * 60.0 + double(t.second) +
                   double(t.milliseconds) / 1000.0) / 86400.0;
    // Before day 0 the whole part counts days back while the fraction still counts
    // forward from midnight: 1899-12-29 06:00 is -1.25.
    out = days < 0 ? double(days) - frac : double(days) + frac;
    return true;
}

bool DateParser::variantTimeToSysTime(double v, SysTime& out) {
    // 0100-01-01 and 9999-12-31 24:00 bound the values that name a date.
    if (!std::isfinite(v) || v < -657434.0 || v >= 2958466.0) return false;
    double whole = std::trunc(v);
    int64_t days = int64_t(whole);
    // The fraction's size is the time of day on either side of day 0: -1.25 gives day -1 and
    // 21600000 ms, 06:00. Values between -1 and 0 therefore fall on day 0, just like their
    // positive twins.
    int64_t ms = int64_t(std::llround(std::fabs(v - whole) * 86400000.0));
    // Rounding to whole milliseconds can reach a full day, which would give hour 24; it becomes
    // midnight of the next day instead. Adding one is right before day 0 too, as time there still
    // runs forward.
    if (ms >= 86400000) {
        ms = 0;
        ++days;
    }
    SysTime t;
    setFields(t, days + kOleEpochDays, unsigned(ms / 1000), unsigned(ms % 1000));
    t.isLocal = true;
    out = t;
    return true;
}
