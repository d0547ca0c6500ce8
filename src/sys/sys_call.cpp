// SPDX-License-Identifier: MIT
// The out-of-line system-call helpers (sys_call.h).
#include "sys_call.h"

#include <sys/file.h>
#include <time.h>

// Keeps writing from where a short write stopped. On failure it returns the count so far, leaving
// write's errno in place.
size_t SYS_WriteAll(int fd, const void *data, size_t size) {
    const char *bytes = static_cast<const char *>(data);
    size_t written = 0;
    while (written < size) {
        ssize_t n = SYS_Retry([&] { return write(fd, bytes + written, size - written); });
        if (n <= 0) {
            // A write that takes nothing sets no errno, so EIO tells the caller why the loop
            // stopped.
            if (n == 0) errno = EIO;
            break;
        }
        written += static_cast<size_t>(n);
    }
    return written;
}

int64_t SYS_NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds are truncated: 5 s and 999999999 ns give 5999 ms.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

SysPollStep SYS_TryLock(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return kSysPollDone;
    // A lock held elsewhere (EWOULDBLOCK) or an interrupted call is worth another attempt; any
    // other error ends the poll.
    return errno == EWOULDBLOCK || errno == EINTR ? kSysPollWait : kSysPollFailed;
}
