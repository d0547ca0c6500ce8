// SPDX-License-Identifier: MIT
/* A thread that stops making progress, as a kernel stall or a deadlock
 * would leave it, while the rest of its process runs on: SIGSTOP cannot do
 * that, since it stops every thread. When /sim/stall names a thread (its
 * kernel name, such as DataDeal_T), that thread's next sleep lasts until
 * the file is removed or names another. While it stalls, /sim/stalled
 * holds its name and, on a second line, the call it stalls in (nanosleep
 * or usleep), so that a test knows the stall has begun, and where. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#define STALL_STATE "/sim/stall"
#define STALL_MARK "/sim/stalled"
#define STALL_POLL_NS 20000000L

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static int stall_wanted(void) {
    int saved = errno;
    int wanted = 0;
    if (access(STALL_STATE, F_OK) == 0) {
        char name[32] = "", self[17] = "";
        FILE *f = fopen(STALL_STATE, "r");
        if (f) {
            if (fscanf(f, "%31s", name) != 1) name[0] = '\0';
            fclose(f);
        }
        prctl(PR_GET_NAME, self, 0, 0, 0);
        wanted = name[0] != '\0' && strcmp(name, self) == 0;
    }
    errno = saved;
    return wanted;
}

static void stall_while_wanted(const char *call) {
    if (!stall_wanted()) return;
    int saved = errno;
    char self[17] = "";
    prctl(PR_GET_NAME, self, 0, 0, 0);
    FILE *f = fopen(STALL_MARK, "w");
    if (f) {
        fprintf(f, "%s\n%s\n", self, call);
        fclose(f);
    }
    const struct timespec poll = {0, STALL_POLL_NS};
    while (stall_wanted()) REAL(nanosleep)(&poll, NULL);
    unlink(STALL_MARK);
    errno = saved;
}

int nanosleep(const struct timespec *req, struct timespec *rem) {
    stall_while_wanted("nanosleep");
    return REAL(nanosleep)(req, rem);
}

int usleep(useconds_t us) {
    stall_while_wanted("usleep");
    return REAL(usleep)(us);
}
