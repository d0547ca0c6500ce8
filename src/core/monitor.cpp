// SPDX-License-Identifier: MIT
// The application monitor of the main thread and the process-table scan it
// runs every five seconds for the life of the device. The monitor only
// records an absence in the run log: restarting the application or the
// device is not its job.
#include "run.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "procdir.h"
#include "status.h"
#include "vigil/log.h"
#include "vigil/settings.h"

namespace {

constexpr const char *kLogSource = "run";
constexpr const char *kProcDir = "/proc";
constexpr const char *kUpgradeMarker = VIGIL_UPGRADE_MARKER;
constexpr const char *kFirstPeriodCommand = "ifconfig &";
constexpr unsigned kCheckPauseS = VIGIL_MONITOR_PERIOD_S;
constexpr int kMissLimit = VIGIL_MONITOR_MISS_LIMIT;
// An upgrade stops and restarts the application; give it far longer.
constexpr int kMissLimitUpgrading = VIGIL_MONITOR_MISS_LIMIT_UPGRADING;
// A stat file that cannot be opened belongs to a process that is exiting:
// give the kernel a moment before going on.
constexpr useconds_t kVanishedPauseUs = 200000;
// "pid (comm)" fits in 31 bytes: comm is at most 15 characters.
constexpr size_t kStatReadBytes = 32;
constexpr size_t kStatSearchBytes = kStatReadBytes - 1;
// "/proc/<pid>/stat" needs 22; the rest is for the roots of test tables.
constexpr size_t kStatPathBytes = 128;

struct MonitorState {
    int missCount;
    int missLimit;
    bool firstPeriod;
};

void RecordMiss(MonitorState *st) {
    // Chosen again at every miss, so removing the marker takes effect at
    // the next miss, even with the count already past the normal limit.
    st->missLimit = access(kUpgradeMarker, F_OK) == 0 ? kMissLimitUpgrading : kMissLimit;
    st->missCount++;
    LOG_Write(0, "[%s, %d] " VIGIL_APP_NAME " can not find ...... %d\n", kLogSource, __LINE__, st->missCount);
    if (st->missCount == 1) {
        LOG_Write(0, "[%s, %d] PROGRAM ERROR While Running!\n", kLogSource, __LINE__);
    }
    if (st->missCount > st->missLimit) st->missCount = 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The PID where the monitor last found the application: a healthy check reads
// that one stat file instead of walking the whole table. Main thread only.
int g_lastFoundPid = 0;

// Reads the head of "<procDir>/<pid>/stat" into head and ends it at byte 31.
// False when the file cannot be opened (the process has gone).
bool ReadStatHead(const char *procDir, int pid, char (&head)[kStatReadBytes]) {
    char path[kStatPathBytes];
    if (!FormatStatPath(path, sizeof path, procDir, pid) || ReadFileHead(path, head, sizeof head) < 0) {
        return false;
    }
    head[kStatSearchBytes] = '\0';
    return true;
}

// The same test a scan makes of one entry. A PID taken over by another
// program fails it, because the name is read again.
bool StillRunning(const char *procDir, int pid, const char *name) {
    char head[kStatReadBytes];
    memset(head, 0, sizeof head);
    return ReadStatHead(procDir, pid, head) && strstr(head, name) != nullptr;
}

// The whole table in directory order, until a stat file holds name.
// Kept out of line so that the directory buffer is on the stack only while
// a scan runs, never during a check that the remembered PID answered.
__attribute__((noinline)) int ScanTable(const char *procDir, const char *name, int *foundPid) {
    // Zeroed once per scan, not per file: a file shorter than the window
    // leaves the previous file's tail behind its own bytes.
    char head[kStatReadBytes];
    memset(head, 0, sizeof head);
    ProcDir dir;
    if (!ProcDirOpen(&dir, procDir)) {
        puts("Can't open /proc ");
        return 1;
    }
    int found = 0;
    for (const char *entry; (entry = ProcDirNext(&dir)) != nullptr;) {
        if (!IsDigit(entry[0])) continue;
        int pid = atoi(entry);
        if (!ReadStatHead(procDir, pid, head)) {
            usleep(kVanishedPauseUs);
            continue;
        }
        if (strstr(head, name) != nullptr) {
            found = 1;
            *foundPid = pid;
            break;
        }
    }
    ProcDirClose(&dir);
    if (!found) *foundPid = 0;
    return found;
}

}  // namespace

void MonitorApp(const char *name, void (*pause)(unsigned seconds)) {
    MonitorState st = {0, kMissLimit, true};
    for (;;) {
        if (FindProcess(name) == 0) {
            RecordMiss(&st);
        } else {
            st.missCount = 0;
        }
        STATUS_MonitorAbsences(st.missCount);
        pause(kCheckPauseS);
        if (st.firstPeriod) {
            // Run once and never checked: a failure is not retried and has
            // no one to be reported to.
            int status = system(kFirstPeriodCommand);
            (void)status;
            st.firstPeriod = false;
        }
    }
}

int FindProcess(const char *name) { return FindProcessUnder(kProcDir, name, &g_lastFoundPid); }

int FindProcessUnder(const char *procDir, const char *name, int *lastFoundPid) {
    if (*lastFoundPid > 0 && StillRunning(procDir, *lastFoundPid, name)) return 1;
    return ScanTable(procDir, name, lastFoundPid);
}
