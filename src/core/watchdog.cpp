// SPDX-License-Identifier: MIT
// The hardware watchdog: opened right after the run log is set up, so that
// a hang in the clock set-up or the start script is covered too, and fed
// from the main thread's pauses while the worker threads make progress.
// Once vigild has decided to reboot it feeds no more: when "reboot" fails,
// returns or hangs, the hardware finishes the job within the timeout.
#include "watchdog.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/watchdog.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "msg_internal.h"
#include "notify.h"
#include "vigil/log.h"

namespace {

constexpr const char *kLogSource = "run";
// A feed at least every third of the timeout: two feeds may be lost to a
// busy moment before the device resets.
constexpr unsigned kFeedsPerTimeout = 3;
// How often the main thread tries again to create a missing worker thread.
constexpr int64_t kWorkerRetryNs = 5 * kNsPerS;
constexpr char kMagicClose = 'V';

// The open device, or -1. Read by the stop signals' handler, on any thread.
std::atomic<int> g_wdFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");
std::atomic<bool> g_wdMagicClose{false};
const char *g_wdDevice = "";
// Main thread only: how often to feed (0: nothing to feed), when to try a
// missing worker again, and whether feeding is held back (logged once).
int64_t g_feedEveryNs = 0;
int64_t g_nextWorkerRetryNs = 0;
bool g_feedHeld = false;
bool g_wdFeedFailed = false;

// One line in the run log and the same on standard output, for the
// settings that are not used as asked.
void Report(const char *what) {
    LOG_Write(kLevelRunLog, "[%s, %d] %s\n", kLogSource, __LINE__, what);
    printf("vigild: %s\n", what);
    fflush(stdout);
}

void ReportUnused(const char *device, const char *why, int err) {
    char line[256];
    snprintf(line, sizeof line, "watchdog %s not used: %s, errno %d", device, why, err);
    Report(line);
}

// Closes a device that will not be fed, disarming it where the driver lets
// the magic close do so.
void GiveUp(int fd, bool magicClose) {
    if (magicClose) (void)write(fd, &kMagicClose, 1);
    close(fd);
}

// The timeout in force: asked for with WDIOC_SETTIMEOUT, then read back
// with WDIOC_GETTIMEOUT, since a driver may refuse it or round it. 0 when
// neither call tells it.
unsigned SetTimeout(int fd, unsigned askedS) {
    int timeoutS = static_cast<int>(askedS);
    bool set = ioctl(fd, WDIOC_SETTIMEOUT, &timeoutS) == 0;
    int readS = 0;
    if (ioctl(fd, WDIOC_GETTIMEOUT, &readS) == 0 && readS > 0) return static_cast<unsigned>(readS);
    return set && timeoutS > 0 ? static_cast<unsigned>(timeoutS) : 0;
}

void OpenDevice(const char *device, unsigned askedS) {
    // O_NONBLOCK: a FIFO put in the device's place must not hang start-up.
    int fd = open(device, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        ReportUnused(device, "open failed", errno);
        return;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        close(fd);
        ReportUnused(device, "not a character device", 0);
        return;
    }
    struct watchdog_info support;
    memset(&support, 0, sizeof support);
    if (ioctl(fd, WDIOC_GETSUPPORT, &support) != 0) {
        int err = errno;
        close(fd);
        ReportUnused(device, "WDIOC_GETSUPPORT failed", err);
        return;
    }
    bool magicClose = (support.options & WDIOF_MAGICCLOSE) != 0;
    unsigned timeoutS = SetTimeout(fd, askedS);
    if (timeoutS == 0) {
        int err = errno;
        GiveUp(fd, magicClose);
        ReportUnused(device, "no timeout from WDIOC_SETTIMEOUT or WDIOC_GETTIMEOUT", err);
        return;
    }
    if (ioctl(fd, WDIOC_KEEPALIVE, 0) != 0) {
        int err = errno;
        GiveUp(fd, magicClose);
        ReportUnused(device, "WDIOC_KEEPALIVE failed", err);
        return;
    }
    char line[256];
    if (timeoutS == askedS) {
        snprintf(line, sizeof line, "watchdog %s armed, timeout %u s", device, timeoutS);
    } else {
        snprintf(line, sizeof line, "watchdog %s armed, timeout %u s (asked %u s)", device,
                 timeoutS, askedS);
    }
    Report(line);
    if (!magicClose) {
        // Without it the driver stops at any close, the kernel's at a crash.
        snprintf(line, sizeof line, "watchdog %s has no magic close: any end of vigild disarms it",
                 device);
        Report(line);
    }
    g_wdDevice = device;
    g_wdMagicClose.store(magicClose);
    g_wdFd.store(fd);
    g_feedEveryNs = static_cast<int64_t>(timeoutS) * kNsPerS / kFeedsPerTimeout;
}

void FeedDevice() {
    int fd = g_wdFd.load();
    if (fd < 0) return;
    if (ioctl(fd, WDIOC_KEEPALIVE, 0) == 0) {
        g_wdFeedFailed = false;
        return;
    }
    if (!g_wdFeedFailed) {
        LOG_Write(kLevelRunLog, "[%s, %d] watchdog %s: WDIOC_KEEPALIVE failed, errno %d\n",
                  kLogSource, __LINE__, g_wdDevice, errno);
    }
    g_wdFeedFailed = true;
}

// Feeds what there is to feed when every part of vigild makes progress.
// The main thread itself is the feeder: when it stops, so does the feeding.
void Feed() {
    if (g_feedEveryNs == 0) return;
    const char *stall = MSG_RebootDecided() ? "reboot decided" : MSG_StalledThread(MSG_MonotonicS());
    if (stall != nullptr) {
        if (!g_feedHeld) {
            LOG_Write(kLevelRunLog, "[%s, %d] watchdog not fed: %s\n", kLogSource, __LINE__, stall);
        }
        g_feedHeld = true;
        return;
    }
    if (g_feedHeld) LOG_Write(kLevelRunLog, "[%s, %d] watchdog fed again\n", kLogSource, __LINE__);
    g_feedHeld = false;
    FeedDevice();
    NOTIFY_Send(kNotifyWatchdog);
}

int64_t Earlier(int64_t a, int64_t b) { return a < b ? a : b; }

}  // namespace

