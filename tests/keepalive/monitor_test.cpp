// SPDX-License-Identifier: MIT
// The CheckProcess_T thread on its own, in the device sandbox with time
// accelerated: the test plays DataDeal_T by storing 1 in the flag, and
// reads the run log and the reboot recorder. Times are device seconds.
// Order and counts, and distances from below only: a check never comes
// early, while a busy host may make any of them late; how soon is the
// emulated board's to measure.
//
// The thread's counters live as long as the process, so the whole life of
// the monitor is one test, walked through in order.
#include <dirent.h>
#include <unistd.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "msg_internal.h"
#include "vigil/log.h"

namespace {

using vigiltest::CountLines;
using vigiltest::kRunLog;
using vigiltest::ReadFile;

constexpr const char *kRebootLog = "/sim/reboot.log";
constexpr int kPeriodS = VIGIL_KEEPALIVE_PERIOD_S;
constexpr int kLimit = VIGIL_KEEPALIVE_MISS_LIMIT;
// A distance between checks is never much shorter than its periods (1-s
// stamps, the test's own polling).
constexpr int kSlackS = 5;

void ExpectPeriodsAtLeast(time_t gap, int periods, const std::string &what) {
    EXPECT_GE(gap, periods * kPeriodS - kSlackS) << what;
}

void SleepDevice(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Waits until the monitor has cleared the flag; returns the device time.
time_t WaitForClear(double timeoutS) {
    if (!vigiltest::WaitUntil([] { return MSG_GetKeepLive() == 0; }, timeoutS)) {
        ADD_FAILURE() << "flag not cleared within " << timeoutS << " device seconds";
    }
    return time(nullptr);
}

bool WaitForLines(const std::string &path, const std::string &text, int count, double timeoutS) {
    return vigiltest::WaitUntil([&] { return CountLines(path, text) >= count; }, timeoutS);
}

struct LogLine {
    time_t at;
    std::string message;  // after "[msg,N] "
};

// The monitor's run-log lines. In the file each "</br>" ends the line
// before, so a text line is "</br>STAMP [LRUN]: MESSAGE".
std::vector<LogLine> KeepAliveLines() {
    std::istringstream in(ReadFile(kRunLog));
    std::vector<LogLine> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("</br>", 0) == 0) line.erase(0, 5);
        size_t at = line.find("[msg,");
        if (at == std::string::npos || line.find("KEEPLIVE") == std::string::npos) continue;
        struct tm stamp = {};
        strptime(line.c_str(), "%Y/%m/%d %H:%M:%S", &stamp);
        stamp.tm_isdst = -1;
        lines.push_back({mktime(&stamp), line.substr(line.find("] ", at) + 2)});
    }
    return lines;
}

// The messages of the misses first to last, one a line.
std::string MissLines(int first, int last) {
    std::string all;
    for (int n = first; n <= last; ++n) all += "KEEPLIVE fail cnt " + std::to_string(n) + " ...\n";
    return all;
}

std::string Messages(const std::vector<LogLine> &lines) {
    std::string all;
    for (const LogLine &l : lines) all += l.message + "\n";
    return all;
}

bool ThreadNamed(const std::string &name) {
    DIR *dir = opendir("/proc/self/task");
    bool found = false;
    while (struct dirent *e = dir ? readdir(dir) : nullptr) {
        std::string comm = ReadFile(std::string("/proc/self/task/") + e->d_name + "/comm");
        found = found || comm == name + "\n";
    }
    if (dir) closedir(dir);
    return found;
}

