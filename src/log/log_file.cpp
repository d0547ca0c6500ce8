// SPDX-License-Identifier: MIT
// The run-log file: open with retries, the byte-0 record lock shared with
// the device's other writers, the size cap and the append itself.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "log_internal.h"
#include "sys_call.h"
#include "vigil/settings.h"

namespace {

constexpr const char *kRunLogPath = VIGIL_RUNLOG_PATH;
constexpr uint64_t kRunLogCapBytes = VIGIL_RUNLOG_CAP;
constexpr int kOpenAttempts = 5;
constexpr mode_t kRunLogMode = 0600;
// O_NONBLOCK: a FIFO at the path must not stall the open for want of a
// reader; such a file is then refused as not regular. O_CLOEXEC: a command
// that another thread starts meanwhile must not inherit the descriptor.
// O_NOFOLLOW: a symlink at the path is followed only once its owner has
// been checked (OpenThroughLink).
constexpr int kAppendFlags = O_WRONLY | O_CREAT | O_NOCTTY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;

// A peer that stops while it holds byte 0 (a hung writer, a vigilctl
// stopped with Ctrl-Z) must not stall this process for longer than this:
// the keep-alive thread logs its miss before it reboots. After it, the line
// goes ahead unlocked, as when the lock request fails. Timed on the
// monotonic clock, so a clock set meanwhile neither shortens nor stretches it.
constexpr long kLockWaitMs = 1000;
constexpr long kNsPerMs = 1000000;

// Ends a blocking lock wait: a timer sends it to the waiting thread alone,
// and its handler does nothing, so the wait returns EINTR. Caught, not
// ignored: exec resets a caught signal to its default, so the commands
// vigild starts do not inherit anything of it.
int WakeSignal() { return SIGRTMIN; }
void OnWaitTimeout(int) {}

// Installed at the first wait for a peer; g_logLock makes it once.
bool g_wakeHandlerSet = false;

bool SetWakeHandler() {
    if (g_wakeHandlerSet) return true;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnWaitTimeout;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the lock wait must end, not resume
    g_wakeHandlerSet = sigaction(WakeSignal(), &action, nullptr) == 0;
    return g_wakeHandlerSet;
}

// Every writer on the device locks byte 0 only: the lock marks the right to
// measure and grow the file, not a region of it.
int RequestByteZero(int fd, int command) {
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return fcntl(fd, command, &lock);
}

bool HeldByAnother() { return errno == EAGAIN || errno == EACCES; }

// A one-shot timer that signals this thread once the wait is over.
bool ArmWaitTimer(timer_t *timer) {
    struct sigevent event;
    memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = WakeSignal();
    event._sigev_un._tid = gettid();  // sigev_notify_thread_id, unnamed in this C library
    if (timer_create(CLOCK_MONOTONIC, &event, timer) != 0) return false;
    struct itimerspec after;
    memset(&after, 0, sizeof after);
    after.it_value.tv_sec = kLockWaitMs / 1000;
    after.it_value.tv_nsec = (kLockWaitMs % 1000) * kNsPerMs;
    if (timer_settime(*timer, 0, &after, nullptr) == 0) return true;
    timer_delete(*timer);
    return false;
}

bool TimerRunning(timer_t timer) {
    struct itimerspec left;
    if (timer_gettime(timer, &left) != 0) return false;
    return left.it_value.tv_sec != 0 || left.it_value.tv_nsec != 0;
}

// What became of the byte-0 lock: ours; held by a peer past the wait, so
// the file may change under us; or not to be had at all (the file system
// refuses record locks), which leaves every writer as unlocked as we are.
enum LockState { kLocked, kPeerHolds, kNoLocking };

// Blocks in the kernel's queue for the lock until the peer lets go, so the
// lock is ours the moment it is free, or until the timer ends the wait. A
// signal meant for something else only resumes the wait.
LockState WaitForByteZero(int fd) {
    if (!SetWakeHandler()) return kPeerHolds;
    timer_t timer;
    if (!ArmWaitTimer(&timer)) return kPeerHolds;
    int result;
    do {
        result = RequestByteZero(fd, F_SETLKW);
    } while (result == -1 && errno == EINTR && TimerRunning(timer));
    timer_delete(timer);
    return result == 0 ? kLocked : kPeerHolds;
}

// Takes the byte-0 write lock, waiting at most kLockWaitMs for a peer that
// holds it; when the wait runs out or the request fails the caller goes
// ahead unlocked. A free lock costs the one request; the timer is set up
// only when a peer holds it.
LockState LockByteZero(int fd) {
    int result = SYS_Retry([&] { return RequestByteZero(fd, F_SETLK); });
    if (result == 0) return kLocked;
    return HeldByAnother() ? WaitForByteZero(fd) : kNoLocking;
}

// A symlink at the run-log path is how an image keeps the log in a RAM
// folder to spare its flash; one made by root, or by the user vigild runs
// as, is followed. One owned by anyone else is refused, as the kernel
// refuses such links in shared folders: its owner could otherwise point
// vigild, which runs as root, at any file to be emptied and written.
bool TrustedLink(const struct stat &link) {
    return S_ISLNK(link.st_mode) && (link.st_uid == 0 || link.st_uid == geteuid());
}

// Opens what a trusted link at the path points to. The link is looked at
// again after the open: one replaced meanwhile is not trusted on the first
// look's word.
int OpenThroughLink(const char *path, int flags) {
    struct stat before, after;
    if (lstat(path, &before) != 0 || !TrustedLink(before)) return -1;
    int fd = LOG_OpenRetry(path, flags & ~O_NOFOLLOW);
    if (fd == -1) return -1;
    if (lstat(path, &after) != 0 || !TrustedLink(after) || after.st_ino != before.st_ino ||
        after.st_dev != before.st_dev) {
        close(fd);
        return -1;
    }
    return fd;
}

// The run log's descriptor: the file itself, or through a trusted link.
// Opening a plain file costs the one open.
int OpenRunLog(const char *path, int flags) {
    int fd = LOG_OpenRetry(path, flags);
    if (fd == -1 && errno == ELOOP) fd = OpenThroughLink(path, flags);
    return fd;
}

}  // namespace

