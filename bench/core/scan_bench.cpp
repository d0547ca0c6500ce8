// SPDX-License-Identifier: MIT
// CPU cost of the monitor's check, in the thread's own CPU time (user and
// system), at 0, 100, 1,000 and 5,000 extra idle processes:
//   fosk present: the check as the monitor makes it (the PID last found
//     still holds fosk), one open + read + close of that stat file by hand
//     (the floor the check is held to: at most 2x), and the check without a
//     remembered PID (a scan until fosk: what every check cost before);
//   fosk absent: the whole scan, a hand-written floor (getdents64 into a
//     32 KB buffer, open + read + close of each stat file, no stdio), the
//     stdio form (opendir/readdir, fopen/fread) and pidof (its child's CPU
//     from wait4, less that of /bin/true).
// The variants of a table size run interleaved, A B C, B C A, ..., each
// sample a batch of calls; figures are medians, and each ratio is the
// median of the per-round ratios, so a burst of load on a shared machine
// hits both sides of a ratio alike. "fosk" is a child renamed with
// PR_SET_NAME, started first so that it has the lowest PID, as on a device
// where the start script runs at boot.
//
// Run inside the sandbox (its own PID namespace keeps the table small and
// the extra processes contained), without the preloaded stand-ins:
//   sim/sandbox -- env -u LD_PRELOAD $PWD/build/bench/core_scan_bench [ROUNDS]
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

// Extra idle processes of each step, cumulative.
constexpr int kExtraSteps[] = {0, 100, 1000, 5000};
constexpr int kDefaultRounds = 31;
constexpr int kCheckBatch = 200;  // calls per sample of a check of a few us
constexpr int kSmallTableProcs = 1000;
constexpr int kSmallTableBatch = 10;
constexpr const char *kPresent = "fosk";
constexpr const char *kAbsent = "ksof";  // no process has it
constexpr size_t kDirBufBytes = 32768;
constexpr size_t kStatReadBytes = 32;

// Heap use while counting is on: every allocation entry point of the
// program passes through the definitions below.
bool g_counting = false;
long g_allocs = 0;

}  // namespace

extern "C" void *malloc(size_t n) {
    if (g_counting) g_allocs++;
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size) {
    if (g_counting) g_allocs++;
    return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t n) {
    if (g_counting) g_allocs++;
    return __libc_realloc(p, n);
}

namespace {

pid_t g_foskPid = 0;
char g_foskStat[32];
int g_presentLast = 0;  // the monitor's remembered PID, kept between checks

double ThreadCpuUs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// The floor of a healthy check: one stat file, open + read + close.
int ReadFoskStat() {
    char head[kStatReadBytes];
    int fd = open(g_foskStat, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t got = read(fd, head, sizeof head - 1);
    close(fd);
    return got > 0;
}

int Check() { return FindProcessUnder("/proc", kPresent, &g_presentLast); }

int CheckWithoutMemory() {
    int last = 0;
    return FindProcessUnder("/proc", kPresent, &last);
}

int Scan() {
    int last = 0;
    return FindProcessUnder("/proc", kAbsent, &last);
}

// The floor of a whole scan: what any scan of the table must at least do.
int FloorScan() {
    alignas(8) static unsigned char dirbuf[kDirBufBytes];
    char head[kStatReadBytes];
    int dfd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 1;
    int found = 0;
    for (ssize_t n; !found && (n = getdents64(dfd, dirbuf, sizeof dirbuf)) > 0;) {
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
                found = strstr(head, kAbsent) != nullptr;
            }
        }
    }
    close(dfd);
    return found;
}

// The stdio form of the same scan.
int StdioScan() {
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
        if (strstr(head, kAbsent)) {
            found = 1;
            break;
        }
    }
    closedir(dir);
    return found;
}

// CPU time of a child running path arg to its end (wait4's rusage).
double ChildCpuUs(const char *path, const char *arg) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(path, path, arg, static_cast<char *>(nullptr));
        _exit(127);
    }
    struct rusage ru = {};
    int status;
    wait4(pid, &status, 0, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
}

// pidof's own work: runs of pidof less as many runs of /bin/true, per run.
double PidofUs(int runs) {
    double us = 0;
    for (int i = 0; i < runs; i++) us += ChildCpuUs("/bin/pidof", kAbsent) - ChildCpuUs("/bin/true", "");
    return us / runs;
}

