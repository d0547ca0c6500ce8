// SPDX-License-Identifier: MIT
// The system-clock value of a record, without touching any clock. Runs on
// the host and, in the armhf build, under qemu-arm: the years past 2038 are
// there for the device's 32-bit ARM. Each row's "now" shares its
// daylight-saving state with the record's date, so the rows hold in any zone.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include <limits>
#include <string>

#include "records.h"

namespace {

using clocktest::Rec;
using clocktest::Show;

constexpr time_t kWinterNow = 1705320000;  // 2024-01-15 12:00:00 UTC
constexpr time_t kSummerNow = 1721044800;  // 2024-07-15 12:00:00 UTC

std::string LocalText(time_t seconds) {
    struct tm tm;
    if (localtime_r(&seconds, &tm) == nullptr) return "<no local time>";
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

struct Row {
    const char *name;
    MY_TIMEEX_S rec;
    time_t now;
    const char *local;  // the local time the seconds stand for
};

const Row kRows[] = {
    {"plain record", Rec(24, 3, 5, 7, 8, 9), kWinterNow, "2024-03-05 07:08:09"},
    {"plain summer record", Rec(24, 7, 5, 7, 8, 9), kSummerNow, "2024-07-05 07:08:09"},
    {"month 0 is December of the year before", Rec(24, 0, 15, 7, 8, 9), kWinterNow,
     "2023-12-15 07:08:09"},
    {"month 13 is January", Rec(24, 13, 5, 7, 8, 9), kWinterNow, "2024-01-05 07:08:09"},
    {"month 15 is March", Rec(24, 15, 5, 7, 8, 9), kWinterNow, "2024-03-05 07:08:09"},
    {"day 0 is the last day of the month before", Rec(24, 3, 0, 7, 8, 9), kWinterNow,
     "2024-02-29 07:08:09"},
    {"day 31 of February rolls into March", Rec(23, 2, 31, 7, 8, 9), kWinterNow,
     "2023-03-03 07:08:09"},
    {"hour 25 is 01 of the same day", Rec(24, 3, 5, 25, 8, 9), kWinterNow, "2024-03-05 01:08:09"},
    {"min and sec 63 are 03", Rec(24, 3, 5, 7, 63, 63), kWinterNow, "2024-03-05 07:03:03"},
    {"year 31", Rec(31, 12, 31, 23, 59, 59), kWinterNow, "2031-12-31 23:59:59"},
    {"year 35 is 2035", Rec(35, 7, 1, 12, 0, 0), kSummerNow, "2035-07-01 12:00:00"},
    {"year 40: past the 32-bit end of time", Rec(40, 1, 1, 0, 0, 0), kWinterNow,
     "2040-01-01 00:00:00"},
    {"year 63: the last the record holds", Rec(63, 12, 31, 23, 59, 59), kWinterNow,
     "2063-12-31 23:59:59"},
};

TEST(SysTimeSeconds, EachRecordStandsForItsLocalTime) {
    for (const Row &row : kRows) {
        time_t seconds = -2;
        ASSERT_EQ(0, M_Pub_SysTimeSeconds(&row.rec, row.now, &seconds)) << row.name;
        EXPECT_EQ(row.local, LocalText(seconds)) << row.name << " (" << Show(row.rec) << ")";
        if (std::stoi(row.local) >= 2038) {
            EXPECT_GT(static_cast<int64_t>(seconds), INT32_MAX) << row.name;
        }
    }
}

TEST(SysTimeSeconds, NowWithoutLocalTimeGivesNothing) {
    MY_TIMEEX_S rec = Rec(24, 3, 5, 7, 8, 9);
    time_t seconds = 12345;
    EXPECT_EQ(-1, M_Pub_SysTimeSeconds(&rec, std::numeric_limits<time_t>::max(), &seconds));
    EXPECT_EQ(12345, seconds);
}

// The record has no daylight-saving flag: the one of "now" is applied, so a
// summer record read in winter lands an hour later in summer time, and the
// other way round. Needs a zone with daylight saving, set here.
TEST(SysTimeSeconds, DaylightSavingFlagOfNowApplies) {
    const char *oldTz = getenv("TZ");
    std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const Row rows[] = {
        {"summer record, winter now", Rec(24, 7, 5, 7, 8, 9), kWinterNow, "2024-07-05 08:08:09"},
        {"winter record, summer now", Rec(24, 1, 5, 7, 8, 9), kSummerNow, "2024-01-05 06:08:09"},
    };
    for (const Row &row : rows) {
        time_t seconds = -2;
        ASSERT_EQ(0, M_Pub_SysTimeSeconds(&row.rec, row.now, &seconds)) << row.name;
        EXPECT_EQ(row.local, LocalText(seconds)) << row.name;
    }
    if (oldTz) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
