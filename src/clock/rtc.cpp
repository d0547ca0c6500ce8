// SPDX-License-Identifier: MIT
// The hardware clock and the time record: M_Pub_GetRTCTime and
// M_Pub_SetRTCTime. The clock keeps local time, so its fields go into the
// record unchanged. Diagnostics go to standard output, never to the run log.
#include <stdio.h>
#include <string.h>

#include "rtc_device.h"
#include "vigil/timeex.h"

namespace {

// rtc_time counts years from 1900, the record from 2000.
constexpr int kTmYearOf2000 = 100;

void PrintRtcDate(const char *label, const struct rtc_time &tm) {
    printf("%s date/time: %d/%d/%d %02d:%02d:%02d\n", label, tm.tm_mday, tm.tm_mon + 1,
           tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Replaces the time word; bytes 0..3 stay as the caller had them. Each
// value keeps only the low bits of its field: from 2064 on the year wraps to 0.
void CopyClockToRecord(const struct rtc_time &tm, MY_TIMEEX_S *rec) {
    MY_TIMEEX_FIELDS_S fields;
    M_TimeEx_Unpack(rec, &fields);
    fields.sec = static_cast<uint8_t>(tm.tm_sec & MY_TIMEEX_MASK(MY_TIMEEX_SEC_BITS));
    fields.min = static_cast<uint8_t>(tm.tm_min & MY_TIMEEX_MASK(MY_TIMEEX_MIN_BITS));
    fields.hour = static_cast<uint8_t>(tm.tm_hour & MY_TIMEEX_MASK(MY_TIMEEX_HOUR_BITS));
    fields.day = static_cast<uint8_t>(tm.tm_mday & MY_TIMEEX_MASK(MY_TIMEEX_DAY_BITS));
    fields.month = static_cast<uint8_t>((tm.tm_mon + 1) & MY_TIMEEX_MASK(MY_TIMEEX_MONTH_BITS));
    fields.year = static_cast<uint8_t>((tm.tm_year - kTmYearOf2000) &
                                       MY_TIMEEX_MASK(MY_TIMEEX_YEAR_BITS));
    M_TimeEx_Pack(&fields, rec);
}

// No range test: the kernel refuses what the device cannot hold (month 0
// becomes tm_mon -1, hour 25 stays 25).
void CopyRecordToClock(const MY_TIMEEX_S &rec, struct rtc_time *tm) {
    MY_TIMEEX_FIELDS_S fields;
    M_TimeEx_Unpack(&rec, &fields);
    tm->tm_year = fields.year + kTmYearOf2000;
    tm->tm_mon = fields.month - 1;
    tm->tm_mday = fields.day;
    tm->tm_hour = fields.hour;
    tm->tm_min = fields.min;
    tm->tm_sec = fields.sec;
}

}  // namespace

int M_Pub_GetRTCTime(MY_TIMEEX_S *rec) {
    int fd = M_Rtc_Open();
    if (fd < 0) {
        puts("M_Pub_GetRTCTime : Can't open /dev/rtc0! ");
        return -1;
    }
    struct rtc_time tm;
    memset(&tm, 0, sizeof tm);
    if (M_Rtc_Read(fd, &tm) != 0) {
        printf("M_Pub_GetRTCTime(%d) err\n", fd);
        M_Rtc_Close(fd);
        return -1;
    }
    // A clock before 2000 has lost its time (flat backup battery): say
    // nothing, the time-parameter file takes over.
    if (tm.tm_year < kTmYearOf2000) {
        M_Rtc_Close(fd);
        return -1;
    }
    PrintRtcDate("RTC", tm);
    CopyClockToRecord(tm, rec);
    M_Rtc_Close(fd);
    return 1;
}

int M_Pub_SetRTCTime(const MY_TIMEEX_S *rec) {
    int fd = M_Rtc_Open();
    if (fd < 0) {
        puts("M_Pub_SetRTCTime : Can't open /dev/rtc0! ");
        return -1;
    }
    // Start from the device's own reading so that the weekday, day of the
    // year and daylight-saving members it keeps are written back unchanged.
    struct rtc_time tm;
    memset(&tm, 0, sizeof tm);
    if (M_Rtc_Read(fd, &tm) != 0) {
        M_Rtc_Close(fd);
        return -1;
    }
    CopyRecordToClock(*rec, &tm);
    PrintRtcDate("Set RTC", tm);
    if (M_Rtc_Write(fd, &tm) != 0) {
        printf("M_Pub_SetRTCTime(%d) err\n", fd);
        M_Rtc_Close(fd);
        return -1;
    }
    M_Rtc_Close(fd);
    return 0;
}
