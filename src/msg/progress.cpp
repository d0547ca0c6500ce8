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
    // Signed: a stamp taken after the caller read the clock is fresh, not
    // four billion seconds old.
    return static_cast<int32_t>(nowS - stampS) <= static_cast<int32_t>(allowedS);
}

}  // namespace

uint32_t MSG_MonotonicS() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec);
}

struct timespec MSG_After(unsigned seconds) {
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += seconds;
    return at;
}

bool MSG_Before(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// sleep() and usleep() return early when a caught signal lands on the
// thread, and their "time left" is not to be trusted under preloaded time
// shims; a deadline on the monotonic clock is. Relative sleeps, each to the
// deadline as the clock reads now, follow an accelerated clock as well.
void MSG_SleepUntil(const struct timespec &deadline) {
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!MSG_Before(now, deadline)) return;
        struct timespec left = {deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_sec -= 1;
            left.tv_nsec += kNsPerS;
        }
        nanosleep(&left, nullptr);
    }
}

void MSG_SleepS(unsigned seconds) { MSG_SleepUntil(MSG_After(seconds)); }

void MSG_DecideReboot() { g_rebootDecided.store(1); }

bool MSG_RebootDecided() { return g_rebootDecided.load() != 0; }

const char *MSG_StalledThread(uint32_t nowS) {
    if (!MSG_WorkersRunning()) return "a worker missing";
    if (!Within(nowS, g_recvProgressS.load(), kRecvPeriodS + kRoundMarginS) &&
        !MSG_FormatWithinBound(nowS)) {
        return "DataDeal_T stalled";
    }
    if (!Within(nowS, g_checkProgressS.load(), g_checkPeriodS.load() + kRoundMarginS)) {
        return "CheckProcess_T stalled";
    }
    return nullptr;
}
