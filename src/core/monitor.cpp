// SPDX-License-Identifier: MIT
// The application monitor of the main thread and the process-table scan it
// runs every five seconds for the life of the device. The monitor only
// records an absence in the run log: restarting the application or the
// device is not its job.
#include "run.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "procdir.h"
#include "vigil/log.h"

namespace {

constexpr const char *kLogSource = "run";
constexpr const char *kProcDir = "/proc";
constexpr const char *kUpgradeMarker = "/soft/upgrading/upgrading";
constexpr const char *kFirstPeriodCommand = "ifconfig &";
constexpr unsigned kCheckPauseS = 5;
constexpr int kMissLimit = 12;
// An upgrade stops and restarts the application; give it far longer.
constexpr int kMissLimitUpgrading = 100;
// A stat file that cannot be opened belongs to a process that is exiting:
// give the kernel a moment before going on.
constexpr useconds_t kVanishedPauseUs = 200000;
// "pid (comm)" fits in 31 bytes: comm is at most 15 characters.
constexpr size_t kStatReadBytes = 32;
constexpr size_t kStatSearchBytes = kStatReadBytes - 1;
constexpr size_t kStatPathBytes = PATH_MAX;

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
    LOG_Write(0, "[%s, %d] fosk can not find ...... %d\n", kLogSource, __LINE__, st->missCount);
    if (st->missCount == 1) {
        LOG_Write(0, "[%s, %d] PROGRAM ERROR While Running!\n", kLogSource, __LINE__);
    }
    if (st->missCount > st->missLimit) st->missCount = 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void MonitorApp(const char *name) {
    MonitorState st = {0, kMissLimit, true};
    for (;;) {
        if (FindProcess(name) == 0) {
            RecordMiss(&st);
        } else {
            st.missCount = 0;
        }
        sleep(kCheckPauseS);
        if (st.firstPeriod) {
            // Run once and never checked: a failure is not retried and has
            // no one to be reported to.
            int status = system(kFirstPeriodCommand);
            (void)status;
            st.firstPeriod = false;
        }
    }
}

int FindProcess(const char *name) { return FindProcessUnder(kProcDir, name); }

int FindProcessUnder(const char *procDir, const char *name) {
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
        char path[kStatPathBytes];
        if (!FormatStatPath(path, sizeof path, procDir, atoi(entry)) ||
            ReadFileHead(path, head, sizeof head) < 0) {
            usleep(kVanishedPauseUs);
            continue;
        }
        head[kStatSearchBytes] = '\0';
        if (strstr(head, name) != nullptr) {
            found = 1;
            break;
        }
    }
    ProcDirClose(&dir);
    return found;
}
