// SPDX-License-Identifier: MIT
// The cost of one run-log line, side by side with its floor: the same
// system calls done by hand (open, lock, fstat, lseek, write, unlock,
// close, and the same emptying at the cap), a bare write to an open
// descriptor, and a line dropped by the level filter. Heap allocations
// are counted per line. Runs inside the device sandbox: it writes
// /appfs/flog/runlog.
//
//   log_bench [benchmark options]   time per line, then the ratio to the floor
//   log_bench --callgrind LINES     LINES of each, for instruction counts
//                                   (collect RunLogLines and RunFloorLines)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "count_malloc.h"
#include "vigil/log.h"

namespace {

constexpr const char *kRunLog = "/appfs/flog/runlog";
constexpr const char *kBareFile = "/tmp/log_bench_bare";
constexpr off_t kCapBytes = 24576;
constexpr off_t kBareFileLimitBytes = 1 << 20;
constexpr int kAppendFlags = O_WRONLY | O_CREAT | O_NOCTTY | O_APPEND | O_NONBLOCK;

// LOG_Write's message for line i; the floor writes a finished line of the
// same length (33 characters of stamp, tag and suffix around it).
constexpr const char *kFormat = "[%s, %d] benchmark line %06d\n";
constexpr char kFloorLine[] = "2031/02/03 04:05:06 [LRUN]: [run, 42] benchmark line 000000\n</br>";
constexpr size_t kFloorLineChars = sizeof kFloorLine - 1;

void LockByteZero(int fd, short type) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    fcntl(fd, F_SETLKW, &lock);
}

__attribute__((noinline)) void FloorLine() {
    int fd = open(kRunLog, kAppendFlags, 0600);
    LockByteZero(fd, F_WRLCK);
    struct stat st;
    fstat(fd, &st);
    off_t end = lseek(fd, 0, SEEK_END);
    if (end + static_cast<off_t>(kFloorLineChars) > kCapBytes) {
        LockByteZero(fd, F_UNLCK);
        close(fd);
        fd = open(kRunLog, kAppendFlags | O_TRUNC, 0600);
        LockByteZero(fd, F_WRLCK);
    }
    if (write(fd, kFloorLine, kFloorLineChars) != static_cast<ssize_t>(kFloorLineChars)) std::abort();
    LockByteZero(fd, F_UNLCK);
    close(fd);
}

__attribute__((noinline)) void LogLine(int i) { LOG_Write(0, kFormat, "run", 42, i); }

// Named for callgrind's --toggle-collect.
extern "C" __attribute__((noinline)) void RunLogLines(int lines) {
    for (int i = 0; i < lines; ++i) LogLine(i);
}
extern "C" __attribute__((noinline)) void RunFloorLines(int lines) {
    for (int i = 0; i < lines; ++i) FloorLine();
}

void SetAllocationsPerLine(benchmark::State &state, long before) {
    state.counters["allocs_per_line"] =
        benchmark::Counter(static_cast<double>(HeapAllocations() - before), benchmark::Counter::kAvgIterations);
}

void BM_LogWrite(benchmark::State &state) {
    long before = HeapAllocations();
    int i = 0;
    for (auto _ : state) LogLine(i++);
    SetAllocationsPerLine(state, before);
}

void BM_Floor(benchmark::State &state) {
    long before = HeapAllocations();
    for (auto _ : state) FloorLine();
    SetAllocationsPerLine(state, before);
}

void BM_LogWriteDropped(benchmark::State &state) {
    long before = HeapAllocations();
    int i = 0;
    for (auto _ : state) LOG_Write(7, kFormat, "run", 42, i++);
    SetAllocationsPerLine(state, before);
}

void BM_BareWrite(benchmark::State &state) {
    int fd = open(kBareFile, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    off_t size = 0;
    for (auto _ : state) {
        if (write(fd, kFloorLine, kFloorLineChars) != static_cast<ssize_t>(kFloorLineChars)) std::abort();
        size += static_cast<off_t>(kFloorLineChars);
        if (size > kBareFileLimitBytes) {
            if (ftruncate(fd, 0) != 0) std::abort();
            size = 0;
        }
    }
    close(fd);
    unlink(kBareFile);
}

// The least of the repetitions: on a machine shared with other work, what
// a line costs when nothing else gets in its way.
double Least(const std::vector<double> &v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_LogWrite)->UseRealTime()->ComputeStatistics("min", Least);
BENCHMARK(BM_Floor)->UseRealTime()->ComputeStatistics("min", Least);
BENCHMARK(BM_LogWriteDropped)->UseRealTime()->ComputeStatistics("min", Least);
BENCHMARK(BM_BareWrite)->UseRealTime()->ComputeStatistics("min", Least);

// The console report, keeping each benchmark's time per line (the least
// of the repetitions when repeated) for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nsPerLine;     // real time
    std::map<std::string, double> cpuNsPerLine;  // this process's CPU time, the kernel's share included

    // Colours only for a terminal, so a saved report stays plain text.
    RatioReporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (single || run.aggregate_name == "min") {
                nsPerLine[run.run_name.function_name] = run.GetAdjustedRealTime();
                cpuNsPerLine[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
    }
};

void PrintRatio(const char *what, std::map<std::string, double> &ns) {
    if (ns.count("BM_LogWrite") == 0 || ns.count("BM_Floor") == 0 || ns["BM_Floor"] <= 0) return;
    std::printf("LOG_Write / floor, %s: %.3f (%.2f us against %.2f us per line)\n", what,
                ns["BM_LogWrite"] / ns["BM_Floor"], ns["BM_LogWrite"] / 1000, ns["BM_Floor"] / 1000);
}

int RunCallgrindLines(int lines) {
    RunLogLines(lines);
    RunFloorLines(lines);
    std::printf("%d lines each through RunLogLines and RunFloorLines\n", lines);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    LOG_Init();
    if (argc == 3 && std::strcmp(argv[1], "--callgrind") == 0) return RunCallgrindLines(std::atoi(argv[2]));

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    PrintRatio("real time", reporter.nsPerLine);
    PrintRatio("CPU time", reporter.cpuNsPerLine);
    return 0;
}
