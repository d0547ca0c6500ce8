// SPDX-License-Identifier: MIT
// The file system refuses part of a line or the emptying: a line lands
// whole or not at all, the old content stays, and the next line lands.
// This program defines write(), ftruncate() and fcntl() itself, which take
// precedence over the C library's for the run log's calls; while a test
// arms a fault script, each write takes its next step from it.
#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "log_test_util.h"
#include "vigil/log.h"

namespace {

// One write call: pass it through, take only `bytes` of it, or fail with
// `error` having written nothing.
struct Step {
    enum Kind { kPass, kShort, kFail } kind;
    size_t bytes;
    int error;
};

std::deque<Step> g_writeSteps;
// The lock commands this process asked for on byte 0, in order.
std::vector<int> g_lockCommands;
int g_ftruncateError = 0;  // nonzero: ftruncate to 0 fails with it
std::vector<off_t> g_ftruncates;
// Whether another process could take the byte-0 lock at each ftruncate.
std::vector<bool> g_peerCouldLock;

// Asks for the byte-0 lock from a child process, as a peer writer would.
bool PeerCouldLock() {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(vigiltest::kRunLog, O_WRONLY);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        _exit(fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status == 0;
}

}  // namespace

extern "C" ssize_t write(int fd, const void *data, size_t size) {
    if (!g_writeSteps.empty()) {
        Step step = g_writeSteps.front();
        g_writeSteps.pop_front();
        if (step.kind == Step::kFail) {
            errno = step.error;
            return -1;
        }
        if (step.kind == Step::kShort && step.bytes < size) size = step.bytes;
    }
    return syscall(SYS_write, fd, data, size);
}

extern "C" int fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void *arg = va_arg(args, void *);
    va_end(args);
    if (command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK || command == F_OFD_SETLKW) {
        g_lockCommands.push_back(command);
    }
    return static_cast<int>(syscall(SYS_fcntl, fd, command, arg));
}

extern "C" int ftruncate(int fd, off_t length) {
    g_ftruncates.push_back(length);
    g_peerCouldLock.push_back(PeerCouldLock());
    if (length == 0 && g_ftruncateError != 0) {
        errno = g_ftruncateError;
        return -1;
    }
    return static_cast<int>(syscall(SYS_ftruncate, fd, length));
}

