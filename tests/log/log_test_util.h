// SPDX-License-Identifier: MIT
// Shared fixture pieces of the run-log tests: put the process back in the
// state of program load, and pin or break the time conversion.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "device.h"
#include "log_internal.h"

namespace logtest {

// The time every pinned line carries: 2031/02/03 04:05:06.
inline struct tm *PinnedLocalTime(const time_t *, struct tm *out) {
    std::memset(out, 0, sizeof *out);
    out->tm_year = 2031 - 1900;
    out->tm_mon = 1;
    out->tm_mday = 3;
    out->tm_hour = 4;
    out->tm_min = 5;
    out->tm_sec = 6;
    return out;
}
constexpr const char *kPinnedStamp = "2031/02/03 04:05:06 ";

inline struct tm *FailingLocalTime(const time_t *, struct tm *) { return nullptr; }

// Console mode, level limit 0, real time conversion, no run-log file.
inline void ResetLog() {
    g_logToFile = 0;
    g_logLevel = 0;
    g_logLocalTime = localtime_r;
    unlink(vigiltest::kRunLog);
}

inline off_t FileSize(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? st.st_size : -1;
}

// Another process's writer: holds the byte-0 lock on the run log, appends
// its own line and lets go, either after holdMs of its own time, with
// kUntilAWriterWaits once another request is queued behind its lock, or,
// with any other holdMs < 0, when told to.
constexpr int kUntilAWriterWaits = -2;

// Whether the kernel lists a lock request blocked behind a held one ("->").
inline bool AWriterWaits() {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos) return true;
    }
    return false;
}

struct LockHolder {
    pid_t pid = -1;
    int release = -1;  // closing it lets the holder go
};

inline LockHolder HoldLockInChild(const std::string &ownLine, int holdMs) {
    int ready[2], release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(release[1]);
        int fd = open(vigiltest::kRunLog, O_WRONLY | O_CREAT | O_APPEND, 0600);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 1;
        if (fd < 0 || fcntl(fd, F_SETLKW, &lock) != 0) _exit(1);
        if (write(ready[1], "r", 1) != 1) _exit(1);
        if (holdMs >= 0) {
            usleep(static_cast<useconds_t>(holdMs) * 1000);
        } else if (holdMs == kUntilAWriterWaits) {
            // Bounded only so that a writer that never waits cannot hang the test.
            for (int polls = 0; polls < 60000 && !AWriterWaits(); ++polls) usleep(1000);
        } else {
            char c;
            while (read(release[0], &c, 1) > 0) {
            }
        }
        if (write(fd, ownLine.data(), ownLine.size()) != static_cast<ssize_t>(ownLine.size())) _exit(1);
        _exit(0);  // exiting closes fd and so releases the lock
    }
    close(ready[1]);
    close(release[0]);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1) << "the lock holder did not get the lock";
    close(ready[0]);
    return {pid, release[1]};
}

inline void ExpectHolderDone(const LockHolder &holder) {
    int status = 0;
    ASSERT_EQ(waitpid(holder.pid, &status, 0), holder.pid);
    EXPECT_EQ(status, 0);
}

}  // namespace logtest
