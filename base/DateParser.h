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

    // ---- HTTP dates ----
    // Parses an HTTP date in any of its three forms: RFC 1123 / RFC 822
    // ("Sun, 06 Nov 1994 08:49:37 GMT", day name optional, numeric zones and the
    // North American zone names accepted), RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT")
    // and asctime ("Sun Nov  6 08:49:37 1994", read as UTC). The zone is applied, so
    // out is a UTC record. False when the text is not such a date; out is then
    // untouched. (cache/HttpCache.h's readHttpDate logs the refusal.)
    static bool parseRfc822Date(const char* text, SysTime& out);

    // ---- OLE Automation dates (days since 1899-12-30 00:00, time of day as the fraction) ----
    // The date as an OLE date of the local clock. A record flagged as UTC is first
    // turned into local time, in t itself. False (out 0.0) when the record holds no
    // valid calendar date.
    static bool sysTimeToVariantTime(SysTime& t, double& out);
    // The OLE date as a record flagged as local time (rounded to the millisecond).
    // False, with out untouched, for a value that is not finite or lies outside the
    // years 100 to 9999.
    static bool variantTimeToSysTime(double v, SysTime& out);
    // Turns a record flagged as UTC into the same instant on the local clock; a local
    // record stays as it is.
    static void toLocalTime(SysTime& t);
};
