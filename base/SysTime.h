// Date-time record: calendar fields of one instant, either on the local clock or in UTC.
#pragma once
#include <cstdint>
#include <ctime>
#include <sys/time.h>

struct SysTime {
    uint16_t year = 0;
    uint16_t month = 0;      // 1-12
    uint16_t dayOfWeek = 0;  // 0 = Sunday
    uint16_t day = 0;        // 1-31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
    bool isLocal = true;  // false: the fields are UTC

    // The current time on the local clock / in UTC.
    static SysTime getCurrentLocal() { return fromClock(true); }
    static SysTime getCurrentUtc() { return fromClock(false); }
    void getCurrentLocalTime() { *this = getCurrentLocal(); }
    void getCurrentUtcTime() { *this = getCurrentUtc(); }

    // Fills the fields from seconds since the Unix epoch (and milliseconds).
    void setFromUnix(time_t t, uint16_t ms, bool local) {
        struct tm tmv {};
        if (local) localtime_r(&t, &tmv);
        else gmtime_r(&t, &tmv);
        year = uint16_t(tmv.tm_year + 1900);
        month = uint16_t(tmv.tm_mon + 1);
        dayOfWeek = uint16_t(tmv.tm_wday);
        day = uint16_t(tmv.tm_mday);
        hour = uint16_t(tmv.tm_hour);
        minute = uint16_t(tmv.tm_min);
        second = uint16_t(tmv.tm_sec);
        milliseconds = ms;
        isLocal = local;
    }

private:
    static SysTime fromClock(bool local) {
        struct timeval tv {};
        gettimeofday(&tv, nullptr);
        SysTime st;
        st.setFromUnix(tv.tv_sec, uint16_t(tv.tv_usec / 1000), local);
        return st;
    }
};
