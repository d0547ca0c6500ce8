// SPDX-License-Identifier: MIT
/* Preloaded into every process of the sandbox. It stands in for the parts
 * of the device that this machine lacks, and only for them:
 *   - the hardware clock "/dev/rtc0" (open, ioctl RTC_RD_TIME/RTC_SET_TIME),
 *     backed by /sim/rtc;
 *   - settimeofday, recorded in /sim/settimeofday.log instead of applied;
 *   - statfs and umount2 on "/sd", answered from /sim/sd, since the kernel
 *     here has no FAT file system to mount;
 *   - timer_settime, whose relative times it shortens by the sandbox's
 *     speed: the preloaded time acceleration does not reach the symbol
 *     version the C library has given it since 2.34, so without this a
 *     timer of one device second would take a real second.
 *   - the hardware watchdog "/dev/watchdog" (watchdog.c), which this
 *     machine must never have, recorded in /sim/watchdog.log.
 * Every other call goes through to the C library untouched, unless the
 * fault table (faults.h) asks for a failure. The file formats are
 * described in sim/README.md. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/rtc.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "faults.h"
#include "vigil/settings.h"
#include "watchdog.h"

#define RTC_PATH "/dev/rtc0"
#define RTC_STATE "/sim/rtc"
#define RTC_SET_LOG "/sim/rtc-set.log"
#define TIME_LOG "/sim/settimeofday.log"
#define SD_PATH VIGIL_SD_MOUNT
#define SD_STATE "/sim/sd"
#define UMOUNT_LOG "/sim/umount.log"

#define FAT_MAGIC 0x4D44
#define EXFAT_MAGIC 0x2011BAB0
#define MAX_FD 4096

/* Which descriptors are open on the stand-in hardware clock. */
static atomic_char g_rtcFd[MAX_FD];

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static void append_line(const char *path, const char *format, ...) {
    FILE *f = fopen(path, "a");
    if (!f) return;
    va_list ap;
    va_start(ap, format);
    vfprintf(f, format, ap);
    va_end(ap);
    fclose(f);
}

/* ---- hardware clock ------------------------------------------------- */

enum rtc_mode { RTC_MISSING, RTC_OK, RTC_READ_REFUSED, RTC_WRITE_REFUSED };

/* Reads /sim/rtc: "MODE sec min hour mday mon year wday yday isdst". */
static enum rtc_mode rtc_load(struct rtc_time *tm) {
    char mode[32] = "";
    memset(tm, 0, sizeof *tm);
    FILE *f = fopen(RTC_STATE, "r");
    if (!f) return RTC_MISSING;
    int n = fscanf(f, "%31s %d %d %d %d %d %d %d %d %d", mode, &tm->tm_sec, &tm->tm_min,
                   &tm->tm_hour, &tm->tm_mday, &tm->tm_mon, &tm->tm_year, &tm->tm_wday,
                   &tm->tm_yday, &tm->tm_isdst);
    fclose(f);
    if (n < 1) return RTC_MISSING;
    if (strcmp(mode, "ok") == 0) return RTC_OK;
    if (strcmp(mode, "read-refused") == 0) return RTC_READ_REFUSED;
    if (strcmp(mode, "write-refused") == 0) return RTC_WRITE_REFUSED;
    return RTC_MISSING;
}

static const char *rtc_mode_name(enum rtc_mode m) {
    switch (m) {
    case RTC_OK: return "ok";
    case RTC_READ_REFUSED: return "read-refused";
    case RTC_WRITE_REFUSED: return "write-refused";
    default: return "missing";
    }
}

static void rtc_store(enum rtc_mode mode, const struct rtc_time *tm) {
    FILE *f = fopen(RTC_STATE ".new", "w");
    if (!f) return;
    fprintf(f, "%s %d %d %d %d %d %d %d %d %d\n", rtc_mode_name(mode), tm->tm_sec, tm->tm_min,
            tm->tm_hour, tm->tm_mday, tm->tm_mon, tm->tm_year, tm->tm_wday, tm->tm_yday,
            tm->tm_isdst);
    fclose(f);
    rename(RTC_STATE ".new", RTC_STATE);
}

