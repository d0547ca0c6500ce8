// SPDX-License-Identifier: MIT
// Cost of one process-table scan as the monitor runs it every five seconds,
// beside a hand-written floor (getdents64, then open + read + close of each
// stat file, no stdio), the stdio form (opendir/readdir, fopen/fread) and the
// system's pidof, over the same table: first as it is, then with extra idle
// processes. Run inside the sandbox at speed 1:
//   sim/sandbox --build build -- $PWD/build/bench/core_scan_bench [REPS]
// The idle processes are forked children of the benchmark, ended by pid.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "run.h"

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);

namespace {

// Extra idle processes of each step after the first, cumulative.
constexpr int kDefaultSteps[] = {100, 900};
constexpr int kDefaultReps = 200;
constexpr int kPidofReps = 50;
constexpr const char *kName = "fosk";
constexpr size_t kDirBufBytes = 32768;
constexpr size_t kStatReadBytes = 32;

// Heap use while counting is on: every allocation entry point of the
// program passes through the definitions below.
bool g_counting = false;
long g_allocs = 0;
long g_allocBytes = 0;

void Count(size_t bytes) {
    if (g_counting) {
        g_allocs++;
        g_allocBytes += static_cast<long>(bytes);
    }
}

}  // namespace

extern "C" void *malloc(size_t n) {
    Count(n);
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size) {
    Count(n * size);
    return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t n) {
    Count(n);
    return __libc_realloc(p, n);
}

namespace {

// The floor: what any scan of the table must at least do.
int FloorScan(const char *name) {
    alignas(8) static unsigned char dirbuf[kDirBufBytes];
    char head[kStatReadBytes];
    int dfd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 1;
    int found = 0;
    for (;;) {
        ssize_t n = getdents64(dfd, dirbuf, sizeof dirbuf);
        if (n <= 0) break;
        for (ssize_t pos = 0; pos < n && !found;) {
            unsigned short reclen;
            memcpy(&reclen, dirbuf + pos + 16, sizeof reclen);
            const char *entry = reinterpret_cast<const char *>(dirbuf + pos + 19);
            pos += reclen;
            if (entry[0] < '0' || entry[0] > '9') continue;
            char path[32] = "/proc/";
            size_t len = strlen(entry);
            memcpy(path + 6, entry, len);
            memcpy(path + 6 + len, "/stat", 6);
            int fd = open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            ssize_t got = read(fd, head, sizeof head - 1);
            close(fd);
            if (got > 0) {
                head[got] = '\0';
                found = strstr(head, name) != nullptr;
            }
        }
        if (found) break;
    }
    close(dfd);
    return found;
}

// The stdio form of the same scan.
int StdioScan(const char *name) {
    char head[kStatReadBytes] = {0};
    DIR *dir = opendir("/proc");
    if (!dir) return 1;
    int found = 0;
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/stat", atoi(e->d_name));
        FILE *f = fopen(path, "rb");
        if (!f) continue;
        size_t got = fread(head, 1, sizeof head, f);
        (void)got;
        fclose(f);
        head[kStatReadBytes - 1] = '\0';
        if (strstr(head, name)) {
            found = 1;
            break;
        }
    }
    closedir(dir);
    return found;
}

double NowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Runs a program to its end; its stdout is discarded.
void RunQuietly(const char *path, const char *arg) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(path, path, arg, static_cast<char *>(nullptr));
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
}

int CountProcesses() {
    int n = 0;
    DIR *d = opendir("/proc");
    while (struct dirent *e = readdir(d)) n += e->d_name[0] >= '1' && e->d_name[0] <= '9';
    closedir(d);
    return n;
}

struct Result {
    const char *what;
    std::vector<double> us;
    long allocs = 0;
    long allocBytes = 0;
    bool stoppedEarly = false;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void TimeScan(Result *r, int (*scan)(const char *)) {
    g_allocs = g_allocBytes = 0;
    g_counting = true;
    double t0 = NowUs();
    int found = scan(kName);
    double t1 = NowUs();
    g_counting = false;
    if (found) r->stoppedEarly = true;
    r->us.push_back(t1 - t0);
    r->allocs = g_allocs;
    r->allocBytes = g_allocBytes;
}

void Measure(int reps) {
    Result mine{"FindProcess", {}, 0, 0, false}, floor{"floor (getdents64, open/read/close)", {}, 0, 0, false},
        stdio{"stdio (readdir, fopen/fread)", {}, 0, 0, false};
    for (int i = 0; i < reps; i++) {
        // Interleaved, so that drift of the machine hits all three alike.
        TimeScan(&floor, FloorScan);
        TimeScan(&mine, FindProcess);
        TimeScan(&stdio, StdioScan);
    }
    std::vector<double> pidof, spawn;
    for (int i = 0; i < kPidofReps; i++) {
        double t0 = NowUs();
        RunQuietly("/bin/pidof", kName);
        double t1 = NowUs();
        RunQuietly("/bin/true", "");
        spawn.push_back(NowUs() - t1);
        pidof.push_back(t1 - t0);
    }
    double f = Median(floor.us);
    int procs = CountProcesses();
    printf("  %d processes in /proc\n", procs);
    printf("  %-38s %10s %8s %8s %8s %12s\n", "scan", "median us", "us/proc", "x floor", "allocs", "alloc bytes");
    for (const Result *r : {&mine, &floor, &stdio}) {
        double m = Median(r->us);
        printf("  %-38s %10.1f %8.2f %8.3f %8ld %12ld%s\n", r->what, m, m / procs, m / f, r->allocs,
               r->allocBytes, r->stoppedEarly ? "  (found a match: stopped early)" : "");
    }
    double p = Median(pidof), s = Median(spawn);
    printf("  %-38s %10.1f %8.2f %8.3f %8s %12s\n", "pidof (whole run)", p, p / procs, p / f, "-", "-");
    printf("  %-38s %10.1f %8.2f %8.3f %8s %12s\n", "pidof less a run of /bin/true", p - s,
           (p - s) / procs, (p - s) / f, "-", "-");
}

std::vector<pid_t> StartIdle(int n) {
    std::vector<pid_t> pids;
    for (int i = 0; i < n; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            for (;;) pause();
        }
        if (pid > 0) pids.push_back(pid);
    }
    return pids;
}

void StopIdle(const std::vector<pid_t> &pids) {
    for (pid_t pid : pids) kill(pid, SIGKILL);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char **argv) {
    int reps = argc > 1 ? atoi(argv[1]) : kDefaultReps;
    printf("One scan for \"%s\", %d repetitions, median:\n\ntoday's table\n", kName, reps);
    Measure(reps);
    std::vector<pid_t> idle;
    for (int step : kDefaultSteps) {
        std::vector<pid_t> more = StartIdle(step);
        idle.insert(idle.end(), more.begin(), more.end());
        printf("\nwith %zu extra idle processes\n", idle.size());
        Measure(reps);
    }
    StopIdle(idle);
    return 0;
}
