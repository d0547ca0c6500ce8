// SPDX-License-Identifier: MIT
/* A stand-in for the hardware watchdog "/dev/watchdog", which this machine
 * must never have. It records what a program does to the device, one line
 * each in /sim/watchdog.log ("DEVICE_SECONDS PID CALL [VALUE]"):
 *   open, GETSUPPORT, SETTIMEOUT N, GETTIMEOUT N, KEEPALIVE, write TEXT, close
 * and answers from /sim/watchdog, a line of words (no file: no device):
 *   ok            a driver with magic close and a settable timeout
 *   refused       open fails with EACCES
 *   no-magic      WDIOF_MAGICCLOSE is not offered
 *   no-settimeout WDIOC_SETTIMEOUT fails with EOPNOTSUPP
 *   no-timeout    WDIOC_SETTIMEOUT and WDIOC_GETTIMEOUT both fail
 *   round=N       a timeout is rounded up to a multiple of N seconds
 *   no-keepalive  WDIOC_KEEPALIVE fails with EOPNOTSUPP
 * It resets nothing: the tests read the record. */
#define _GNU_SOURCE
#include "watchdog.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/watchdog.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define WD_STATE "/sim/watchdog"
#define WD_LOG "/sim/watchdog.log"
#define WD_MAX_FD 4096
#define WD_DEFAULT_TIMEOUT_S 60

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static atomic_char g_wdFd[WD_MAX_FD];
static atomic_int g_timeoutS = WD_DEFAULT_TIMEOUT_S;

struct wd_state {
    int present, refused, magic, settimeout, gettimeout, keepalive, round;
};

static struct wd_state wd_load(void) {
    struct wd_state st = {0, 0, 1, 1, 1, 1, 1};
    FILE *f = fopen(WD_STATE, "r");
    if (!f) return st;
    st.present = 1;
    char word[32];
    while (fscanf(f, "%31s", word) == 1) {
        if (strcmp(word, "refused") == 0) st.refused = 1;
        if (strcmp(word, "no-magic") == 0) st.magic = 0;
        if (strcmp(word, "no-settimeout") == 0) st.settimeout = 0;
        if (strcmp(word, "no-timeout") == 0) st.settimeout = st.gettimeout = 0;
        if (strcmp(word, "no-keepalive") == 0) st.keepalive = 0;
        if (strncmp(word, "round=", 6) == 0) st.round = atoi(word + 6) > 0 ? atoi(word + 6) : 1;
    }
    fclose(f);
    return st;
}

/* Also called from a signal handler (the daemon's orderly stop): raw
 * system calls and a stack buffer, no stdio. */
static void wd_record(const char *call, const char *value) {
    int saved = errno;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char line[160];
    int n = snprintf(line, sizeof line, "%lld.%03ld %d %s%s%s\n", (long long)now.tv_sec,
                     now.tv_nsec / 1000000, (int)getpid(), call, value ? " " : "", value ? value : "");
    long fd = syscall(SYS_openat, AT_FDCWD, WD_LOG, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (n > 0) (void)syscall(SYS_write, fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
        (void)syscall(SYS_close, fd);
    }
    errno = saved;
}

static void wd_record_int(const char *call, int value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    wd_record(call, text);
}

int wd_open(void) {
    struct wd_state st = wd_load();
    if (!st.present) {
        errno = ENOENT;
        return -1;
    }
    if (st.refused) {
        errno = EACCES;
        return -1;
    }
    /* A character device that is never written to for real. */
    int fd = REAL(open)("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fd < WD_MAX_FD) atomic_store(&g_wdFd[fd], 1);
    wd_record("open", NULL);
    return fd;
}

int wd_is_fd(int fd) { return fd >= 0 && fd < WD_MAX_FD && atomic_load(&g_wdFd[fd]); }

int wd_ioctl(int fd, unsigned long request, void *arg) {
    (void)fd;
    struct wd_state st = wd_load();
    int *value = arg;
    switch (request) {
    case WDIOC_GETSUPPORT: {
        struct watchdog_info *info = arg;
        memset(info, 0, sizeof *info);
        info->options = WDIOF_KEEPALIVEPING | (st.settimeout ? WDIOF_SETTIMEOUT : 0) |
                        (st.magic ? WDIOF_MAGICCLOSE : 0);
        snprintf((char *)info->identity, sizeof info->identity, "vigil sandbox watchdog");
        wd_record("GETSUPPORT", NULL);
        return 0;
    }
    case WDIOC_SETTIMEOUT:
        wd_record_int("SETTIMEOUT", *value);
        if (!st.settimeout) {
            errno = EOPNOTSUPP;
            return -1;
        }
        atomic_store(&g_timeoutS, (*value + st.round - 1) / st.round * st.round);
        *value = atomic_load(&g_timeoutS);
        return 0;
    case WDIOC_GETTIMEOUT:
        if (!st.gettimeout) {
            wd_record("GETTIMEOUT", "refused");
            errno = EOPNOTSUPP;
            return -1;
        }
        *value = atomic_load(&g_timeoutS);
        wd_record_int("GETTIMEOUT", *value);
        return 0;
    case WDIOC_KEEPALIVE:
        wd_record("KEEPALIVE", NULL);
        if (!st.keepalive) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}

void wd_write(int fd, const void *buf, size_t n) {
    (void)fd;
    char text[64];
    size_t len = n < sizeof text - 1 ? n : sizeof text - 1;
    memcpy(text, buf, len);
    text[len] = '\0';
    wd_record("write", text);
}

void wd_close(int fd) {
    if (!wd_is_fd(fd)) return;
    atomic_store(&g_wdFd[fd], 0);
    wd_record("close", NULL);
}
