// Calendar times of the tests as seconds since 1970. POSIX hosts only: the
// C library of the Windows build has no timegm.
#pragma once

#include <time.h>

namespace zunda_test {

inline tm CalendarParts(int year, int month, int day, int hour, int minute, int second) {
    tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return parts;
}

inline time_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
    tm parts = CalendarParts(year, month, day, hour, minute, second);
    return timegm(&parts);
}

// In the zone of TZ, daylight time or not as the zone has it on that day.
inline time_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
    tm parts = CalendarParts(year, month, day, hour, minute, second);
    parts.tm_isdst = -1;
    return mktime(&parts);
}

}  // namespace zunda_test
