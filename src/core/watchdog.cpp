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
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "channel.h"
#include "notify.h"
#include "status.h"
#include "vigil/log.h"

namespace {

constexpr const char *kLogSource = "run";
// Level 0 reaches the run log.
constexpr int kLevelRunLog = 0;
// A feed at least every third of the timeout: two feeds may be lost to a
// busy moment before the device resets.
constexpr unsigned kFeedsPerTimeout = 3;
// How often the main thread tries again to create a missing worker thread.
constexpr unsigned kWorkerRetryS = 5;
constexpr char kMagicClose = 'V';
constexpr const char *kKeepAliveFailed = "WDIOC_KEEPALIVE failed";

// The open device, or -1. Read by the stop signals' handler, on any thread.
std::atomic<int> g_wdFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");
std::atomic<bool> g_wdMagicClose{false};
// Main thread only: how often to feed (0: nothing to feed), and whether
// feeding is held back (logged once).
unsigned g_feedEveryS = 0;
bool g_feedHeld = false;
bool g_wdFeedFailed = false;

void ReportUnused(const char *device, const char *why, int err) {
    WD_ReportUnused("watchdog", device, why, err);
}

// The magic close's first half; the close follows. Async-signal-safe. If
// the write fails the driver stays armed, and there is nothing else to try.
void WriteMagicClose(int fd) {
    if (write(fd, &kMagicClose, 1) != 1) {
        return;
    }
}

// Closes a device that will not be fed, disarming it where the driver lets
// the magic close do so.
void GiveUp(int fd, bool magicClose) {
    if (magicClose) WriteMagicClose(fd);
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
        ReportUnused(device, "WDIOC_GETTIMEOUT failed", err);
        return;
    }
    if (ioctl(fd, WDIOC_KEEPALIVE, 0) != 0) {
        int err = errno;
        GiveUp(fd, magicClose);
        ReportUnused(device, kKeepAliveFailed, err);
        return;
    }
    WD_Report("watchdog %s armed, timeout %u s (asked %u s)", device, timeoutS, askedS);
    STATUS_WatchdogArmed(true);
    // Without it the driver stops at any close, the kernel's at a crash.
    if (!magicClose) WD_Report("watchdog %s: no magic close", device);
    g_wdMagicClose.store(magicClose);
    g_wdFd.store(fd);
    g_feedEveryS = timeoutS / kFeedsPerTimeout;
    if (g_feedEveryS == 0) g_feedEveryS = 1;
}

void FeedDevice() {
    int fd = g_wdFd.load();
    if (fd < 0) return;
    if (ioctl(fd, WDIOC_KEEPALIVE, 0) == 0) {
        g_wdFeedFailed = false;
        return;
    }
    if (!g_wdFeedFailed) {
        WD_Report("watchdog: %s, errno %d", kKeepAliveFailed, errno);
    }
    g_wdFeedFailed = true;
}

// Feeds what there is to feed when every part of vigild makes progress.
// The main thread itself is the feeder: when it stops, so does the feeding.
void Feed() {
    if (g_feedEveryS == 0) return;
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

unsigned Shorter(unsigned a, unsigned b) { return a == 0 || (b != 0 && b < a) ? b : a; }

}  // namespace

void WD_Report(const char *format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    LOG_Write(kLevelRunLog, "[%s, %d] %s\n", kLogSource, __LINE__, line);
    printf("vigild: %s\n", line);
    fflush(stdout);
}

void WD_ReportUnused(const char *what, const char *name, const char *why, int err) {
    WD_Report("%s %s not used: %s, errno %d", what, name, why, err);
}

void WD_Open(const WatchdogOptions *options) {
    if (options->device != nullptr) OpenDevice(options->device, options->timeoutS);
    g_feedEveryS = Shorter(g_feedEveryS, NOTIFY_Open());
}

void WD_Ready() { NOTIFY_Send(kNotifyReady); }

void WD_Pause(unsigned seconds) {
    const struct timespec end = MSG_After(seconds);
    for (;;) {
        Feed();
        unsigned sliceS = g_feedEveryS;
        if (!MSG_WorkersRunning()) {
            MSG_RetryWorkers();
            sliceS = Shorter(sliceS, kWorkerRetryS);
        }
        struct timespec wake = MSG_After(sliceS);
        if (sliceS == 0 || !MSG_Before(wake, end)) {
            MSG_SleepUntil(end);
            return;
        }
        MSG_SleepUntil(wake);
    }
}

void WD_StopFromSignal() {
    int fd = g_wdFd.load();
    if (fd >= 0) {
        // After a decided reboot the device stays armed, to finish the job.
        if (g_wdMagicClose.load() && !MSG_RebootDecided()) WriteMagicClose(fd);
        close(fd);
    }
    _exit(0);
}
