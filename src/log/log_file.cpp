// SPDX-License-Identifier: MIT
// The run-log file: open with retries, the byte-0 record lock shared with
// the device's other writers, the size cap and the append itself.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "log_internal.h"

namespace {

constexpr const char *kRunLogPath = "/appfs/flog/runlog";
constexpr uint64_t kRunLogCapBytes = 24576;
constexpr int kOpenAttempts = 5;
constexpr mode_t kRunLogMode = 0600;
// O_NONBLOCK: a FIFO at the path must not stall the open for want of a
// reader; such a file is then refused as not regular. O_CLOEXEC: a command
// that another thread starts meanwhile must not inherit the descriptor.
constexpr int kAppendFlags = O_WRONLY | O_CREAT | O_NOCTTY | O_APPEND | O_NONBLOCK | O_CLOEXEC;

// A peer that stops while it holds byte 0 (a hung writer, a vigilctl
// stopped with Ctrl-Z) must not stall this process for longer than this:
// the keep-alive thread logs its miss before it reboots. After it, the line
// goes ahead unlocked, as when the lock request fails. Measured on the
// monotonic clock, so a clock set meanwhile neither shortens nor stretches it.
constexpr long kLockWaitMs = 1000;
constexpr long kLockRetryPauseMs = 10;
constexpr long kNsPerMs = 1000000;
constexpr long kNsPerSecond = 1000000000;

// Every writer on the device locks byte 0 only: the lock marks the right to
// measure and grow the file, not a region of it.
int RequestByteZero(int fd) {
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    int result;
    do {
        result = fcntl(fd, F_SETLK, &lock);
    } while (result == -1 && errno == EINTR);
    return result;
}

bool HeldByAnother() { return errno == EAGAIN || errno == EACCES; }

long long MonotonicNs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

void PauseBeforeRetry() {
    struct timespec pause = {0, kLockRetryPauseMs * kNsPerMs};
    nanosleep(&pause, nullptr);  // woken early by a signal: just retry sooner
}

// Takes the byte-0 write lock, waiting at most kLockWaitMs for a peer that
// holds it. Any other failure, or the wait running out, leaves the file
// unlocked and the caller goes ahead.
void LockByteZero(int fd) {
    if (RequestByteZero(fd) == 0 || !HeldByAnother()) return;
    long long deadline = MonotonicNs() + kLockWaitMs * kNsPerMs;
    do {
        PauseBeforeRetry();
        if (RequestByteZero(fd) == 0 || !HeldByAnother()) return;
    } while (MonotonicNs() < deadline);
}

// Writes the whole line, resuming after a signal or a short write, so no
// torn line lands in a file that other processes append to. The descriptor
// appends, so each piece lands at the end, which the lock keeps ours.
bool WriteAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

enum class Room { kNotRegular, kFits, kTooFull };

// Measures the file under the lock: a FIFO or a device at the path is not
// written at all; a regular file has room when n more bytes keep it within
// the cap. The size is fstat's: the descriptor appends, so its end is the
// file's size.
Room MeasureLocked(int fd, size_t n) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Room::kNotRegular;
    uint64_t newSize = static_cast<uint64_t>(st.st_size) + n;
    return newSize > kRunLogCapBytes ? Room::kTooFull : Room::kFits;
}

}  // namespace

extern "C" {

int LOG_OpenRetry(const char *path, int flags) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        int fd = open(path, flags | O_NONBLOCK, kRunLogMode);
        if (fd >= 0) return fd;
    }
    return -1;
}

// Five system calls per line: open, lock, fstat, write, close. Closing the
// descriptor releases the record lock, so no unlock request is made.
int LOG_AppendFile(const char *line, size_t n) {
    int fd = LOG_OpenRetry(kRunLogPath, kAppendFlags);
    if (fd == -1) return 0;
    LockByteZero(fd);

    Room room = MeasureLocked(fd, n);
    if (room == Room::kTooFull) {
        // The lock is given up before the emptying open and taken again
        // after it; both descriptors append, so a line another writer adds
        // in between stays in front of ours.
        close(fd);
        fd = LOG_OpenRetry(kRunLogPath, kAppendFlags | O_TRUNC);
        if (fd == -1) return 0;
        LockByteZero(fd);
        // Writers that got the lock in that gap, several emptiers among
        // them, may have filled the file again: measured anew, and emptied
        // under the lock if the line would still pass the cap.
        room = MeasureLocked(fd, n);
        if (room == Room::kTooFull && ftruncate(fd, 0) == 0) room = Room::kFits;
    }

    bool landed = room == Room::kFits && WriteAll(fd, line, n);
    close(fd);
    return landed ? 1 : 0;
}

}  // extern "C"
