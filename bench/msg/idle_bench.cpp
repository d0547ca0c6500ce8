// SPDX-License-Identifier: MIT
// Idle cost of the command receiver: CPU time and wake-ups per minute of
// DataDeal_T polling an empty command queue, against a bare loop of
// msgrcv(IPC_NOWAIT) and a 100 ms sleep running over the same window in
// the same process. Touches message queues: run it in the device sandbox
// (bench/msg/run.sh does).
//
// usage: msg_idle_bench [SECONDS]   (default 60)
#include <dirent.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "msg_internal.h"

namespace {

constexpr useconds_t kBarePollUs = 100000;
constexpr unsigned kDefaultWindowS = 60;
constexpr unsigned kSlices = 6;
constexpr const char *kBareName = "bare_poll";

std::atomic<int> g_bareQueue{-1};

void *BarePoll(void *) {
    prctl(PR_SET_NAME, kBareName, 0, 0, 0);
    struct {
        long mtype;
        char mtext[MSG_TEXT_SIZE];
    } msg;
    for (;;) {
        msgrcv(g_bareQueue.load(), &msg, sizeof msg.mtext, 0, IPC_NOWAIT | MSG_NOERROR);
        usleep(kBarePollUs);
    }
    return nullptr;
}

// The thread of this process whose kernel name is name; 0 when none is.
long FindThread(const char *name) {
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    long tid = 0;
    while (struct dirent *entry = readdir(dir)) {
        std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
        FILE *f = std::fopen(path.c_str(), "r");
        if (f == nullptr) continue;
        char comm[32] = {};
        if (std::fgets(comm, sizeof comm, f) != nullptr && std::strncmp(comm, name, std::strlen(name)) == 0 &&
            comm[std::strlen(name)] == '\n') {
            tid = std::atol(entry->d_name);
        }
        std::fclose(f);
    }
    closedir(dir);
    return tid;
}

// Voluntary context switches of one thread: one per sleep, so one per
// wake-up of an idle poller.
long Wakeups(long tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/status", tid);
    long wakeups = 0;
    if (FILE *f = std::fopen(path, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            std::sscanf(line, "voluntary_ctxt_switches: %ld", &wakeups);
        }
        std::fclose(f);
    }
    return wakeups;
}

// Thread CPU clocks resolve far below a clock tick; use them for CPU time.
double CpuSeconds(clockid_t clock) {
    struct timespec ts = {};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char **argv) {
    unsigned windowS = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : kDefaultWindowS;
    if (windowS < kSlices) windowS = kDefaultWindowS;
    g_cmdQueueId = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    g_bareQueue = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    if (g_cmdQueueId < 0 || g_bareQueue.load() < 0) {
        std::perror("msgget");
        return 1;
    }
    pthread_t receiver, bare;
    pthread_create(&receiver, nullptr, DataDeal_T, nullptr);
    pthread_create(&bare, nullptr, BarePoll, nullptr);
    clockid_t receiverClock, bareClock;
    pthread_getcpuclockid(receiver, &receiverClock);
    pthread_getcpuclockid(bare, &bareClock);
    sleep(1);  // both named and polling
    long receiverTid = FindThread("DataDeal_T");
    long bareTid = FindThread(kBareName);
    if (receiverTid == 0 || bareTid == 0) {
        std::fprintf(stderr, "threads not found\n");
        return 1;
    }

    // The machine is shared: the whole window gives the totals, and the
    // median of the per-slice ratios is less swayed by a burst of load.
    std::vector<double> sliceRatios;
    long rw0 = Wakeups(receiverTid), bw0 = Wakeups(bareTid);
    double rc0 = CpuSeconds(receiverClock), bc0 = CpuSeconds(bareClock);
    double rcLast = rc0, bcLast = bc0;
    for (unsigned slice = 0; slice < kSlices; ++slice) {
        sleep(windowS / kSlices);
        double rc = CpuSeconds(receiverClock), bc = CpuSeconds(bareClock);
        if (bc > bcLast) sliceRatios.push_back((rc - rcLast) / (bc - bcLast));
        rcLast = rc;
        bcLast = bc;
    }
    long rw1 = Wakeups(receiverTid), bw1 = Wakeups(bareTid);
    double rc1 = CpuSeconds(receiverClock), bc1 = CpuSeconds(bareClock);
    std::sort(sliceRatios.begin(), sliceRatios.end());
    double medianRatio = sliceRatios.empty() ? 0.0 : sliceRatios[sliceRatios.size() / 2];

    double spanS = static_cast<double>(windowS / kSlices * kSlices);
    double perMinute = 60.0 / spanS;
    double rCpuMs = (rc1 - rc0) * 1000 * perMinute, bCpuMs = (bc1 - bc0) * 1000 * perMinute;
    double rWake = static_cast<double>(rw1 - rw0) * perMinute;
    double bWake = static_cast<double>(bw1 - bw0) * perMinute;
    std::printf("idle window %.0f s in %u slices, figures per minute\n", spanS, kSlices);
    std::printf("%-12s %12s %12s\n", "thread", "cpu_ms/min", "wakeups/min");
    std::printf("%-12s %12.2f %12.0f\n", "DataDeal_T", rCpuMs, rWake);
    std::printf("%-12s %12.2f %12.0f\n", "bare loop", bCpuMs, bWake);
    std::printf("ratio        %12.2f %12.2f\n", bCpuMs > 0 ? rCpuMs / bCpuMs : 0.0, bWake > 0 ? rWake / bWake : 0.0);
    std::printf("median cpu ratio of the slices: %.2f\n", medianRatio);
    msgctl(g_cmdQueueId, IPC_RMID, nullptr);
    msgctl(g_bareQueue.load(), IPC_RMID, nullptr);
    return 0;
}
