// SPDX-License-Identifier: MIT
// Cost of one shell command through MSG_System against posix_spawn of the
// same line, at a small and at the highest RLIMIT_NOFILE this machine
// allows. MSG_System closes every inherited descriptor from 3 up; that must
// not make a command dearer when the descriptor limit is large. A plain
// close() loop up to getdtablesize() is measured alongside to show what the
// limit would cost without close_range.
//
// CPU time, never wall time: this thread's CPU clock (the vfork and the
// wait) plus the CPU time of the reaped children (the shell, and whatever
// the child did before its exec), which hardly moves with the load of a
// shared machine. The variants of a limit run in rotated rounds, A B C,
// B C A, C A B, ..., a batch of commands each; the report gives the median
// per command and the median of the per-round ratios to posix_spawn.
//
//   msg_spawn_bench [ROUNDS] [COMMANDS_PER_ROUND]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vigil/system.h"

extern char **environ;

namespace {

constexpr const char *kCommand = "true";
constexpr rlim_t kSmallNofile = 1024;
constexpr int kDefaultRounds = 15;
constexpr int kDefaultBatch = 200;

struct Variant {
    const char *what;
    bool (*run)();  // one command; false when it failed
    std::vector<double> us;
    std::vector<double> ratios;  // to posix_spawn, round by round
};

bool RunMsgSystem() { return MSG_System(kCommand) == 0; }

bool RunPosixSpawn() {
    char arg0[] = "sh", arg1[] = "-c", arg2[] = "true";
    char *argv[] = {arg0, arg1, arg2, nullptr};
    pid_t pid;
    int status = -1;
    return posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) == 0 &&
           waitpid(pid, &status, 0) == pid && status == 0;
}

// vfork, close() every descriptor below getdtablesize(), exec: the cost
// that close_range avoids.
bool RunCloseLoop() {
    pid_t pid = vfork();
    if (pid == 0) {
        for (int fd = 3; fd < getdtablesize(); ++fd) close(fd);
        execl("/bin/sh", "sh", "-c", kCommand, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = -1;
    return pid > 0 && waitpid(pid, &status, 0) == pid && status == 0;
}

double ThreadCpuUs() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

double ChildrenCpuUs() {
    struct rusage ru = {};
    getrusage(RUSAGE_CHILDREN, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
}

// CPU per command over one batch.
double Sample(const Variant &v, int batch) {
    int failed = 0;
    double self0 = ThreadCpuUs(), children0 = ChildrenCpuUs();
    for (int i = 0; i < batch; ++i) failed += !v.run();
    double us = (ThreadCpuUs() - self0 + ChildrenCpuUs() - children0) / batch;
    if (failed) std::fprintf(stderr, "%s: %d commands failed\n", v.what, failed);
    return us;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The floor, posix_spawn, is the first variant.
void Rotate(std::vector<Variant> *vs, int rounds, int batch) {
    for (int r = 0; r < rounds; ++r) {
        // Each round starts at the next variant, so none always runs first.
        std::vector<double> round(vs->size());
        for (size_t k = 0; k < vs->size(); ++k) {
            size_t i = (static_cast<size_t>(r) + k) % vs->size();
            round[i] = Sample((*vs)[i], batch);
        }
        for (size_t i = 0; i < vs->size(); ++i) {
            (*vs)[i].us.push_back(round[i]);
            (*vs)[i].ratios.push_back(round[i] / round[0]);
        }
    }
}

void Measure(rlim_t nofile, int rounds, int batch) {
    struct rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    struct rlimit wanted = saved;
    wanted.rlim_cur = nofile == 0 ? saved.rlim_max : nofile;
    if (setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
        std::fprintf(stderr, "setrlimit(RLIMIT_NOFILE, %llu) failed\n",
                     static_cast<unsigned long long>(wanted.rlim_cur));
        return;
    }
    std::vector<Variant> vs = {
        {"posix_spawn (the floor)", RunPosixSpawn, {}, {}},
        {"MSG_System", RunMsgSystem, {}, {}},
        {"close() loop to the limit", RunCloseLoop, {}, {}},
    };
    Rotate(&vs, rounds, batch);
    std::printf("\nRLIMIT_NOFILE %d\n", getdtablesize());
    std::printf("  %-28s %14s %10s\n", "", "median us/cmd", "x floor");
    for (const Variant &v : vs) std::printf("  %-28s %14.1f %10.2f\n", v.what, Median(v.us), Median(v.ratios));
    setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : kDefaultRounds;
    int batch = argc > 2 ? std::atoi(argv[2]) : kDefaultBatch;
    if (rounds < 1 || batch < 1) {
        std::fprintf(stderr, "usage: msg_spawn_bench [ROUNDS] [COMMANDS_PER_ROUND]\n");
        return 2;
    }
    std::printf("One shell command (\"%s\"), CPU time of this thread and its children per command,\n"
                "medians of %d rotated rounds of %d commands:\n",
                kCommand, rounds, batch);
    Measure(kSmallNofile, rounds, batch);
    Measure(0, rounds, batch);
    return 0;
}
