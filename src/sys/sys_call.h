// SPDX-License-Identifier: MIT
// The system-call helpers of vigild, vigilctl and the client library: a
// call resumed after a caught signal, a write that finishes, a wait to a
// deadline on the monotonic clock. Header-only where a call is passed in,
// so that nothing of the C++ library is linked for them.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

// Makes the call again while it fails with EINTR: vigild catches signals
// whose handlers return, and one landing on a blocked call must not make it
// fail. For calls that report failure as a negative result.
template <typename Call>
auto SYS_Retry(Call call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// Writes all size bytes, resuming after a signal or a short write. Returns
// the bytes written: size, or fewer with errno saying why (EIO when a write
// took nothing).
size_t SYS_WriteAll(int fd, const void *data, size_t size);

// The monotonic clock in milliseconds.
int64_t SYS_NowMs();

// What one attempt of SYS_PollUntil came to.
enum SysPollStep {
    kSysPollFailed = -1,  // give up now, with the attempt's errno
    kSysPollWait = 0,     // not yet: pause, then try again
    kSysPollNext = 1,     // not yet, but something was taken: try again at once
    kSysPollDone = 2,
};

// One attempt at an exclusive advisory lock on the file (flock) for
// SYS_PollUntil: wait while another holds it or a signal interrupted it.
SysPollStep SYS_TryLock(int fd);

// Calls attempt until it is done (0) or has failed (-1), pausing pauseUs
// after each kSysPollWait. The deadline is looked at after every attempt
// that is not done, so that a stream of kSysPollNext cannot hold the caller
// past it: -1 with errno ETIMEDOUT then.
template <typename Attempt>
int SYS_PollUntil(int64_t deadlineMs, useconds_t pauseUs, Attempt attempt) {
    for (;;) {
        SysPollStep step = attempt();
        if (step == kSysPollDone) return 0;
        if (step == kSysPollFailed) return -1;
        if (SYS_NowMs() >= deadlineMs) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (step == kSysPollWait) usleep(pauseUs);
    }
}
