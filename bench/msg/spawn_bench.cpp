// SPDX-License-Identifier: MIT
// Cost of one shell command through MSG_System against posix_spawn of the
// same line, at a small and at the highest RLIMIT_NOFILE this machine
// allows. MSG_System closes every inherited descriptor from 3 up; that must
// not make a command dearer when the descriptor limit is large. A plain
// close() loop up to getdtablesize() is measured alongside to show what the
// limit would cost without close_range.
//
// Arguments: 0 stands for the hard limit.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "vigil/system.h"

extern char **environ;

namespace {

constexpr const char *kCommand = "true";
constexpr rlim_t kSmallNofile = 1024;

// Sets the soft limit for one benchmark and puts the old one back after.
// CPU time of the reaped children (shell and the code before its exec),
// which, unlike wall time, hardly moves with the load of a shared machine.
double ChildrenCpuUs() {
    struct rusage ru = {};
    getrusage(RUSAGE_CHILDREN, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
}

void ReportChildrenCpu(benchmark::State &state, double startUs) {
    state.counters["child_cpu_us"] =
        benchmark::Counter((ChildrenCpuUs() - startUs) / static_cast<double>(state.iterations()));
}

class NofileLimit {
  public:
    NofileLimit(benchmark::State &state) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        struct rlimit wanted = saved_;
        wanted.rlim_cur = state.range(0) == 0 ? saved_.rlim_max : static_cast<rlim_t>(state.range(0));
        if (setrlimit(RLIMIT_NOFILE, &wanted) != 0) state.SkipWithError("setrlimit(RLIMIT_NOFILE) failed");
        state.SetLabel("nofile=" + std::to_string(getdtablesize()));
    }
    ~NofileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

  private:
    struct rlimit saved_;
};

void BM_MsgSystem(benchmark::State &state) {
    NofileLimit limit(state);
    double start = ChildrenCpuUs();
    for (auto _ : state) {
        if (MSG_System(kCommand) != 0) state.SkipWithError("command failed");
    }
    ReportChildrenCpu(state, start);
}

void BM_PosixSpawn(benchmark::State &state) {
    NofileLimit limit(state);
    char arg0[] = "sh", arg1[] = "-c", arg2[] = "true";
    char *argv[] = {arg0, arg1, arg2, nullptr};
    double start = ChildrenCpuUs();
    for (auto _ : state) {
        pid_t pid;
        int status = -1;
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || status != 0) {
            state.SkipWithError("posix_spawn failed");
        }
    }
    ReportChildrenCpu(state, start);
}

// vfork, close() every descriptor below getdtablesize(), exec: the cost
// that close_range avoids.
void BM_CloseLoopSpawn(benchmark::State &state) {
    NofileLimit limit(state);
    double start = ChildrenCpuUs();
    for (auto _ : state) {
        pid_t pid = vfork();
        if (pid == 0) {
            for (int fd = 3; fd < getdtablesize(); ++fd) close(fd);
            execl("/bin/sh", "sh", "-c", kCommand, static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = -1;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0) state.SkipWithError("spawn failed");
    }
    ReportChildrenCpu(state, start);
}

}  // namespace

BENCHMARK(BM_MsgSystem)->Arg(kSmallNofile)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosixSpawn)->Arg(kSmallNofile)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CloseLoopSpawn)->Arg(kSmallNofile)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