static int month_days(int mon, int year) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return days[mon] + (mon == 1 && leap);
}

/* The kernel's range check on RTC_SET_TIME. */
static int rtc_valid(const struct rtc_time *tm) {
    if (tm->tm_year < 70 || (unsigned)tm->tm_mon >= 12 || tm->tm_mday < 1) return 0;
    if (tm->tm_mday > month_days(tm->tm_mon, tm->tm_year + 1900)) return 0;
    return (unsigned)tm->tm_hour < 24 && (unsigned)tm->tm_min < 60 && (unsigned)tm->tm_sec < 60;
}

static int rtc_open(void) {
    struct rtc_time tm;
    if (rtc_load(&tm) == RTC_MISSING) {
        errno = ENOENT;
        return -1;
    }
    int fd = REAL(open)("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd >= 0 && fd < MAX_FD) atomic_store(&g_rtcFd[fd], 1);
    return fd;
}

static int is_rtc_fd(int fd) { return fd >= 0 && fd < MAX_FD && atomic_load(&g_rtcFd[fd]); }

static int rtc_ioctl(unsigned long request, struct rtc_time *arg) {
    struct rtc_time tm;
    enum rtc_mode mode = rtc_load(&tm);
    if (request == RTC_RD_TIME) {
        if (mode == RTC_READ_REFUSED) {
            errno = EIO;
            return -1;
        }
        *arg = tm;
        return 0;
    }
    if (request == RTC_SET_TIME) {
        if (mode == RTC_WRITE_REFUSED) {
            errno = EIO;
            return -1;
        }
        if (!rtc_valid(arg)) {
            errno = EINVAL;
            return -1;
        }
        append_line(RTC_SET_LOG, "%d %d %d %d %d %d %d %d %d\n", arg->tm_sec, arg->tm_min,
                    arg->tm_hour, arg->tm_mday, arg->tm_mon, arg->tm_year, arg->tm_wday,
                    arg->tm_yday, arg->tm_isdst);
        rtc_store(mode, arg);
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

/* open and open64 differ only in the call they pass on to. */
#define OPEN_STANDIN(name)                                \
    int name(const char *path, int flags, ...) {          \
        mode_t mode = 0;                                  \
        if (flags & (O_CREAT | O_TMPFILE)) {              \
            va_list ap;                                   \
            va_start(ap, flags);                          \
            mode = va_arg(ap, mode_t);                    \
            va_end(ap);                                   \
        }                                                 \
        int fault = fault_check("open", path);            \
        if (fault > 0) {                                  \
            errno = fault;                                \
            return -1;                                    \
        }                                                 \
        if (strcmp(path, RTC_PATH) == 0) return rtc_open(); \
        if (strcmp(path, WATCHDOG_PATH) == 0) return wd_open(); \
        return REAL(name)(path, flags, mode);             \
    }

OPEN_STANDIN(open)
OPEN_STANDIN(open64)

int close(int fd) {
    if (fd >= 0 && fd < MAX_FD) atomic_store(&g_rtcFd[fd], 0);
    wd_close(fd);
    return REAL(close)(fd);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (is_rtc_fd(fd)) {
        int fault = fault_check("ioctl", request == RTC_RD_TIME    ? "RTC_RD_TIME"
                                         : request == RTC_SET_TIME ? "RTC_SET_TIME"
                                                                   : NULL);
        if (fault > 0) {
            errno = fault;
            return -1;
        }
        return rtc_ioctl(request, (struct rtc_time *)arg);
    }
    if (wd_is_fd(fd)) return wd_ioctl(fd, request, arg);
    return REAL(ioctl)(fd, request, arg);
}

/* ---- system clock ----------------------------------------------------- */

int settimeofday(const struct timeval *tv, const struct timezone *tz) {
    /* As the C library does since 2.31: setting the time and the kernel's
     * time zone in one call is refused and sets nothing. */
    if (tv && tz) {
        errno = EINVAL;
        return -1;
    }
    if (tv) append_line(TIME_LOG, "%lld %ld\n", (long long)tv->tv_sec, (long)tv->tv_usec);
    return 0;
}

/* ---- SD card mount ---------------------------------------------------- */

/* /sim/sd holds "fat", "exfat" or "other", optionally followed by "busy"
 * (the forced unmount then fails). A missing file reads as "other". */
static void sd_load(char *type, size_t size, int *busy) {
    char word[2][32] = {"other", ""};
    FILE *f = fopen(SD_STATE, "r");
    if (f) {
        if (fscanf(f, "%31s %31s", word[0], word[1]) < 1) strcpy(word[0], "other");
        fclose(f);
    }
    snprintf(type, size, "%s", word[0]);
    *busy = strcmp(word[1], "busy") == 0;
}

static long sd_magic(void) {
    char type[32];
    int busy;
    sd_load(type, sizeof type, &busy);
    if (strcmp(type, "fat") == 0) return FAT_MAGIC;
    if (strcmp(type, "exfat") == 0) return EXFAT_MAGIC;
    return 0;
}

/* statfs and statfs64 differ only in their record. */
#define STATFS_FAULT(path)                     \
    do {                                       \
        int fault = fault_check("statfs", path); \
        if (fault > 0) {                       \
            errno = fault;                     \
            return -1;                         \
        }                                      \
    } while (0)

int statfs(const char *path, struct statfs *buf) {
    STATFS_FAULT(path);
    int rc = REAL(statfs)(path, buf);
    if (rc == 0 && strcmp(path, SD_PATH) == 0 && sd_magic()) buf->f_type = sd_magic();
    return rc;
}

int statfs64(const char *path, struct statfs64 *buf) {
    STATFS_FAULT(path);
    int rc = REAL(statfs64)(path, buf);
    if (rc == 0 && strcmp(path, SD_PATH) == 0 && sd_magic()) buf->f_type = sd_magic();
    return rc;
}

int umount2(const char *target, int flags) {
    int fault = fault_check("umount2", target);
    if (fault > 0) {
        errno = fault;
        return -1;
    }
    if (strcmp(target, SD_PATH) != 0) return REAL(umount2)(target, flags);
    char type[32];
    int busy;
    sd_load(type, sizeof type, &busy);
    append_line(UMOUNT_LOG, "umount2 %s %d\n", target, flags);
    if (!sd_magic()) {
        errno = EINVAL; /* nothing mounted there */
        return -1;
    }
    if (busy) {
        errno = EBUSY;
        return -1;
    }
    FILE *f = fopen(SD_STATE, "w");
    if (f) {
        fputs("other\n", f);
        fclose(f);
    }
    return 0;
}

/* ---- timers ----------------------------------------------------------- */

/* Device seconds per real second, from FAKETIME's "xRATE" ("+0 x20"); 1
 * when time is not accelerated (a frozen FAKETIME included). */
static double device_speed(void) {
    const char *setting = getenv("FAKETIME");
    const char *x = setting ? strchr(setting, 'x') : NULL;
    double speed = x ? strtod(x + 1, NULL) : 1.0;
    return speed > 0 ? speed : 1.0;
}

static void shorten(struct timespec *t, double speed) {
    double ns = ((double)t->tv_sec * 1e9 + (double)t->tv_nsec) / speed;
    if (ns < 1 && (t->tv_sec || t->tv_nsec)) ns = 1; /* a set timer stays set */
    t->tv_sec = (time_t)(ns / 1e9);
    t->tv_nsec = (long)(ns - (double)t->tv_sec * 1e9);
}

int timer_settime(timer_t timer, int flags, const struct itimerspec *value, struct itimerspec *old) {
    typedef int (*settime_fn)(timer_t, int, const struct itimerspec *, struct itimerspec *);
    static settime_fn real;
    if (!real) real = (settime_fn)dlvsym(RTLD_NEXT, "timer_settime", "GLIBC_2.34");
    if (!real) real = (settime_fn)dlsym(RTLD_NEXT, "timer_settime");
    double speed = device_speed();
    if (!value || (flags & TIMER_ABSTIME) || speed == 1.0) return real(timer, flags, value, old);
    struct itimerspec scaled = *value;
    shorten(&scaled.it_value, speed);
    shorten(&scaled.it_interval, speed);
    return real(timer, flags, &scaled, old);
}
