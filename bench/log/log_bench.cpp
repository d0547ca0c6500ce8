// SPDX-License-Identifier: MIT
// The cost of one run-log line against its floor, a hand-written append of
// the same finished line with the same five system calls (open, lock,
// fstat, write, close; ftruncate at the cap). Variants, each in rounds of
// kLinesPerRound lines, interleaved A B C D A B C D ...:
//   line      LOG_Write with a message to format, as vigild logs
//   unformatted  everything LOG_Write does but the message formatting: the
//             lock, the stamp, tag and suffix, the append
//   floor     the hand-written append
//   dropped   LOG_Write of a line its level keeps out of the file
// Time is this thread's CPU time (user and kernel); the report gives the
// median of the rounds and the ratio to the floor, and heap allocations per
// line. Runs inside the device sandbox: it writes /appfs/flog/runlog.
//
//   log_bench [ROUNDS]             CPU time per line, medians of ROUNDS
//   log_bench --callgrind LINES    LINES of each variant through RunLines,
//                                  RunUnformatted, RunFloor and RunDropped,
//                                  for callgrind's instruction counts
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "count_malloc.h"
#include "log_internal.h"
#include "vigil/log.h"

namespace {

constexpr const char *kRunLog = "/appfs/flog/runlog";
constexpr off_t kCapBytes = 24576;
constexpr int kAppendFlags = O_WRONLY | O_CREAT | O_NOCTTY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
constexpr int kLinesPerRound = 2000;
constexpr int kDefaultRounds = 15;

// LOG_Write's message; the floor writes a finished line of the same length
// (stamp field, tag and suffix around it).
constexpr const char *kFormat = "[%s, %d] benchmark line %06d\n";
constexpr char kMessage[] = "[run, 42] benchmark line 000000\n";
constexpr size_t kMessageChars = sizeof kMessage - 1;
constexpr char kFloorLine[] = "2031/02/03 04:05:06 [LRUN]: [run, 42] benchmark line 000000\n</br>";
constexpr size_t kFloorLineChars = sizeof kFloorLine - 1;

__attribute__((noinline)) void FloorLine() {
    int fd = open(kRunLog, kAppendFlags, 0600);
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    fcntl(fd, F_SETLK, &lock);
    struct stat st;
    fstat(fd, &st);
    if (st.st_size + static_cast<off_t>(kFloorLineChars) > kCapBytes && ftruncate(fd, 0) != 0) std::abort();
    if (write(fd, kFloorLine, kFloorLineChars) != static_cast<ssize_t>(kFloorLineChars)) std::abort();
    close(fd);
}

__attribute__((noinline)) void FormattedLine(int i) { LOG_Write(0, kFormat, "run", 42, i); }

// The message stands in the line buffer as vsnprintf would leave it.
__attribute__((noinline)) void UnformattedLine() {
    pthread_mutex_lock(&g_logLock);
    g_logLine[LOG_MESSAGE_OFFSET + kMessageChars] = '\0';
    LOG_FileLine();
    pthread_mutex_unlock(&g_logLock);
}

__attribute__((noinline)) void DroppedLine(int i) { LOG_Write(7, kFormat, "run", 42, i); }

// Named for callgrind's --toggle-collect.
extern "C" __attribute__((noinline)) void RunLines(int lines) {
    for (int i = 0; i < lines; ++i) FormattedLine(i);
}
extern "C" __attribute__((noinline)) void RunUnformatted(int lines) {
    for (int i = 0; i < lines; ++i) UnformattedLine();
}
extern "C" __attribute__((noinline)) void RunFloor(int lines) {
    for (int i = 0; i < lines; ++i) FloorLine();
}
extern "C" __attribute__((noinline)) void RunDropped(int lines) {
    for (int i = 0; i < lines; ++i) DroppedLine(i);
}

struct Variant {
    const char *name;
    void (*run)(int lines);
    std::vector<double> nsPerLine;
    long allocations = 0;
    long lines = 0;
};

double ThreadCpuNs() {
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

int RunTimed(int rounds) {
    Variant variants[] = {
        {"line", RunLines, {}},
        {"unformatted", RunUnformatted, {}},
        {"floor", RunFloor, {}},
        {"dropped", RunDropped, {}},
    };
    for (Variant &v : variants) v.run(kLinesPerRound / 10);  // warm the caches and the file
    for (int round = 0; round < rounds; ++round) {
        for (Variant &v : variants) {
            long allocs = HeapAllocations();
            double start = ThreadCpuNs();
            v.run(kLinesPerRound);
            v.nsPerLine.push_back((ThreadCpuNs() - start) / kLinesPerRound);
            v.allocations += HeapAllocations() - allocs;
            v.lines += kLinesPerRound;
        }
    }
    double floor = Median(variants[2].nsPerLine);
    std::printf("CPU time per line (this thread, user + kernel), median of %d interleaved rounds of %d lines:\n",
                rounds, kLinesPerRound);
    for (const Variant &v : variants) {
        double median = Median(v.nsPerLine);
        std::printf("  %-12s %8.3f us  %5.2fx the floor  [%.3f .. %.3f]  %.2f heap allocations per line\n", v.name,
                    median / 1000, median / floor, *std::min_element(v.nsPerLine.begin(), v.nsPerLine.end()) / 1000,
                    *std::max_element(v.nsPerLine.begin(), v.nsPerLine.end()) / 1000,
                    static_cast<double>(v.allocations) / static_cast<double>(v.lines));
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    LOG_Init();
    // The message of the unformatted variant, as vsnprintf would place it.
    std::memcpy(g_logLine + LOG_MESSAGE_OFFSET, kMessage, kMessageChars + 1);
    if (argc == 3 && std::strcmp(argv[1], "--callgrind") == 0) {
        int lines = std::atoi(argv[2]);
        RunLines(lines);
        RunUnformatted(lines);
        RunFloor(lines);
        RunDropped(lines);
        std::printf("%d lines each through RunLines, RunUnformatted, RunFloor and RunDropped\n", lines);
        return 0;
    }
    if (argc > 2) {
        std::fprintf(stderr, "usage: log_bench [ROUNDS] | --callgrind LINES\n");
        return 2;
    }
    return RunTimed(argc == 2 ? std::atoi(argv[1]) : kDefaultRounds);
}
