// SPDX-License-Identifier: MIT
// Several processes and threads append to the run log at once, vigilctl
// among them: no line may be torn or mixed with another, each writer's
// lines keep their order with none lost beyond what an emptying removes,
// and the file never grows past the cap.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "log_test_util.h"
#include "vigil/log.h"

namespace {

using vigiltest::kRunLog;
using vigiltest::ReadFile;

constexpr off_t kCapBytes = VIGIL_RUNLOG_CAP;
constexpr int kWriterProcesses = 3;
constexpr int kThreadsPerProcess = 3;
constexpr int kLinesPerThread = 1000;
constexpr int kVigilctlProcesses = 2;
constexpr int kLinesPerVigilctl = 100;

// Message of one line: "<writer> <seq> <length> " and a filler of that
// length, then a newline. Lengths spread up to 3000 characters so the
// file is emptied often.
size_t FillerLength(int writer, int seq) { return static_cast<size_t>((writer * 7919 + seq * 104729) % 3001); }
char FillerChar(int writer, int seq) { return static_cast<char>('a' + (writer * 31 + seq) % 26); }

std::string Message(int writer, int seq) {
    size_t length = FillerLength(writer, seq);
    return std::to_string(writer) + " " + std::to_string(seq) + " " + std::to_string(length) + " " +
           std::string(length, FillerChar(writer, seq)) + "\n";
}

void WriteLines(int writer) {
    for (int seq = 0; seq < kLinesPerThread; ++seq) LOG_Write(0, "%s", Message(writer, seq).c_str());
}

pid_t StartWriterProcess(int process) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreadsPerProcess; ++t) threads.emplace_back(WriteLines, process * 10 + t);
        for (std::thread &t : threads) t.join();
        _exit(0);
    }
    return pid;
}

// A shell script's writer: one vigilctl process per line.
pid_t StartVigilctlLoop(int writer) {
    pid_t pid = fork();
    if (pid == 0) {
        std::string vigilctl = std::string(std::getenv("VIGIL_BUILD")) + "/bin/vigilctl";
        for (int seq = 0; seq < kLinesPerVigilctl; ++seq) {
            std::string message = Message(writer, seq);
            message.pop_back();  // vigilctl adds the newline
            pid_t child = fork();
            if (child == 0) {
                execl(vigilctl.c_str(), "vigilctl", "log", message.c_str(), static_cast<char *>(nullptr));
                _exit(127);
            }
            int status = 0;
            if (waitpid(child, &status, 0) != child || status != 0) _exit(1);
        }
        _exit(0);
    }
    return pid;
}

bool IsStampField(const std::string &s, size_t at) {
    static const char kShape[] = "dddd/dd/dd dd:dd:dd ";
    for (size_t i = 0; i < 20; ++i) {
        char c = s[at + i];
        bool ok = kShape[i] == 'd' ? (c >= '0' && c <= '9') : c == kShape[i];
        if (!ok) return false;
    }
    return true;
}

// Walks the file line by line; returns "" when every line is whole and
// each writer's lines follow one another without a gap, else what is wrong
// where.
std::string CheckLines(const std::string &file, int *lines) {
    std::map<int, int> lastSeq;
    size_t at = 0;
    *lines = 0;
    while (at < file.size()) {
        std::string where = "at byte " + std::to_string(at) + ": ";
        if (file.size() - at < 33 || !IsStampField(file, at) || file.compare(at + 20, 8, "[LRUN]: ") != 0) {
            return where + "no stamp and tag: '" + file.substr(at, 60) + "'";
        }
        int writer = -1, seq = -1;
        size_t length = 0;
        int consumed = 0;
        if (std::sscanf(file.c_str() + at + 28, "%d %d %zu %n", &writer, &seq, &length, &consumed) != 3) {
            return where + "no message header: '" + file.substr(at + 28, 40) + "'";
        }
        std::string message = Message(writer, seq);
        if (length != FillerLength(writer, seq) || file.compare(at + 28, message.size(), message) != 0) {
            return where + "message of writer " + std::to_string(writer) + " line " + std::to_string(seq) +
                   " is torn or mixed";
        }
        size_t suffix = at + 28 + message.size();
        if (file.compare(suffix, 5, "</br>") != 0) return where + "no suffix after the message";
        // The file holds everything written since its last emptying, so
        // once a writer's line is in it, each later line of that writer
        // follows: a gap is a line lost beyond the cap rule.
        auto last = lastSeq.find(writer);
        if (last != lastSeq.end() && seq != last->second + 1) {
            return where + "writer " + std::to_string(writer) + " line " + std::to_string(seq) + " after line " +
                   std::to_string(last->second);
        }
        lastSeq[writer] = seq;
        ++*lines;
        at = suffix + 5;
    }
    return "";
}

TEST(LogStress, ProcessesAndThreadsNeverTearALineOrPassTheCap) {
    logtest::ResetLog();
    LOG_Init();

    std::vector<pid_t> children;
    for (int p = 1; p <= kWriterProcesses; ++p) children.push_back(StartWriterProcess(p));
    for (int v = 0; v < kVigilctlProcesses; ++v) children.push_back(StartVigilctlLoop(900 + v));

    std::atomic<bool> done{false};
    off_t largest = 0;
    std::thread watcher([&] {
        while (!done) largest = std::max(largest, logtest::FileSize(kRunLog));
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreadsPerProcess; ++t) threads.emplace_back(WriteLines, t);
    for (std::thread &t : threads) t.join();
    for (pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(status, 0) << "writer process " << pid;
    }
    done = true;
    watcher.join();

    EXPECT_LE(largest, kCapBytes);
    std::string file = ReadFile(kRunLog);
    EXPECT_LE(file.size(), static_cast<size_t>(kCapBytes));
    int lines = 0;
    EXPECT_EQ(CheckLines(file, &lines), "");
    EXPECT_GT(lines, 0);
    logtest::ResetLog();
}

}  // namespace
