// RFC 822 date text with fixed English day and month names (never the C library's
// locale-dependent names).
#pragma once

struct SysTime;
class StringBuffer;

class DateParser {
public:
    // Appends "Wed, 06 Jan 2027 09:05:03 +0100": English three-letter day name (computed
    // from the date), comma, blank, two-digit day, month name, four-digit year,
    // hh:mm:ss and the offset from UTC: the local offset at that date for a local
    // record, "+0000" for a UTC record.
    static void sysTimeToRfc822(const SysTime& t, StringBuffer& out);
    // Appends the current local date and time in the same form.
    static void currentDateRfc822(StringBuffer& out);
    // Offset of the local clock from UTC, in minutes, at the given local date-time.
    static int localOffsetMinutes(const SysTime& localTime);
};