struct Variant {
    const char *what;
    int (*call)();  // nullptr: pidof
    int batch;
    int want;  // the answer every call must give
    std::vector<double> us;
    long allocs = 0;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// CPU per call over one batch; counts allocations and checks the answer.
double Sample(Variant *v) {
    int wrong = 0;
    g_allocs = 0;
    g_counting = true;
    double t0 = ThreadCpuUs();
    for (int i = 0; i < v->batch; i++) wrong += v->call() != v->want;
    double t1 = ThreadCpuUs();
    g_counting = false;
    v->allocs += g_allocs;
    if (wrong) fprintf(stderr, "%s: %d wrong answers\n", v->what, wrong);
    return (t1 - t0) / v->batch;
}

// Rounds of A B C ...; ratios[i] holds the per-round ratios of variant i to
// the floor, which is always the second variant.
void Interleave(std::vector<Variant> *vs, int rounds, std::vector<std::vector<double>> *ratios) {
    ratios->assign(vs->size(), {});
    for (int r = 0; r < rounds; r++) {
        // Each round starts at the next variant, so none always runs first.
        std::vector<double> round(vs->size());
        for (size_t k = 0; k < vs->size(); k++) {
            size_t i = (static_cast<size_t>(r) + k) % vs->size();
            Variant &v = (*vs)[i];
            round[i] = v.call ? Sample(&v) : PidofUs(v.batch);
        }
        for (size_t i = 0; i < vs->size(); i++) {
            (*vs)[i].us.push_back(round[i]);
            (*ratios)[i].push_back(round[i] / round[1]);
        }
    }
}

void Print(const std::vector<Variant> &vs, const std::vector<std::vector<double>> &ratios, int procs) {
    printf("  %-44s %12s %8s %10s %7s\n", "", "median us", "us/proc", "x floor", "allocs");
    for (size_t i = 0; i < vs.size(); i++) {
        double m = Median(vs[i].us);
        printf("  %-44s %12.2f %8.3f %10.2f %7ld\n", vs[i].what, m, m / procs, Median(ratios[i]), vs[i].allocs);
    }
}

int CountProcesses() {
    int n = 0;
    DIR *d = opendir("/proc");
    while (struct dirent *e = readdir(d)) n += e->d_name[0] >= '1' && e->d_name[0] <= '9';
    closedir(d);
    return n;
}

void Measure(int rounds) {
    int procs = CountProcesses();
    printf("\n%d processes in /proc\n", procs);
    g_presentLast = 0;
    Check();  // the first check of the monitor scans and remembers fosk's PID
    std::vector<std::vector<double>> ratios;
    std::vector<Variant> present = {
        {"check, fosk running (the monitor's)", Check, kCheckBatch, 1, {}},
        {"floor: open+read+close of its stat file", ReadFoskStat, kCheckBatch, 1, {}},
        {"check without a remembered PID (before)", CheckWithoutMemory, 1, 1, {}},
    };
    printf(" fosk present\n");
    Interleave(&present, rounds, &ratios);
    Print(present, ratios, procs);

    // A single scan of a small table is over in tens of us, too short a
    // sample on a loaded machine.
    int scanBatch = procs < kSmallTableProcs ? kSmallTableBatch : 1;
    std::vector<Variant> absent = {
        {"whole scan, FindProcess", Scan, scanBatch, 0, {}},
        {"floor: getdents64, open+read+close", FloorScan, scanBatch, 0, {}},
        {"stdio: readdir, fopen+fread", StdioScan, scanBatch, 0, {}},
        {"pidof less /bin/true (child CPU, wait4)", nullptr, scanBatch, 0, {}},
    };
    printf(" fosk absent\n");
    Interleave(&absent, rounds, &ratios);
    Print(absent, ratios, procs);
}

pid_t StartIdle(const char *name) {
    pid_t pid = fork();
    if (pid == 0) {
        if (name) prctl(PR_SET_NAME, name, 0, 0, 0);
        for (;;) pause();
    }
    return pid;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : kDefaultRounds;
    if (rounds < 1) rounds = kDefaultRounds;
    g_foskPid = StartIdle(kPresent);
    snprintf(g_foskStat, sizeof g_foskStat, "/proc/%d/stat", static_cast<int>(g_foskPid));
    usleep(100000);  // renamed
    printf("One monitor check, CPU time of this thread per call (user + system), %d interleaved rounds:\n",
           rounds);
    std::vector<pid_t> idle;
    for (int step : kExtraSteps) {
        while (static_cast<int>(idle.size()) < step) idle.push_back(StartIdle(nullptr));
        printf("\n== %zu extra idle processes", idle.size());
        Measure(rounds);
    }
    idle.push_back(g_foskPid);
    for (pid_t pid : idle) kill(pid, SIGKILL);
    for (pid_t pid : idle) waitpid(pid, nullptr, 0);
    return 0;
}
