// SPDX-License-Identifier: MIT
// FindProcess in the sandbox: the pause after vanished processes in device
// time, and the real process table with processes started under chosen names.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "run.h"
#include "scan_support.h"

namespace {

double DeviceSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

TEST(FindProcess, PausesAfterEachVanishedProcess) {
    std::vector<scantest::Entry> gone;
    for (int pid = 100; pid < 110; pid++) gone.push_back({std::to_string(pid), nullptr});
    scantest::FakeTable table(gone);
    ASSERT_TRUE(table.ok);
    double start = DeviceSeconds();
    int lastFoundPid = 0;
    EXPECT_EQ(FindProcessUnder(table.root.c_str(), "fosk", &lastFoundPid), 0);
    // Ten stat files that cannot be opened: ten pauses of 200 ms.
    EXPECT_GE(DeviceSeconds() - start, 10 * 0.2 - 0.01);
}

// A copy of sleep started under the given command name; returns its pid.
pid_t StartNamed(const std::string &comm) {
    std::string bin = "/tmp/" + comm;
    if (system(("cp /bin/sleep " + bin).c_str()) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        execl(bin.c_str(), comm.c_str(), "infinity", static_cast<char *>(nullptr));
        _exit(127);
    }
    // The name is the new program's only once exec has happened.
    std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
    for (int i = 0; i < 1000 && vigiltest::ReadFile(statPath).find(comm) == std::string::npos; i++) {
        usleep(10000);
    }
    return pid;
}

void Stop(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Each row's program replaces the previous one at a new PID, so FindProcess
// also meets a remembered PID that has gone.
TEST(FindProcess, RealTable) {
    const std::regex statPath("/proc/[0-9]+/stat");
    const struct {
        const char *comm;
        int want;
    } rows[] = {{"fosk", 1}, {"xfoskx", 1}, {"fos", 0}, {"fosK", 0}, {"fosk", 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.comm);
        pid_t pid = StartNamed(row.comm);
        ASSERT_GT(pid, 0);
        int fdsBefore = scantest::OpenDescriptors();
        scantest::StartRecordingOpens();
        EXPECT_EQ(FindProcess("fosk"), row.want);
        std::vector<std::string> opened = scantest::StopRecordingOpens();
        EXPECT_EQ(scantest::OpenDescriptors(), fdsBefore);
        // At most the remembered PID's stat file, then the table and stat files.
        EXPECT_EQ(std::count(opened.begin(), opened.end(), "/proc"), 1) << "the program is new: a scan";
        for (const std::string &path : opened) {
            EXPECT_TRUE(path == "/proc" || std::regex_match(path, statPath)) << path;
        }

        // Found again while it runs: its own stat file is all that is read.
        scantest::StartRecordingOpens();
        EXPECT_EQ(FindProcess("fosk"), row.want);
        opened = scantest::StopRecordingOpens();
        if (row.want == 1) {
            EXPECT_EQ(opened, std::vector<std::string>{"/proc/" + std::to_string(pid) + "/stat"});
        }
        Stop(pid);
    }
    EXPECT_EQ(FindProcess("fosk"), 0) << "no fosk once it has gone";
}

}  // namespace
