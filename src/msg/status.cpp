// SPDX-License-Identifier: MIT
// vigild's writer of its status file (status.h): the state, noted by the
// threads that own it, and the file rewritten whole at each change.
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "rundir.h"
#include "status.h"

// The state is written by the main thread, CheckProcess_T and DataDeal_T,
// each at a change of its own, never on the receiver's poll; this lock
// only orders those writers.
namespace {

constexpr size_t kTextBytes = 512;

pthread_mutex_t g_statusLock = PTHREAD_MUTEX_INITIALIZER;
VigilStatus g_status = {0, 0, 0, "none", STATUS_KEEPALIVE_WAITING, 0, -1, 0, -1, "-", false};
bool g_begun = false;

int64_t Now(clockid_t clock) {
    struct timespec ts;
    if (clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec);
}

// With g_statusLock held. A file that cannot be written now is written
// whole at the next change.
void WriteLocked() {
    if (!g_begun) return;
    char text[kTextBytes];
    size_t len = STATUS_Format(&g_status, text, sizeof text);
    if (len > 0) (void)MSG_WriteRuntimeFile(STATUS_FILE_NAME, text, len);
}

}  // namespace

void STATUS_Begin(const char *clockSource) {
    pthread_mutex_lock(&g_statusLock);
    g_status.pid = getpid();
    char comm[32];
    if (!STATUS_ProcessIdentity(g_status.pid, &g_status.pidStart, comm, sizeof comm)) g_status.pidStart = 0;
    g_status.startedAt = Now(CLOCK_REALTIME);
    snprintf(g_status.clock, sizeof g_status.clock, "%s", clockSource);
    g_begun = true;
    pthread_mutex_unlock(&g_statusLock);
}

void STATUS_Publish() {
    pthread_mutex_lock(&g_statusLock);
    WriteLocked();
    pthread_mutex_unlock(&g_statusLock);
}

void STATUS_MonitorAbsences(int64_t count) {
    pthread_mutex_lock(&g_statusLock);
    if (g_status.monitorAbsences != count) {
        g_status.monitorAbsences = count;
        WriteLocked();
    }
    pthread_mutex_unlock(&g_statusLock);
}

void STATUS_KeepAlive(const char *state, int64_t misses, bool heartbeat) {
    pthread_mutex_lock(&g_statusLock);
    bool changed = strcmp(g_status.keepAlive, state) != 0 || g_status.keepAliveMisses != misses || heartbeat;
    snprintf(g_status.keepAlive, sizeof g_status.keepAlive, "%s", state);
    g_status.keepAliveMisses = misses;
    if (heartbeat) g_status.heartbeatSeen = Now(CLOCK_BOOTTIME);
    if (changed) WriteLocked();
    pthread_mutex_unlock(&g_statusLock);
}

void STATUS_FormatAnswer(bool ok) {
    pthread_mutex_lock(&g_statusLock);
    g_status.formatAt = Now(CLOCK_REALTIME);
    snprintf(g_status.formatAnswer, sizeof g_status.formatAnswer, "%s", ok ? "ok" : "fail");
    WriteLocked();
    pthread_mutex_unlock(&g_statusLock);
}

void STATUS_WatchdogArmed(bool armed) {
    pthread_mutex_lock(&g_statusLock);
    if (g_status.watchdogArmed != armed) {
        g_status.watchdogArmed = armed;
        WriteLocked();
    }
    pthread_mutex_unlock(&g_statusLock);
}
