// SPDX-License-Identifier: MIT
// Opening the run log: five attempts, then a silent drop. This program
// defines open() itself, which takes precedence over the C library's for
// every call in the process, so it can count and refuse the run log's
// opens; everything else passes straight to the kernel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log_test_util.h"
#include "vigil/log.h"

namespace {

struct OpenCall {
    int flags;
    mode_t mode;
};

std::vector<OpenCall> g_runLogOpens;
int g_refuseOpens = 0;  // refuse this many more opens of the run log

}  // namespace

extern "C" int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (std::strcmp(path, vigiltest::kRunLog) == 0) {
        g_runLogOpens.push_back({flags, mode});
        if (g_refuseOpens > 0) {
            g_refuseOpens--;
            errno = EMFILE;
            return -1;
        }
    }
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

namespace {

using logtest::kPinnedStamp;
using vigiltest::kRunLog;
using vigiltest::kRunLogCap;
using vigiltest::kRunLogDir;
using vigiltest::ReadFile;
using vigiltest::WriteFile;

constexpr int kAppendFlags = O_WRONLY | O_CREAT | O_NOCTTY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;

class LogOpen : public ::testing::Test {
protected:
    void SetUp() override {
        logtest::ResetLog();
        mkdir(kRunLogDir, 0755);
        LOG_Init();
        g_logLocalTime = logtest::PinnedLocalTime;
        g_runLogOpens.clear();
        g_refuseOpens = 0;
    }
    void TearDown() override {
        logtest::ResetLog();
        mkdir(kRunLogDir, 0755);
    }
};

// Standard output as written by fn, read back through a pipe.
std::string StdoutOf(void (*fn)()) {
    int pipefd[2];
    if (pipe2(pipefd, O_NONBLOCK) != 0) return "pipe failed";
    std::fflush(stdout);
    int saved = dup(1);
    dup2(pipefd[1], 1);
    fn();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(pipefd[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    return out;
}

TEST_F(LogOpen, EachAttemptAppendsNonBlockingCloseOnExecNoFollowWithModeSixHundred) {
    LOG_Write(0, "x\n");
    ASSERT_EQ(g_runLogOpens.size(), 1u);
    EXPECT_EQ(g_runLogOpens[0].flags & ~O_LARGEFILE, kAppendFlags);
    EXPECT_EQ(g_runLogOpens[0].mode, 0600u);
}

TEST_F(LogOpen, FiveAttemptsThenTheLineIsDropped) {
    struct Row {
        int refused;
        size_t attempts;
        bool written;
    };
    const Row rows[] = {{0, 1, true}, {1, 2, true}, {4, 5, true}, {5, 5, false}, {9, 5, false}};
    for (const Row &row : rows) {
        unlink(kRunLog);
        g_runLogOpens.clear();
        g_refuseOpens = row.refused;
        LOG_Write(0, "row\n");
        EXPECT_EQ(g_runLogOpens.size(), row.attempts) << row.refused << " refused";
        EXPECT_EQ(logtest::FileSize(kRunLog) > 0, row.written) << row.refused << " refused";
    }
}

TEST_F(LogOpen, MissingDirectoryCostsFiveAttemptsAndPrintsNothing) {
    ASSERT_EQ(rmdir(kRunLogDir), 0);
    std::string out = StdoutOf([] { LOG_Write(0, "lost\n"); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(g_runLogOpens.size(), 5u);
    struct stat st;
    EXPECT_NE(stat(kRunLogDir, &st), 0) << "the run log created its directory";
}

// At the cap the file is emptied through the descriptor already open and
// locked: one open per line, never one with O_TRUNC.
TEST_F(LogOpen, EmptyingAtTheCapTakesNoSecondOpen) {
    ASSERT_TRUE(WriteFile(kRunLog, std::string(kRunLogCap - 576, 'o')));
    std::string message(600 - 33, 'n');
    LOG_Write(0, "%s", message.c_str());
    EXPECT_EQ(ReadFile(kRunLog), std::string(kPinnedStamp) + "[LRUN]: " + message + "</br>");
    ASSERT_EQ(g_runLogOpens.size(), 1u);
    EXPECT_EQ(g_runLogOpens[0].flags & O_TRUNC, 0);
}

}  // namespace
