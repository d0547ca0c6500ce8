// SPDX-License-Identifier: MIT
// The system-clock value of a time record. Kept apart from the call that
// sets the clock so that it can be checked anywhere, also on the device's
// 32-bit ARM, where time_t must be 64-bit to reach 2063.
#include <time.h>

#include "vigil/timeex.h"

namespace {

// struct tm counts years from 1900, the record from 2000.
constexpr int kTmYearOf2000 = 100;
constexpr int kMonthsPerYear = 12;
constexpr int kHoursPerDay = 24;
constexpr int kMinutesPerHour = 60;
constexpr int kSecondsPerMinute = 60;

}  // namespace

int M_Pub_SysTimeSeconds(const MY_TIMEEX_S *rec, time_t now, time_t *seconds) {
    struct tm tm;
    if (localtime_r(&now, &tm) == nullptr) return -1;
    MY_TIMEEX_FIELDS_S fields;
    M_TimeEx_Unpack(rec, &fields);
    // All 6 bits of the year, as for the hardware clock: 2000..2063.
    tm.tm_year = fields.year + kTmYearOf2000;
    // Truncating remainder: month 0 gives -1, which mktime turns into
    // December of the year before.
    tm.tm_mon = (static_cast<int>(fields.month) - 1) % kMonthsPerYear;
    // Day 0 is left for mktime: the last day of the month before.
    tm.tm_mday = fields.day;
    tm.tm_hour = fields.hour % kHoursPerDay;
    tm.tm_min = fields.min % kMinutesPerHour;
    tm.tm_sec = fields.sec % kSecondsPerMinute;
    // tm_isdst stays as it is now: the record carries no daylight-saving flag.
    *seconds = mktime(&tm);
    return 0;
}