TEST(KeepAliveMonitor, WholeLife) {
    LOG_Init();
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, CheckProcess_T, nullptr), 0);

    // Waiting for the first heartbeat: nothing counted, logged or run.
    SleepDevice(60);
    EXPECT_TRUE(ThreadNamed("CheckProcess_T"));
    EXPECT_EQ(MSG_GetKeepLive(), -1);
    EXPECT_EQ(ReadFile(kRunLog), "");
    EXPECT_EQ(ReadFile(kRebootLog), "");
    // Until then the thread polls every 5 s, the period it announces to the
    // watchdog's feeder; how soon a poll comes is the board's to measure.
    EXPECT_EQ(g_checkPeriodS.load(), 5u);

    // The first heartbeat is picked up at the next poll; from then on the
    // thread checks every interval.
    MSG_SetKeepLive(1);
    time_t cleared = WaitForClear(10);
    EXPECT_TRUE(vigiltest::WaitUntil([] { return g_checkPeriodS.load() == static_cast<uint32_t>(kPeriodS); }, 1))
        << "period after the first heartbeat: " << g_checkPeriodS.load();

    // Heartbeats in every interval: checks an interval apart, no miss.
    for (int i = 0; i < 3; ++i) {
        MSG_SetKeepLive(1);
        time_t next = WaitForClear(kPeriodS + 10);
        ExpectPeriodsAtLeast(next - cleared, 1, "interval " + std::to_string(i));
        cleared = next;
    }
    EXPECT_EQ(Messages(KeepAliveLines()), "");

    // Heartbeats stop: the misses before the limit alone, the one at the
    // limit reboots twice.
    ASSERT_TRUE(WaitForLines(kRunLog, "KEEPLIVE fail cnt " + std::to_string(kLimit - 1) + " ", 1, kLimit * kPeriodS));
    EXPECT_EQ(ReadFile(kRebootLog), "");
    // Bounds only how long a failure takes to show: a loaded host may take
    // many device seconds over the two shells.
    ASSERT_TRUE(WaitForLines(kRebootLog, "reboot", 2, 6 * kPeriodS));
    // Straight after the check at the limit: this heartbeat counts for the
    // next.
    MSG_SetKeepLive(1);
    std::vector<LogLine> lines = KeepAliveLines();
    const std::string reboot = "KEEPLIVE fail reboot ...\n";
    const std::string expected = MissLines(1, kLimit) + reboot;
    EXPECT_EQ(Messages(lines), expected);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kLimit + 1));
    ExpectPeriodsAtLeast(lines[0].at - cleared, 1, "first miss");
    for (size_t i = 1; i < static_cast<size_t>(kLimit); ++i) {
        ExpectPeriodsAtLeast(lines[i].at - lines[i - 1].at, 1, "miss " + std::to_string(i + 1));
    }

    // The check that sees the heartbeat does not reboot; the miss after it does.
    ASSERT_TRUE(WaitForLines(kRebootLog, "reboot", 4, 3 * kPeriodS));
    lines = KeepAliveLines();
    EXPECT_EQ(Messages(lines), expected + MissLines(kLimit + 1, kLimit + 1) + reboot);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kLimit + 3));
    ExpectPeriodsAtLeast(lines[kLimit + 1].at - lines[kLimit - 1].at, 2, "miss " + std::to_string(kLimit + 1));
    EXPECT_EQ(CountLines(kRebootLog, " reboot "), 4);

    // A format over three intervals holds the heartbeats back: none of its
    // intervals is a miss, even past the limit. The interval it ends in is
    // not either; the first one wholly after it is.
    const std::string beforeFormat = Messages(KeepAliveLines());
    MSG_HoldKeepLive();
    SleepDevice(3 * kPeriodS);
    EXPECT_EQ(Messages(KeepAliveLines()), beforeFormat);
    EXPECT_EQ(CountLines(kRebootLog, " reboot "), 4);
    MSG_ReleaseKeepLive();
    ASSERT_TRUE(WaitForLines(kRebootLog, "reboot", 6, 3 * kPeriodS));
    EXPECT_EQ(Messages(KeepAliveLines()),
              beforeFormat + MissLines(kLimit + 2, kLimit + 2) + reboot);
}

}  // namespace

// The monitor thread never ends and may be inside a log call when the tests
// are over; leave without exit-time destructors, which would tear down
// library state (the preloaded time library's locks) under its feet.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    std::fflush(stdout);
    _exit(status);
}