void WD_Open(const WatchdogOptions *options) {
    if (options->device != nullptr) OpenDevice(options->device, options->timeoutS);
    int64_t notifyEveryNs = NOTIFY_Open();
    if (notifyEveryNs > 0) {
        g_feedEveryNs = g_feedEveryNs > 0 ? Earlier(g_feedEveryNs, notifyEveryNs) : notifyEveryNs;
    }
}

void WD_Ready() { NOTIFY_Send(kNotifyReady); }

void WD_Pause(unsigned seconds) {
    int64_t deadlineNs = MSG_MonotonicNs() + static_cast<int64_t>(seconds) * kNsPerS;
    for (;;) {
        Feed();
        int64_t nowNs = MSG_MonotonicNs();
        if (nowNs >= deadlineNs) return;
        int64_t wakeNs = deadlineNs;
        if (g_feedEveryNs > 0) wakeNs = Earlier(wakeNs, nowNs + g_feedEveryNs);
        if (!MSG_WorkersRunning()) {
            if (nowNs >= g_nextWorkerRetryNs) {
                MSG_RetryWorkers();
                g_nextWorkerRetryNs = nowNs + kWorkerRetryNs;
            }
            wakeNs = Earlier(wakeNs, g_nextWorkerRetryNs);
        }
        MSG_SleepUntilNs(wakeNs);
    }
}

void WD_StopFromSignal() {
    int fd = g_wdFd.load();
    if (fd >= 0) {
        // After a decided reboot the device stays armed, to finish the job.
        if (g_wdMagicClose.load() && !MSG_RebootDecided()) (void)write(fd, &kMagicClose, 1);
        close(fd);
    }
    _exit(0);
}
