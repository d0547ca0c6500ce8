// SPDX-License-Identifier: MIT
// Progress of the two worker threads, as the hardware watchdog's feeder on
// the main thread judges it: each thread stamps the monotonic clock on its
// own round, and the judge compares the stamps with what each round may
// take. Stamps and flags are single atomic words, so the hot paths (the
// receiver's ten polls a second) take no lock for them.
#include <time.h>

#include "msg_internal.h"

std::atomic<uint32_t> g_recvProgressS{0};
std::atomic<uint32_t> g_checkProgressS{0};
std::atomic<uint32_t> g_checkPeriodS{0};
std::atomic<int32_t> g_rebootDecided{0};

namespace {

// Beyond its own period, what a round may take: a reply retried for 5 s on
// a full reply queue, run-log lines that wait up to 1 s each for a peer's
// lock, the 0.5 s settle before a format.
constexpr uint32_t kRoundMarginS = 10;
// DataDeal_T stamps every 100 ms poll.
constexpr uint32_t kRecvPeriodS = 1;

bool Within(uint32_t nowS, uint32_t stampS, uint32_t allowedS) {
    // Unsigned difference: right across a wrap of the 32-bit seconds.
    return nowS - stampS <= allowedS;
}

}  // namespace

uint32_t MSG_MonotonicS() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec);
}

int64_t MSG_MonotonicNs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerS + now.tv_nsec;
}

// sleep() and usleep() return early when a caught signal lands on the
// thread, and their "time left" is not to be trusted under preloaded time
// shims; a deadline on the monotonic clock is. Relative sleeps, each to the
// deadline as the clock reads now, follow an accelerated clock as well.
void MSG_SleepUntilNs(int64_t deadlineNs) {
    for (int64_t left; (left = deadlineNs - MSG_MonotonicNs()) > 0;) {
        struct timespec pause = {static_cast<time_t>(left / kNsPerS),
                                 static_cast<long>(left % kNsPerS)};
        nanosleep(&pause, nullptr);
    }
}

void MSG_SleepS(unsigned seconds) {
    MSG_SleepUntilNs(MSG_MonotonicNs() + static_cast<int64_t>(seconds) * kNsPerS);
}

void MSG_DecideReboot() { g_rebootDecided.store(1); }

bool MSG_RebootDecided() { return g_rebootDecided.load() != 0; }

const char *MSG_StalledThread(uint32_t nowS) {
    if (!MSG_WorkersRunning()) return "a worker thread is missing";
    if (!Within(nowS, g_recvProgressS.load(), kRecvPeriodS + kRoundMarginS) &&
        !MSG_FormatWithinBound(nowS)) {
        return "DataDeal_T stalled";
    }
    if (!Within(nowS, g_checkProgressS.load(), g_checkPeriodS.load() + kRoundMarginS)) {
        return "CheckProcess_T stalled";
    }
    return nullptr;
}
