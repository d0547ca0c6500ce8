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
// O_NOFOLLOW: vigild runs as root, and a symlink at the path must not get
// its target emptied and written.
constexpr int kAppendFlags = O_WRONLY | O_CREAT | O_NOCTTY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;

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

// Writes the whole line, resuming after a signal or a short write. The
// descriptor appends, so each piece lands at the end, which the lock keeps
// ours. Returns the bytes written: all of them, or fewer when the file
// system refused the rest (full, failing).
size_t WriteAll(int fd, const char *data, size_t size) {
    size_t written = 0;
    while (written < size) {
        ssize_t n = write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    return written;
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

    // A FIFO or a device at the path is not written at all. The size is
    // fstat's: the descriptor appends, so the file's end is where the line
    // goes.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return 0;
    }
    off_t end = st.st_size;
    // Emptied under the lock, after measuring: a peer that appended before
    // we took the lock was counted in the size, and none can append now.
    if (static_cast<uint64_t>(end) + n > kRunLogCapBytes) {
        if (ftruncate(fd, 0) != 0) {
            close(fd);
            return 0;
        }
        end = 0;
    }

    size_t written = WriteAll(fd, line, n);
    // A full or failing file system took part of the line: the part is cut
    // off again, so the next line does not run into half of this one.
    // If even the cut fails there is nothing left to try: the line is
    // reported as not written either way.
    if (written > 0 && written < n && ftruncate(fd, end) != 0) written = 0;
    close(fd);
    return written == n ? 1 : 0;
}

}  // extern "C"
