// SPDX-License-Identifier: MIT
/* The fault table of the sandbox's stand-in (see faults.h), and the calls
 * that are wrapped only so that they can fail on request: fcntl, fstat,
 * write, msgsnd, msgrcv, pthread_create and vfork. */
#define _GNU_SOURCE
#include "faults.h"
#include "watchdog.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#define FAULT_LOG "/sim/faults.log"
#define MAX_ROWS 16
#define WHAT_BYTES 128
#define TABLE_BYTES 2048

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

struct fault_row {
    char func[16];
    char what[WHAT_BYTES]; /* empty: any */
    long first, last;      /* calls first..last (1-based) fail */
    int outcome;           /* errno value or FAULT_SHORT */
    atomic_long calls;
};

static struct fault_row g_rows[MAX_ROWS];
static int g_rowCount;
static pthread_once_t g_loaded = PTHREAD_ONCE_INIT;
/* Set while the table itself does I/O: those calls are never faulted. */
static __thread int g_inside;

static const struct {
    const char *name;
    int value;
} g_errnos[] = {
    {"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EINTR", EINTR},   {"EAGAIN", EAGAIN},
    {"EIDRM", EIDRM},   {"EBUSY", EBUSY},   {"EINVAL", EINVAL}, {"ENOMEM", ENOMEM},
    {"ENOLCK", ENOLCK}, {"EACCES", EACCES}, {"ENOENT", ENOENT},
};

static const char *outcome_name(int outcome) {
    if (outcome == FAULT_SHORT) return "short";
    for (size_t i = 0; i < sizeof g_errnos / sizeof g_errnos[0]; ++i) {
        if (g_errnos[i].value == outcome) return g_errnos[i].name;
    }
    return "?";
}

static int parse_outcome(const char *s) {
    if (strcmp(s, "short") == 0) return FAULT_SHORT;
    for (size_t i = 0; i < sizeof g_errnos / sizeof g_errnos[0]; ++i) {
        if (strcmp(g_errnos[i].name, s) == 0) return g_errnos[i].value;
    }
    return FAULT_NONE;
}

/* "N", "N-M", "N+" or "every" into first..last. */
static int parse_when(const char *s, long *first, long *last) {
    if (strcmp(s, "every") == 0) {
        *first = 1;
        *last = -1;
        return 1;
    }
    char *end;
    *first = strtol(s, &end, 10);
    if (*first < 1) return 0;
    if (*end == '\0') *last = *first;
    else if (strcmp(end, "+") == 0) *last = -1;
    else if (*end == '-') *last = strtol(end + 1, &end, 10);
    else return 0;
    return *end == '\0' || *end == '+';
}

static void complain(const char *row) {
    fprintf(stderr, "sim faults: ignoring the row '%s' (see sim/stub/faults.h)\n", row);
}

/* "FUNC[@WHAT]:WHEN:ERROR". WHAT may hold ':' only if it is a path, so the
 * last two fields are taken from the end. */
static void parse_row(char *row) {
    char *error = strrchr(row, ':');
    if (!error || g_rowCount == MAX_ROWS) return complain(row);
    *error++ = '\0';
    char *when = strrchr(row, ':');
    if (!when) return complain(row);
    *when++ = '\0';
    struct fault_row *r = &g_rows[g_rowCount];
    char *what = strchr(row, '@');
    if (what) *what++ = '\0';
    if (strlen(row) >= sizeof r->func || (what && strlen(what) >= sizeof r->what)) return complain(row);
    snprintf(r->func, sizeof r->func, "%s", row);
    snprintf(r->what, sizeof r->what, "%s", what ? what : "");
    r->outcome = parse_outcome(error);
    if (r->outcome == FAULT_NONE || !parse_when(when, &r->first, &r->last)) return complain(row);
    ++g_rowCount;
}

static void load_table(void) {
    const char *table = getenv("SIM_FAULTS");
    if (!table || !*table) return;
    const char *target = getenv("SIM_FAULTS_IN");
    if (strcmp(program_invocation_short_name, target && *target ? target : "vigild") != 0) return;
    static char copy[TABLE_BYTES];
    snprintf(copy, sizeof copy, "%s", table);
    char *save = NULL;
    for (char *row = strtok_r(copy, ";", &save); row; row = strtok_r(NULL, ";", &save)) parse_row(row);
}

/* One line per injected fault, with plain system calls: this may run
 * inside any wrapped call, on any thread. */
