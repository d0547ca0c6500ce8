// SPDX-License-Identifier: MIT
// The timestamp field's digits, and the syslog mirror's severities. Pure
// formatting: runs outside the sandbox, and under qemu-arm in the device build.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include <syslog.h>

#include "log_internal.h"
#include "vigil/log.h"

namespace {

// Every stamp reads as "%04d/%02d/%02d %02d:%02d:%02d" prints it, cut to
// 19 characters when a field prints wider.
TEST(LogStamp, ReadsAsTheStampFormatPrintsIt) {
    struct Row {
        int year, mon, mday, hour, min, sec;  // struct tm fields, raw
        const char *stamp;
    };
    const Row rows[] = {
        {131, 1, 3, 4, 5, 6, "2031/02/03 04:05:06"},
        {100, 0, 1, 0, 0, 0, "2000/01/01 00:00:00"},
        {163, 11, 31, 23, 59, 60, "2063/12/31 23:59:60"},
        {-1900, -1, 0, 0, 0, 0, "0000/00/00 00:00:00"},
        {8099, 98, 99, 99, 99, 99, "9999/99/99 99:99:99"},
        {8100, 0, 1, 2, 3, 4, "10000/01/01 02:03:0"},
        {-1901, 0, 1, 2, 3, 4, "-001/01/01 02:03:04"},
        {-2900, 0, 1, 2, 3, 4, "-1000/01/01 02:03:0"},
        {131, 99, 1, 2, 3, 4, "2031/100/01 02:03:0"},
        {131, -2, 1, 2, 3, 4, "2031/-1/01 02:03:04"},
        {131, 1, 100, 2, 3, 4, "2031/02/100 02:03:0"},
        {131, 1, -5, 2, 3, 4, "2031/02/-5 02:03:04"},
        {131, 1, 3, 4, 5, 123, "2031/02/03 04:05:12"},
        {INT_MAX, INT_MAX, 3, 4, 5, 6, "2147485547/21474836"},
        {INT_MIN, 1, 3, 4, 5, 6, "-2147481748/02/03 0"},
    };
    for (const Row &row : rows) {
        struct tm t = {};
        t.tm_year = row.year;
        t.tm_mon = row.mon;
        t.tm_mday = row.mday;
        t.tm_hour = row.hour;
        t.tm_min = row.min;
        t.tm_sec = row.sec;
        char stamp[20];
        std::memset(stamp, '#', sizeof stamp);
        LOG_PrintStamp(&t, stamp);
        EXPECT_EQ(std::string(stamp, 19), row.stamp) << "row " << row.stamp;
        EXPECT_EQ(stamp[19], '#') << "row " << row.stamp << ": wrote past 19 characters";
    }
}

}  // namespace

namespace {

// The mirror's severities: levels the run log keeps are never sent as an
// emergency, and the finer levels fall to debug.
TEST(LogSyslog, SeverityOfEachLevel) {
    const int rows[][2] = {{-1, LOG_WARNING}, {0, LOG_WARNING}, {1, LOG_NOTICE},
                           {2, LOG_INFO},     {3, LOG_DEBUG},   {INT_MAX, LOG_DEBUG}};
    for (const auto &row : rows) EXPECT_EQ(row[1], LOG_SyslogSeverity(row[0])) << "level " << row[0];
}

}  // namespace