extern "C" {

int LOG_OpenRetry(const char *path, int flags) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        int fd = open(path, flags | O_NONBLOCK, kRunLogMode);
        // A link refused by O_NOFOLLOW stays a link: asking again is no use.
        if (fd >= 0 || errno == ELOOP) return fd;
    }
    return -1;
}

// Five system calls per line: open, lock, fstat, write, close. Closing the
// descriptor releases the record lock, so no unlock request is made.
int LOG_AppendFile(const char *line, size_t n) {
    int fd = OpenRunLog(kRunLogPath, kAppendFlags);
    if (fd == -1) return 0;
    // While a peer holds the lock the size measured below may be stale.
    bool peerMayWrite = LockByteZero(fd) == kPeerHolds;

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
    // When a peer holds the lock past the wait it may have appended since
    // the size was taken, and emptying would delete its line: the line is
    // appended and the file stays over the cap until a locked line empties
    // it. Where no writer can lock at all, the cap is kept as before.
    if (!peerMayWrite && static_cast<uint64_t>(end) + n > kRunLogCapBytes) {
        if (ftruncate(fd, 0) != 0) {
            close(fd);
            return 0;
        }
        end = 0;
    }

    // The descriptor appends, so each piece of a write resumed after a
    // signal or a short write lands at the end, which the lock keeps ours;
    // fewer bytes than the line's when the file system refused the rest.
    size_t written = SYS_WriteAll(fd, line, n);
    // A full or failing file system took part of the line: the part is cut
    // off again, so the next line does not run into half of this one. Not
    // while a peer holds the lock: the end may hold its line by now. If even
    // the cut fails there is nothing left to try: the line is reported as
    // not written either way.
    if (!peerMayWrite && written > 0 && written < n && ftruncate(fd, end) != 0) written = 0;
    close(fd);
    return written == n ? 1 : 0;
}

}  // extern "C"
