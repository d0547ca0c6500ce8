// SPDX-License-Identifier: MIT
// Idle cost of the whole vigild at rest against the bare poll loop it must
// match: msgrcv(IPC_NOWAIT) on a queue and a 100 ms sleep, nothing else.
// Both run as processes of the device side by side, after vigild's start-up
// pause and first checks, with a stand-in "fosk" that sends a heartbeat to
// each of them every 5 s. CPU time is the sum of the kernel's per-thread run
// time (schedstat, in ns); wake-ups are voluntary context switches. Both are
// read back to back at the edges of each slice, so a burst of load on the
// machine falls on both alike; the figure is the median of the per-slice
// ratios. Runs vigild: only inside the sandbox (bench/msg/run.sh does).
//
// usage: msg_idle_bench [SLICE_SECONDS] [SLICES]   (device seconds; 60 and 7)
#include <dirent.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "msg_internal.h"
#include "vigil/client.h"

namespace {

constexpr useconds_t kBarePollUs = 100000;
constexpr unsigned kHeartbeatPeriodS = 5;
// Past the 120 s pause, the first check and "ifconfig &" five seconds later.
constexpr unsigned kSteadyAfterS = 135;
constexpr const char *kStartScript = "/appfs/sh/fosk_start.sh";

struct Usage {
    double cpuNs = 0;
    long wakeups = 0;
};

// Sum over every thread of pid.
Usage Read(pid_t pid) {
    Usage u;
    std::string task = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(task.c_str());
    if (dir == nullptr) return u;
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string base = task + "/" + e->d_name;
        if (FILE *f = std::fopen((base + "/schedstat").c_str(), "r")) {
            double ns = 0;
            if (std::fscanf(f, "%lf", &ns) == 1) u.cpuNs += ns;
            std::fclose(f);
        }
        if (FILE *f = std::fopen((base + "/status").c_str(), "r")) {
            char line[256];
            long n;
            while (std::fgets(line, sizeof line, f) != nullptr) {
                if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) u.wakeups += n;
            }
            std::fclose(f);
        }
    }
    closedir(dir);
    return u;
}

void BarePoll(int queue) {
    prctl(PR_SET_NAME, "bare_poll", 0, 0, 0);
    struct {
        long mtype;
        char mtext[MSG_TEXT_SIZE];
    } msg;
    for (;;) {
        msgrcv(queue, &msg, sizeof msg.mtext, 0, IPC_NOWAIT | MSG_NOERROR);
        usleep(kBarePollUs);
    }
}

// The application's stand-in: a heartbeat to vigild and one to the bare loop.
void Fosk(int bareQueue) {
    prctl(PR_SET_NAME, "fosk", 0, 0, 0);
    VGC_QUEUES_S queues;
    if (VGC_Open(&queues) != 0) _exit(1);
    VGC_QUEUES_S bare = queues;
    bare.cmdQueueId = bareQueue;
    for (;;) {
        VGC_Heartbeat(&queues);
        VGC_Heartbeat(&bare);
        sleep(kHeartbeatPeriodS);
    }
}

template <typename Body>
pid_t Start(Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return pid;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    unsigned sliceS = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 60;
    unsigned slices = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 7;
    const char *build = std::getenv("VIGIL_BUILD");
    if (build == nullptr || sliceS == 0 || slices == 0) {
        std::fprintf(stderr, "run inside the sandbox: bench/msg/run.sh\n");
        return 2;
    }
    // The application is the stand-in below, not the start script's.
    if (FILE *f = std::fopen(kStartScript, "w")) {
        std::fputs("#!/bin/sh\nexit 0\n", f);
        std::fclose(f);
    }
    int bareQueue = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    std::string vigild = std::string(build) + "/bin/vigild";
    pid_t daemon = Start([&] {
        freopen("/dev/null", "w", stdout);
        execl(vigild.c_str(), "vigild", static_cast<char *>(nullptr));
    });
    pid_t bare = Start([&] { BarePoll(bareQueue); });
    sleep(1);  // vigild's queues exist
    pid_t fosk = Start([&] { Fosk(bareQueue); });
    sleep(kSteadyAfterS);

    std::vector<double> cpuRatios, wakeRatios;
    double vCpu = 0, bCpu = 0;
    long vWake = 0, bWake = 0;
    Usage v0 = Read(daemon), b0 = Read(bare);
    for (unsigned s = 0; s < slices; s++) {
        sleep(sliceS);
        Usage v1 = Read(daemon), b1 = Read(bare);
        double dv = v1.cpuNs - v0.cpuNs, db = b1.cpuNs - b0.cpuNs;
        long wv = v1.wakeups - v0.wakeups, wb = b1.wakeups - b0.wakeups;
        if (db > 0) cpuRatios.push_back(dv / db);
        if (wb > 0) wakeRatios.push_back(static_cast<double>(wv) / wb);
        vCpu += dv;
        bCpu += db;
        vWake += wv;
        bWake += wb;
        v0 = v1;
        b0 = b1;
    }
    double perMinute = 60.0 / (static_cast<double>(sliceS) * slices);
    std::printf("vigild at rest (fosk healthy, a heartbeat every %u s) against the bare poll loop,\n"
                "%u slices of %u device seconds, figures per device minute:\n",
                kHeartbeatPeriodS, slices, sliceS);
    std::printf("  %-22s %12s %12s\n", "", "cpu_ms/min", "wakeups/min");
    std::printf("  %-22s %12.2f %12.0f\n", "vigild, 3 threads", vCpu / 1e6 * perMinute, vWake * perMinute);
    std::printf("  %-22s %12.2f %12.0f\n", "bare poll loop", bCpu / 1e6 * perMinute, bWake * perMinute);
    std::printf("  %-22s %12.3f %12.3f   (median of the slices' ratios)\n", "vigild / bare", Median(cpuRatios),
                Median(wakeRatios));
    for (pid_t pid : {fosk, bare, daemon}) kill(pid, SIGKILL);
    for (pid_t pid : {fosk, bare, daemon}) waitpid(pid, nullptr, 0);
    msgctl(bareQueue, IPC_RMID, nullptr);
    return 0;
}