namespace {

using logtest::ExpectHolderDone;
using logtest::HoldLockInChild;
using logtest::kPinnedStamp;
using logtest::LockHolder;
using vigiltest::kRunLog;
using vigiltest::kRunLogCap;
using vigiltest::ReadFile;
using vigiltest::WriteFile;

std::string PinnedLine(const std::string &message) { return std::string(kPinnedStamp) + "[LRUN]: " + message + "</br>"; }

class LogFault : public ::testing::Test {
protected:
    void SetUp() override {
        logtest::ResetLog();
        LOG_Init();
        g_logLocalTime = logtest::PinnedLocalTime;
        g_writeSteps.clear();
        g_ftruncateError = 0;
        g_ftruncates.clear();
        g_peerCouldLock.clear();
        g_lockCommands.clear();
    }
    void TearDown() override {
        g_writeSteps.clear();
        logtest::ResetLog();
    }
};

TEST_F(LogFault, LineLandsWholeOrNotAtAll) {
    struct Row {
        const char *name;
        std::deque<Step> steps;
        bool lands;
    };
    const Row rows[] = {
        {"full at once", {{Step::kFail, 0, ENOSPC}}, false},
        {"full after part of the line", {{Step::kShort, 10, 0}, {Step::kFail, 0, ENOSPC}}, false},
        {"failing after most of the line", {{Step::kShort, 40, 0}, {Step::kFail, 0, EIO}}, false},
        {"a short write, then the rest", {{Step::kShort, 10, 0}, {Step::kPass, 0, 0}}, true},
        {"interrupted, then whole", {{Step::kFail, 0, EINTR}, {Step::kPass, 0, 0}}, true},
    };
    const std::string before = PinnedLine("before\n");
    for (const Row &row : rows) {
        ASSERT_TRUE(WriteFile(kRunLog, before));
        g_writeSteps = row.steps;
        EXPECT_EQ(LOG_WriteChecked(0, "the line that meets the fault\n"), row.lands ? 0 : -1) << row.name;
        g_writeSteps.clear();
        std::string expected = before + (row.lands ? PinnedLine("the line that meets the fault\n") : "");
        EXPECT_EQ(ReadFile(kRunLog), expected) << row.name;
        // Space returns: the next line follows whole, with no remains between.
        LOG_Write(0, "next\n");
        EXPECT_EQ(ReadFile(kRunLog), expected + PinnedLine("next\n")) << row.name;
    }
}

TEST_F(LogFault, FailedEmptyingKeepsTheOldContentAndLosesTheLine) {
    const std::string old(kRunLogCap - 576, 'o');
    ASSERT_TRUE(WriteFile(kRunLog, old));
    g_ftruncateError = EIO;
    LOG_Write(0, "%s", std::string(600 - 33, 'n').c_str());
    EXPECT_TRUE(ReadFile(kRunLog) == old);
    g_ftruncateError = 0;
    std::string message(600 - 33, 'm');
    LOG_Write(0, "%s", message.c_str());
    EXPECT_TRUE(ReadFile(kRunLog) == PinnedLine(message));
}

// A write the file system refuses from its first byte leaves nothing to
// cut: the file is not touched, so a peer's line that came meanwhile could
// not be cut either.
TEST_F(LogFault, NothingWrittenNothingCut) {
    ASSERT_TRUE(WriteFile(kRunLog, "x"));
    g_writeSteps = {{Step::kFail, 0, ENOSPC}};
    LOG_Write(0, "lost\n");
    EXPECT_TRUE(g_ftruncates.empty());
    EXPECT_EQ(ReadFile(kRunLog), "x");
}

// Emptying and cutting back happen while this process holds the byte-0
// lock, so no peer can append a line in between that they would wipe.
TEST_F(LogFault, EmptyingAndCuttingBackHoldTheLock) {
    ASSERT_TRUE(WriteFile(kRunLog, std::string(kRunLogCap - 576, 'o')));
    LOG_Write(0, "%s", std::string(600 - 33, 'n').c_str());
    g_writeSteps = {{Step::kShort, 10, 0}, {Step::kFail, 0, ENOSPC}};
    LOG_Write(0, "cut back\n");
    ASSERT_EQ(g_ftruncates.size(), 2u);
    EXPECT_EQ(g_ftruncates[0], 0);
    EXPECT_EQ(g_ftruncates[1], 600);
    EXPECT_EQ(g_peerCouldLock, std::vector<bool>({false, false}));
    EXPECT_TRUE(PeerCouldLock()) << "the probe cannot take a free lock";
}

// A line that went ahead unlocked leaves its part where the file system
// took it: the end may hold a peer's line by now, and a cut would delete it.
TEST_F(LogFault, NoCuttingBackWithoutTheLock) {
    ASSERT_TRUE(WriteFile(kRunLog, "before\n"));
    LockHolder holder = HoldLockInChild("peer\n", -1);
    ASSERT_GT(holder.pid, 0);
    g_writeSteps = {{Step::kShort, 10, 0}, {Step::kFail, 0, ENOSPC}};
    EXPECT_EQ(LOG_WriteChecked(0, "unlocked and cut short\n"), -1);
    g_writeSteps.clear();
    close(holder.release);
    ExpectHolderDone(holder);
    EXPECT_TRUE(g_ftruncates.empty());
    EXPECT_EQ(ReadFile(kRunLog), "before\n" + PinnedLine("unlocked").substr(0, 10) + "peer\n");
}

// The wait for a peer is one blocking request, ended by the peer letting go
// or by the one-second timer, not a stream of retries: a free lock takes
// one request, a held one the try and the wait.
TEST_F(LogFault, WaitingForAPeerIsOneBlockingRequest) {
    struct Row {
        const char *name;
        int holdMs;  // 0: no peer; see HoldLockInChild
    };
    const Row rows[] = {{"free", 0}, {"let go once the line waits", logtest::kUntilAWriterWaits}, {"held for good", -1}};
    for (const Row &row : rows) {
        ASSERT_TRUE(WriteFile(kRunLog, ""));
        LockHolder holder;
        if (row.holdMs != 0) holder = HoldLockInChild("peer\n", row.holdMs);
        g_lockCommands.clear();
        LOG_Write(0, "line\n");
        std::vector<int> expected = {F_SETLK};
        if (row.holdMs != 0) expected.push_back(F_SETLKW);
        EXPECT_EQ(g_lockCommands, expected) << row.name;
        if (holder.pid > 0) {
            close(holder.release);
            ExpectHolderDone(holder);
        }
        std::string line = PinnedLine("line\n");
        bool peerFirst = row.holdMs == logtest::kUntilAWriterWaits;
        EXPECT_EQ(ReadFile(kRunLog), row.holdMs == 0 ? line : peerFirst ? "peer\n" + line : line + "peer\n") << row.name;
    }
}

}  // namespace