static void note_fault(const struct fault_row *r, long call) {
    char line[WHAT_BYTES + 64];
    int n = snprintf(line, sizeof line, "%s %s %ld %s\n", r->func, r->what[0] ? r->what : "-", call,
                     outcome_name(r->outcome));
    int fd = REAL(open)(FAULT_LOG, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (n > 0) (void)REAL(write)(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    REAL(close)(fd);
}

int fault_check(const char *func, const char *what) {
    if (g_inside) return FAULT_NONE;
    pthread_once(&g_loaded, load_table);
    int outcome = FAULT_NONE;
    int saved = errno;
    g_inside = 1;
    /* Every matching row counts the call, so rows on the same call agree
     * on its number; the first row whose turn it is decides. */
    for (int i = 0; i < g_rowCount; ++i) {
        struct fault_row *r = &g_rows[i];
        if (strcmp(r->func, func) != 0) continue;
        if (r->what[0] && (!what || strcmp(r->what, what) != 0)) continue;
        long call = atomic_fetch_add(&r->calls, 1) + 1;
        if (outcome != FAULT_NONE || call < r->first || (r->last >= 0 && call > r->last)) continue;
        note_fault(r, call);
        outcome = r->outcome;
    }
    g_inside = 0;
    errno = saved;
    return outcome;
}

int fault_check_fd(const char *func, int fd) {
    if (g_inside) return FAULT_NONE;
    pthread_once(&g_loaded, load_table);
    if (g_rowCount == 0) return FAULT_NONE;
    char link[32], path[WHAT_BYTES];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    int saved = errno;
    ssize_t n = readlink(link, path, sizeof path - 1);
    errno = saved;
    path[n > 0 ? n : 0] = '\0';
    return fault_check(func, n > 0 ? path : NULL);
}

/* ---- calls wrapped only to fail ---------------------------------------- */

#define FAIL_IF(outcome)        \
    do {                        \
        int o_ = (outcome);     \
        if (o_ > 0) {           \
            errno = o_;         \
            return -1;          \
        }                       \
    } while (0)

/* fcntl's third argument is an int or a pointer; passing it on as a
 * pointer-sized word covers both on this ABI. */
#define FCNTL_WRAPPER(name)                          \
    int name(int fd, int cmd, ...) {                 \
        va_list ap;                                  \
        va_start(ap, cmd);                           \
        void *arg = va_arg(ap, void *);              \
        va_end(ap);                                  \
        FAIL_IF(fault_check_fd("fcntl", fd));        \
        return REAL(name)(fd, cmd, arg);             \
    }

FCNTL_WRAPPER(fcntl)
FCNTL_WRAPPER(fcntl64)

int fstat(int fd, struct stat *st) {
    FAIL_IF(fault_check_fd("fstat", fd));
    return REAL(fstat)(fd, st);
}

int fstat64(int fd, struct stat64 *st) {
    FAIL_IF(fault_check_fd("fstat", fd));
    return REAL(fstat64)(fd, st);
}

ssize_t write(int fd, const void *buf, size_t n) {
    int outcome = fault_check_fd("write", fd);
    FAIL_IF(outcome);
    /* A short write really writes its half: the file shows what a device
     * that ran out of room part-way would leave. */
    if (outcome == FAULT_SHORT && n > 1) n /= 2;
    if (wd_is_fd(fd)) wd_write(fd, buf, n);
    return REAL(write)(fd, buf, n);
}

/* Returns the error, as pthread_create does, instead of setting errno. A
 * sanitizer's own pthread_create comes first and calls this one as the
 * next in line, so the fault reaches sanitized programs too. */
int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*body)(void *), void *arg) {
    int outcome = fault_check("pthread_create", NULL);
    if (outcome > 0) return outcome;
    return REAL(pthread_create)(thread, attr, body, arg);
}

int msgsnd(int id, const void *msg, size_t size, int flags) {
    FAIL_IF(fault_check("msgsnd", NULL));
    return REAL(msgsnd)(id, msg, size, flags);
}

ssize_t msgrcv(int id, void *msg, size_t size, long type, int flags) {
    FAIL_IF(fault_check("msgrcv", NULL));
    return REAL(msgrcv)(id, msg, size, type, flags);
}

/* vfork cannot be wrapped by an ordinary function: the child would return
 * through the wrapper's frame and wreck it for the parent, which resumes
 * in it later. The entry point makes its decision in a complete call
 * first, then jumps to the real vfork with the caller's own return
 * address on the stack, or to the failure. */
#if defined(__x86_64__)
static void *g_realVfork;

__attribute__((used)) static int vfork_decide(void) {
    if (!g_realVfork) g_realVfork = dlsym(RTLD_NEXT, "vfork");
    int outcome = fault_check("vfork", NULL);
    return outcome > 0 ? outcome : 0;
}

__attribute__((used)) static int vfork_fail(int error) {
    errno = error;
    return -1;
}

__asm__(".text\n"
        ".globl vfork\n"
        ".type vfork, @function\n"
        "vfork:\n"
        "    sub $8, %rsp\n" /* the call below needs a 16-byte aligned stack */
        "    call vfork_decide\n"
        "    add $8, %rsp\n"
        "    test %eax, %eax\n"
        "    jnz 1f\n"
        "    jmp *g_realVfork(%rip)\n"
        "1:  mov %eax, %edi\n"
        "    jmp vfork_fail\n"
        ".size vfork, .-vfork\n");
#endif
