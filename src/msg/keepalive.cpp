// SPDX-License-Identifier: MIT
// Keep-alive monitor: the CheckProcess_T thread reboots the device when the
// main application stops sending heartbeats.
//
// DataDeal_T stores 1 in g_keepLive for every heartbeat; this thread looks at
// the flag once per interval and stores 0. An interval that ends with the
// flag still 0 is a miss. Misses are counted from the first heartbeat on,
// cumulatively: an application that keeps stalling is rebooted even when
// it recovers in between.
//
// While a format runs, DataDeal_T takes no command, so heartbeats wait in
// the queue and the flag stays 0 for reasons of the daemon's own. An
// interval that any part of a format fell into is therefore no miss; a
// card of several GiB takes minutes, and would otherwise reboot a healthy
// device in the middle of mkdosfs. A format gets that grace for its first
// VIGIL_FORMAT_MAX_S only: a mkdosfs that never returns must not hold the
// reboot off for ever.
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "msg_internal.h"
#include "status.h"
#include "vigil/log.h"
#include "vigil/settings.h"


std::atomic<int32_t> g_keepLive{-1};
int32_t g_keepLiveFailCnt = 0;

namespace {

// 1 while a format runs. g_formatTouched is set at both ends of a format and
// cleared at each check, so a format that began or ended within an interval
// is seen even when it is over by the check.
std::atomic<int32_t> g_formatRunning{0};
std::atomic<int32_t> g_formatTouched{0};
// The monotonic second the latest format began.
std::atomic<uint32_t> g_formatStartS{0};

constexpr uint32_t kFormatMaxS = VIGIL_FORMAT_MAX_S;
static_assert(kFormatMaxS > 0, "VIGIL_FORMAT_MAX_S is a number of seconds");

// Until the application's first heartbeat the flag is only polled, so that
// the first real interval starts soon after the application is up.
constexpr unsigned kFirstHeartbeatPollS = 5;
constexpr unsigned kKeepAlivePeriodS = VIGIL_KEEPALIVE_PERIOD_S;
// The reboot starts at the missed interval VIGIL_KEEPALIVE_MISS_LIMIT (the
// tenth unless the build says otherwise) and repeats at each later one.
constexpr int32_t kMissesTolerated = VIGIL_KEEPALIVE_MISS_LIMIT - 1;
constexpr const char *kThreadName = "CheckProcess_T";

// The sleeps go by in one-second steps, and at each the thread looks for a
// removed reply queue, so that vigild makes it again within a second
// without a system call more on the receiver's 100 ms poll.
// Each step runs to a deadline on the monotonic clock, as the whole sleep
// does: a stray signal that lands on this thread shortens nothing.
void SleepWatchingReplyQueue(unsigned seconds) {
    const struct timespec end = MSG_After(seconds);
    for (;;) {
        struct timespec step = MSG_After(1);
        if (MSG_Before(end, step)) step = end;
        MSG_SleepUntil(step);
        MSG_WatchReplyQueue();
        if (!MSG_Before(step, end)) return;
    }
}

void CountMiss() {
    ++g_keepLiveFailCnt;
    LOG_Write(kLevelRunLog, "[%s,%d] KEEPLIVE fail cnt %d ...\n", MSG_LOG_SRC, __LINE__,
              g_keepLiveFailCnt);
    if (g_keepLiveFailCnt <= kMissesTolerated) return;
    LOG_Write(kLevelRunLog, "[%s,%d] KEEPLIVE fail reboot ...\n", MSG_LOG_SRC, __LINE__);
    MSG_DecideReboot();
    // Run twice: the device's reboot can return without restarting it,
    // and nothing here learns why; its status tells nothing useful either.
    MSG_System(kRebootCommand);
    MSG_System(kRebootCommand);
}

// Whether the grace of a format reached into the interval that began at
// sinceS and ends now. Running is read first: a format that ends between
// the two reads has set the touched mark before it cleared running, so one
// of the two reads sees it.
bool FormatHeldHeartbeats(uint32_t sinceS) {
    bool running = g_formatRunning.load() != 0;
    bool touched = g_formatTouched.exchange(0) != 0;
    if (!running && !touched) return false;
    // Signed: the grace may have ended before the interval began.
    return static_cast<int32_t>(g_formatStartS.load() + kFormatMaxS - sinceS) > 0;
}

// One check at the end of the interval that began at sinceS. A heartbeat
// stored between the caller's first read and this one still counts for
// this interval.
void CheckInterval(uint32_t sinceS) {
    bool held = FormatHeldHeartbeats(sinceS);
    if (MSG_GetKeepLive() != 0) {
        MSG_SetKeepLive(0);
        STATUS_KeepAlive(STATUS_KEEPALIVE_ALIVE, g_keepLiveFailCnt, true);
    } else if (!held) {
        // Before the count's own lines: a reboot may follow them.
        STATUS_KeepAlive(STATUS_KEEPALIVE_MISSED, g_keepLiveFailCnt + 1, false);
        CountMiss();
    } else {
        STATUS_KeepAlive(STATUS_KEEPALIVE_HELD, g_keepLiveFailCnt, false);
    }
    LOG_Write(kLevelTrace, "[%s,%d] KEEPLIVE  cnt %d ...\n", MSG_LOG_SRC, __LINE__,
              g_keepLiveFailCnt);
}

}  // namespace

int32_t MSG_GetKeepLive() { return g_keepLive.load(); }

int32_t MSG_SetKeepLive(int32_t value) {
    g_keepLive.store(value);
    return 0;
}

void MSG_HoldKeepLive() {
    g_formatStartS.store(MSG_MonotonicS());
    g_formatRunning.store(1);
    g_formatTouched.store(1);
}

void MSG_ReleaseKeepLive() {
    g_formatTouched.store(1);
    g_formatRunning.store(0);
}

bool MSG_FormatWithinBound(uint32_t nowS) {
    // Signed, as for the progress stamps: a format that began after the
    // caller read the clock is within its bound.
    return g_formatRunning.load() != 0 &&
           static_cast<int32_t>(nowS - g_formatStartS.load()) <= static_cast<int32_t>(kFormatMaxS);
}

// Each round stamps its progress and the period it is about to sleep, for
// the watchdog's feeder. The sleeps run to a deadline: a stray signal that
// lands on this thread must not shorten an interval into a miss.
void *CheckProcess_T(void *arg) {
    (void)arg;
    pthread_detach(pthread_self());
    prctl(PR_SET_NAME, kThreadName, 0, 0, 0);
    // The progress stamp is also where the interval being slept began.
    for (;;) {
        unsigned periodS = kKeepAlivePeriodS;
        if (MSG_GetKeepLive() < 0) {
            periodS = kFirstHeartbeatPollS;
        } else {
            CheckInterval(g_checkProgressS.load());
        }
        g_checkPeriodS.store(periodS);
        g_checkProgressS.store(MSG_MonotonicS());
        SleepWatchingReplyQueue(periodS);
    }
}
