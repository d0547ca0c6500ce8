// SPDX-License-Identifier: MIT
// The clock calls against the sandbox's hardware clock (/sim/rtc, set calls
// recorded in /sim/rtc-set.log) and its recorded settimeofday
// (/sim/settimeofday.log). Runs only inside the device sandbox.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "capture.h"
#include "device.h"
#include "records.h"

namespace {

using clocktest::CaptureStdout;
using clocktest::Image;
using clocktest::Rec;
using vigiltest::ReadFile;
using vigiltest::WriteFile;

constexpr const char *kRtcState = "/sim/rtc";
constexpr const char *kRtcSetLog = "/sim/rtc-set.log";
constexpr const char *kSysTimeLog = "/sim/settimeofday.log";
constexpr double kPauseS = 0.05;  // between attempts of the boot synchronisation
constexpr unsigned kHangLimitS = 600;  // device seconds, for all rows of the boot synchronisation

// Hardware clock readings, as /sim/rtc lines.
constexpr const char *kClock2024 = "ok 9 8 7 5 2 124 2 64 0";        // Tue 5 March 2024 07:08:09
constexpr const char *kClock1999 = "ok 59 59 23 31 11 99 5 364 0";   // Fri 31 December 1999
constexpr const char *kClock2000 = "ok 0 0 0 1 0 100 6 0 0";         // Sat 1 January 2000, reset
constexpr const char *kClockNone = nullptr;                          // no /dev/rtc0

void SetRtc(const char *state) {
    unlink(kRtcState);
    if (state) WriteFile(kRtcState, std::string(state) + "\n");
}

// Contents that lay something other than a regular file at a path.
const std::string kFifo = "<fifo>";
const std::string kFolder = "<folder>";

void Lay(const char *path, const std::string &content) {
    if (content == kFifo) {
        mkfifo(path, 0644);
    } else if (content == kFolder) {
        mkdir(path, 0755);
    } else {
        WriteFile(path, content);
    }
}

int LowestFreeFd() {
    int fd = open("/dev/null", O_RDONLY);
    close(fd);
    return fd;
}

int OpenFdCount() {
    int n = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
    return n;
}

// Expected output with "{fd}" standing for a descriptor number.
std::string WithFd(std::string text, int fd) {
    for (size_t at; (at = text.find("{fd}")) != std::string::npos;) {
        text.replace(at, 4, std::to_string(fd));
    }
    return text;
}

std::string Repeat(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The settimeofday line for a local time, with the daylight-saving flag the
// clock has now (the record carries none).
std::string SysTimeLine(const char *local) {
    if (local == nullptr) return "";
    struct tm tm = {};
    strptime(local, "%Y-%m-%d %H:%M:%S", &tm);
    time_t now = time(nullptr);
    struct tm nowTm;
    localtime_r(&now, &nowTm);
    tm.tm_isdst = nowTm.tm_isdst;
    return std::to_string(static_cast<long long>(mktime(&tm))) + " 0\n";
}

std::string FileOf(const MY_TIMEEX_S &rec) {
    uint8_t image[MY_TIMEEX_IMAGE_BYTES];
    M_TimeEx_Store(&rec, image);
    M_dataEncypt_Datafile(reinterpret_cast<char *>(image), sizeof image);
    return std::string(reinterpret_cast<char *>(image), sizeof image);
}

double DeviceSeconds() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// What one call did: its result, what it printed, the lowest free descriptor
// when it started (the one it opens first), descriptors it left open, and
// the device time it took.
struct Outcome {
    int result = 0;
    std::string out;
    int firstFd = -1;
    int leftOpen = 0;
    double seconds = 0;
};

template <typename Fn>
Outcome Observe(Fn call) {
    Outcome got;
    int fds = OpenFdCount();
    double start = DeviceSeconds();
    got.out = CaptureStdout([&] {
        got.firstFd = LowestFreeFd();
        got.result = call();
    });
    got.seconds = DeviceSeconds() - start;
    got.leftOpen = OpenFdCount() - fds;
    return got;
}

class Clock : public ::testing::Test {
protected:
    // Descriptors held open for the whole program, so that the clock's
    // descriptor number is well above any errno value it could be mistaken for.
    static void SetUpTestSuite() {
        for (int i = 0; i < 8; ++i) open("/dev/null", O_RDONLY);
    }

    void SetUp() override {
        for (const char *path : {kRtcState, kRtcSetLog, kSysTimeLog, M_TIMEPARAM_PATH,
                                 M_TIMEPARAM_BACKUP_PATH}) {
            remove(path);
        }
    }
};

// ---- hardware clock into record ---------------------------------------------

TEST_F(Clock, GetRtcTime) {
    struct Row {
        const char *name;
        const char *clock;
        int result;
        const char *out;
        const char *image;  // the record afterwards
    };
    // The record starts as a5 a5 a5 a5 5a 5a 5a 5a: bytes 0..3 must survive.
    const char *untouched = "a5 a5 a5 a5 5a 5a 5a 5a";
    const Row rows[] = {
        {"device missing", kClockNone, -1, "M_Pub_GetRTCTime : Can't open /dev/rtc0! \n", untouched},
        {"read refused", "read-refused 9 8 7 5 2 124 2 64 0", -1, "M_Pub_GetRTCTime({fd}) err\n",
         untouched},
        {"31 December 1999 is silent", kClock1999, -1, "", untouched},
        {"1 January 2000", "ok 0 0 0 1 0 100 6 0 0", 1, "RTC date/time: 1/1/2000 00:00:00\n",
         "a5 a5 a5 a5 00 00 42 00"},
        {"5 March 2024 07:08:09", kClock2024, 1, "RTC date/time: 5/3/2024 07:08:09\n",
         "a5 a5 a5 a5 09 72 ca 60"},
        {"2070 wraps to year 6", "ok 0 0 12 1 5 170 0 0 0", 1, "RTC date/time: 1/6/2070 12:00:00\n",
         "a5 a5 a5 a5 00 c0 82 19"},
    };
    for (const Row &row : rows) {
        SetRtc(row.clock);
        const uint8_t start[MY_TIMEEX_IMAGE_BYTES] = {0xa5, 0xa5, 0xa5, 0xa5, 0x5a, 0x5a, 0x5a, 0x5a};
        MY_TIMEEX_S rec;
        M_TimeEx_Load(start, &rec);
        Outcome got = Observe([&] { return M_Pub_GetRTCTime(&rec); });
        EXPECT_EQ(row.result, got.result) << row.name;
        EXPECT_EQ(WithFd(row.out, got.firstFd), got.out) << row.name;
        EXPECT_EQ(row.image, Image(rec)) << row.name;
        EXPECT_EQ(0, got.leftOpen) << row.name << ": descriptor left open";
    }
}

// ---- record into hardware clock ---------------------------------------------

TEST_F(Clock, SetRtcTime) {
    struct Row {
        const char *name;
        const char *clock;
        MY_TIMEEX_S rec;
        int result;
        const char *out;
        const char *setLog;  // what the device accepted
    };
    const char *plainLine = "Set RTC date/time: 5/3/2024 07:08:09\n";
    const Row rows[] = {
        {"device missing", kClockNone, Rec(24, 3, 5, 7, 8, 9), -1,
         "M_Pub_SetRTCTime : Can't open /dev/rtc0! \n", ""},
        {"read refused: nothing written", "read-refused 0 0 0 1 0 99 5 364 0",
         Rec(24, 3, 5, 7, 8, 9), -1, "", ""},
        {"write refused after the date line", "write-refused 0 0 0 1 0 99 5 364 0",
         Rec(24, 3, 5, 7, 8, 9), -1,
         "Set RTC date/time: 5/3/2024 07:08:09\nM_Pub_SetRTCTime({fd}) err\n", ""},
        // Weekday, day of the year and daylight-saving flag stay the device's.
        {"plain record", "ok 0 0 0 31 11 99 5 364 1", Rec(24, 3, 5, 7, 8, 9), 0, plainLine,
         "9 8 7 5 2 124 5 364 1\n"},
        {"month 0 reaches the device as -1", kClock1999, Rec(24, 0, 15, 7, 8, 9), -1,
         "Set RTC date/time: 15/0/2024 07:08:09\nM_Pub_SetRTCTime({fd}) err\n", ""},
        {"hour 25 reaches the device unchanged", kClock1999, Rec(24, 3, 5, 25, 8, 9), -1,
         "Set RTC date/time: 5/3/2024 25:08:09\nM_Pub_SetRTCTime({fd}) err\n", ""},
        {"year 35 is 2035", kClock1999, Rec(35, 7, 1, 12, 0, 0), 0,
         "Set RTC date/time: 1/7/2035 12:00:00\n", "0 0 12 1 6 135 5 364 0\n"},
        {"year 63 is 2063", kClock1999, Rec(63, 12, 31, 23, 59, 59), 0,
         "Set RTC date/time: 31/12/2063 23:59:59\n", "59 59 23 31 11 163 5 364 0\n"},
    };
    for (const Row &row : rows) {
        SetRtc(row.clock);
        unlink(kRtcSetLog);
        Outcome got = Observe([&] { return M_Pub_SetRTCTime(&row.rec); });
        EXPECT_EQ(row.result, got.result) << row.name;
        EXPECT_EQ(WithFd(row.out, got.firstFd), got.out) << row.name;
        EXPECT_EQ(row.setLog, ReadFile(kRtcSetLog)) << row.name;
        EXPECT_EQ(0, got.leftOpen) << row.name << ": descriptor left open";
    }
}

// ---- record into system clock -----------------------------------------------

TEST_F(Clock, SetSysTimeHandsSettimeofdayTheLocalTime) {
    struct Row {
        const char *name;
        MY_TIMEEX_S rec;
        const char *local;
    };
    const Row rows[] = {
        {"plain record", Rec(24, 3, 5, 7, 8, 9), "2024-03-05 07:08:09"},
        {"month 0", Rec(24, 0, 15, 7, 8, 9), "2023-12-15 07:08:09"},
        {"day 0", Rec(24, 3, 0, 7, 8, 9), "2024-02-29 07:08:09"},
        {"hour 25", Rec(24, 3, 5, 25, 8, 9), "2024-03-05 01:08:09"},
        {"year 35", Rec(35, 3, 5, 7, 8, 9), "2035-03-05 07:08:09"},
    };
    for (const Row &row : rows) {
        unlink(kSysTimeLog);
        Outcome got = Observe([&] {
            M_Pub_SetSysTime(&row.rec);
            return 0;
        });
        EXPECT_EQ("", got.out) << row.name;
        EXPECT_EQ(SysTimeLine(row.local), ReadFile(kSysTimeLog)) << row.name;
    }
}

// ---- boot synchronisation ---------------------------------------------------

TEST_F(Clock, SyncTime) {
    struct Row {
        const char *name;
        const char *clock;
        std::optional<std::string> main, backup;
        int result;
        std::string out;
        const char *setLog;   // what the hardware clock accepted
        const char *sysTime;  // local time handed to settimeofday, or none
        int pauses;           // 50 ms pauses at the least
    };
    const MY_TIMEEX_S march = Rec(24, 3, 5, 7, 8, 9);
    const std::string good = FileOf(march);
    const std::string unsuccessful = "Get RTC Unsuccessful \n";
    const std::string fromFile = "time 24/3/5-7:8:0\nSet RTC date/time: 5/3/2024 07:08:09\n";
    const char *marchSet = "9 8 7 5 2 124 5 364 0\n";
    const char *marchLocal = "2024-03-05 07:08:09";
    const Row rows[] = {
        // After ten attempts without a file, the hardware clock is read once.
        {"neither file, valid clock: the clock after ten attempts", kClock2024, {}, {}, 0,
         "RTC date/time: 5/3/2024 07:08:09\nGet RTC Successful \n", "", marchLocal, 10},
        {"neither file, clock before 2000: nothing touched", kClock1999, {}, {}, -1, "", "",
         nullptr, 10},
        {"neither file, no hardware clock: nothing touched", kClockNone, {}, {}, -1,
         "M_Pub_GetRTCTime : Can't open /dev/rtc0! \n", "", nullptr, 10},
        {"main file empty, valid clock: the clock wins", kClock2024, std::string(), {}, 0,
         "RTC date/time: 5/3/2024 07:08:09\nGet RTC Successful \n", "", marchLocal, 0},
        {"main missing, backup good, clock before 2000", kClock1999, {}, good, 0,
         unsuccessful + fromFile, marchSet, marchLocal, 5},
        {"main empty, backup good, clock before 2000", kClock1999, std::string(), good, 0,
         Repeat(unsuccessful + "len error sizeof(MY_TIMEEX_S)=8 filelen=0\n", 5) + unsuccessful +
             fromFile,
         marchSet, marchLocal, 5},
        {"12-byte main file: its first 8 bytes", kClock1999, good + "\x01\x02\x03\x04", {}, 0,
         unsuccessful + fromFile, marchSet, marchLocal, 0},
        {"3-byte main file, no backup", kClock1999, good.substr(0, 3), {}, -1,
         Repeat(unsuccessful + "len error sizeof(MY_TIMEEX_S)=8 filelen=3\n", 5), "", nullptr, 10},
        {"bits 22..31 of reserved shown last", kClock1999, FileOf(Rec(24, 3, 5, 7, 8, 9, 0xffffffffu)),
         {}, 0, unsuccessful + "time 24/3/5-7:8:1023\nSet RTC date/time: 5/3/2024 07:08:09\n",
         marchSet, marchLocal, 0},
        {"no hardware clock: the system clock still set", kClockNone, good, {}, 0,
         "M_Pub_GetRTCTime : Can't open /dev/rtc0! \n" + unsuccessful +
             "time 24/3/5-7:8:0\nM_Pub_SetRTCTime : Can't open /dev/rtc0! \n",
         "", marchLocal, 0},
        {"clock refuses the file's time: the system clock still set", kClock1999,
         FileOf(Rec(24, 2, 31, 7, 8, 9)), {}, 0,
         unsuccessful +
             "time 24/2/31-7:8:0\nSet RTC date/time: 31/2/2024 07:08:09\nM_Pub_SetRTCTime({fd}) err\n",
         "", "2024-03-02 07:08:09", 0},
        // A clock that restarted at 2000-01-01 when its battery died reads
        // as valid; earlier than the saved record, it has lost its time.
        {"clock reset to 2000, main good: the record sets both clocks", kClock2000, good, {}, 0,
         "RTC date/time: 1/1/2000 00:00:00\n" + unsuccessful + fromFile, "9 8 7 5 2 124 6 0 0\n",
         marchLocal, 0},
        {"clock one second before the record: the record", kClock2024, FileOf(Rec(24, 3, 5, 7, 8, 10)), {}, 0,
         "RTC date/time: 5/3/2024 07:08:09\n" + unsuccessful +
             "time 24/3/5-7:8:0\nSet RTC date/time: 5/3/2024 07:08:10\n",
         "10 8 7 5 2 124 2 64 0\n", "2024-03-05 07:08:10", 0},
        {"clock at the record's second: the clock", kClock2024, good, {}, 0,
         "RTC date/time: 5/3/2024 07:08:09\nGet RTC Successful \n", "", marchLocal, 0},
        {"clock a year after the record: the clock", kClock2024, FileOf(Rec(23, 3, 5, 7, 8, 9)), {}, 0,
         "RTC date/time: 5/3/2024 07:08:09\nGet RTC Successful \n", "", marchLocal, 0},
        {"clock reset, main damaged, backup good: the backup", kClock2000, FileOf(Rec(24, 13, 5, 7, 8, 9)),
         good, 0, "RTC date/time: 1/1/2000 00:00:00\n" + unsuccessful + fromFile, "9 8 7 5 2 124 6 0 0\n",
         marchLocal, 0},
        {"clock reset, main damaged, no backup: the clock", kClock2000, FileOf(Rec(24, 13, 5, 7, 8, 9)), {}, 0,
         "RTC date/time: 1/1/2000 00:00:00\nGet RTC Successful \n", "", "2000-01-01 00:00:00", 0},
        // A record with a field out of range is damaged, not a time: the
        // backup is tried next, at once.
        {"main month 0, backup good", kClock1999, FileOf(Rec(24, 0, 15, 7, 8, 9)), good, 0,
         unsuccessful + "time 24/0/15-7:8:0\n" + unsuccessful + fromFile, marchSet, marchLocal, 0},
        {"main month 13, backup good", kClock1999, FileOf(Rec(24, 13, 5, 7, 8, 9)), good, 0,
         unsuccessful + "time 24/13/5-7:8:0\n" + unsuccessful + fromFile, marchSet, marchLocal, 0},
        {"main day 0, backup good", kClock1999, FileOf(Rec(24, 3, 0, 7, 8, 9)), good, 0,
         unsuccessful + "time 24/3/0-7:8:0\n" + unsuccessful + fromFile, marchSet, marchLocal, 0},
        {"main hour 24, backup good", kClock1999, FileOf(Rec(24, 3, 5, 24, 8, 9)), good, 0,
         unsuccessful + "time 24/3/5-24:8:0\n" + unsuccessful + fromFile, marchSet, marchLocal, 0},
        {"main minute 60, backup good", kClock1999, FileOf(Rec(24, 3, 5, 7, 60, 9)), good, 0,
         unsuccessful + "time 24/3/5-7:60:0\n" + unsuccessful + fromFile, marchSet, marchLocal, 0},
        {"main second 60, backup good", kClock1999, FileOf(Rec(24, 3, 5, 7, 8, 60)), good, 0,
         unsuccessful + "time 24/3/5-7:8:0\n" + unsuccessful + fromFile, marchSet, marchLocal, 0},
        {"both damaged, clock before 2000: nothing touched", kClock1999, FileOf(Rec(24, 3, 5, 7, 60, 9)),
         FileOf(Rec(24, 3, 5, 24, 8, 9)), -1,
         unsuccessful + "time 24/3/5-7:60:0\n" + unsuccessful + "time 24/3/5-24:8:0\n", "", nullptr, 0},
        {"main damaged, no backup, no hardware clock: nothing touched", kClockNone,
         FileOf(Rec(24, 13, 5, 7, 8, 9)), {}, -1,
         "M_Pub_GetRTCTime : Can't open /dev/rtc0! \n" + unsuccessful + "time 24/13/5-7:8:0\n" +
             "M_Pub_GetRTCTime : Can't open /dev/rtc0! \n",
         "", nullptr, 5},
        // Only a regular file counts as opened; a FIFO must not be waited on.
        {"FIFO as the main file, backup good, clock before 2000", kClock1999, kFifo, good, 0,
         unsuccessful + fromFile, marchSet, marchLocal, 5},
        {"folder as the main file, FIFO as the backup, valid clock", kClock2024, kFolder, kFifo, 0,
         "RTC date/time: 5/3/2024 07:08:09\nGet RTC Successful \n", "", marchLocal, 10},
    };
    // A synchronisation that waits on a FIFO never returns: end the test
    // (SIGALRM) rather than let it hang until the suite's timeout.
    alarm(kHangLimitS);
    for (const Row &row : rows) {
        SetUp();
        SetRtc(row.clock);
        if (row.main) Lay(M_TIMEPARAM_PATH, *row.main);
        if (row.backup) Lay(M_TIMEPARAM_BACKUP_PATH, *row.backup);
        // The file takes the first descriptor; the clock's is the same
        // once the file is closed.
        Outcome got = Observe([] { return M_Pub_SyncTime(); });
        EXPECT_EQ(row.result, got.result) << row.name;
        EXPECT_EQ(WithFd(row.out, got.firstFd), got.out) << row.name;
        EXPECT_EQ(row.setLog, ReadFile(kRtcSetLog)) << row.name;
        EXPECT_EQ(SysTimeLine(row.sysTime), ReadFile(kSysTimeLog)) << row.name;
        EXPECT_GE(got.seconds, row.pauses * kPauseS) << row.name << ": fewer pauses than expected";
        EXPECT_EQ(0, got.leftOpen) << row.name << ": file or device left open";
    }
    alarm(0);
}

}  // namespace
