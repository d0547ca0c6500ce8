// SPDX-License-Identifier: MIT
// The run-log file: the size cap, creation mode, things at the path that
// are not regular files, and the byte-0 lock held by another process for
// a moment or for good.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "log_test_util.h"
#include "vigil/log.h"

namespace {

using logtest::ExpectHolderDone;
using logtest::FileSize;
using logtest::HoldLockInChild;
using logtest::LockHolder;
using logtest::kPinnedStamp;
using vigiltest::kRunLog;
using vigiltest::kRunLogCap;
using vigiltest::ReadFile;
using vigiltest::WriteFile;

constexpr size_t kLineOverheadChars = 33;  // stamp field, tag, suffix

class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        logtest::ResetLog();
        LOG_Init();
        g_logLocalTime = logtest::PinnedLocalTime;
    }
    void TearDown() override { logtest::ResetLog(); }
};

std::string PinnedLine(const std::string &message) { return std::string(kPinnedStamp) + "[LRUN]: " + message + "</br>"; }

TEST_F(LogFile, CapEmptiesOnlyWhenTheLineWouldPassIt) {
    struct Row {
        size_t existingBytes;
        size_t lineChars;
        bool emptiedFirst;
    };
    const Row rows[] = {
        {kRunLogCap - 576, 600, true},   // 24 past the cap
        {kRunLogCap - 576, 576, false},  // exactly the cap
        {kRunLogCap - 576, 577, true},   // one past
        {0, 8223, false},                // the longest line into an empty file
        {kRunLogCap - 8223, 8223, false}, // exactly the cap again
        {kRunLogCap - 8222, 8223, true},
        {kRunLogCap, 33, true},          // a full file and the shortest line
        {kRunLogCap + 5424, 33, true},   // already past the cap (written by someone careless)
    };
    for (const Row &row : rows) {
        std::string existing(row.existingBytes, 'e');
        ASSERT_TRUE(WriteFile(kRunLog, existing));
        std::string message(row.lineChars - kLineOverheadChars, 'n');
        LOG_Write(0, "%s", message.c_str());
        std::string expected = (row.emptiedFirst ? "" : existing) + PinnedLine(message);
        std::string got = ReadFile(kRunLog);
        EXPECT_EQ(got.size(), expected.size()) << "existing " << row.existingBytes << " + line " << row.lineChars;
        EXPECT_TRUE(got == expected) << "existing " << row.existingBytes << " + line " << row.lineChars;
    }
}

TEST_F(LogFile, CreatedWithModeSixHundredUnderTheUmask) {
    struct Row {
        mode_t umask;
        mode_t mode;
    };
    const Row rows[] = {{0, 0600}, {022, 0600}, {0177, 0600}, {0266, 0400}};
    for (const Row &row : rows) {
        unlink(kRunLog);
        mode_t old = umask(row.umask);
        LOG_Write(0, "created\n");
        umask(old);
        struct stat st;
        ASSERT_EQ(stat(kRunLog, &st), 0) << "umask " << std::oct << row.umask;
        EXPECT_EQ(st.st_mode & 07777, row.mode) << "umask " << std::oct << row.umask;
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
}

TEST_F(LogFile, RemovedFileIsCreatedAgainByTheNextLine) {
    LOG_Write(0, "one\n");
    unlink(kRunLog);
    LOG_Write(0, "two\n");
    EXPECT_EQ(ReadFile(kRunLog), PinnedLine("two\n"));
}

// What was put at the run-log path, and the descriptor a test reads back
// from to see whether anything arrived.
struct NotRegular {
    const char *name;
    int readFd;
    mode_t type;
};

NotRegular MakeFifoWithReader() {
    EXPECT_EQ(mkfifo(kRunLog, 0600), 0);
    return {"fifo with a reader", open(kRunLog, O_RDONLY | O_NONBLOCK), S_IFIFO};
}

NotRegular MakeFifoWithoutReader() {
    EXPECT_EQ(mkfifo(kRunLog, 0600), 0);
    return {"fifo without a reader", -1, S_IFIFO};
}

// A terminal's slave side behind a symlink: a character device whose
// master shows anything written to it.
NotRegular MakeTerminal() {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    const char *slave = ptsname(master);
    EXPECT_NE(slave, nullptr);
    // Held open so the master reads "nothing yet" rather than EIO.
    static int slaveFd = -1;
    if (slaveFd >= 0) close(slaveFd);
    slaveFd = open(slave, O_RDWR | O_NOCTTY);
    EXPECT_EQ(symlink(slave, kRunLog), 0);
    return {"terminal device", master, S_IFCHR};
}

NotRegular MakeDirectory() {
    EXPECT_EQ(mkdir(kRunLog, 0700), 0);
    return {"directory", -1, S_IFDIR};
}

void RemoveAtPath() {
    if (unlink(kRunLog) != 0) rmdir(kRunLog);
}

TEST_F(LogFile, NotRegularFileAtThePathIsLeftUntouched) {
    NotRegular (*const makers[])() = {MakeFifoWithReader, MakeFifoWithoutReader, MakeTerminal, MakeDirectory};
    for (auto make : makers) {
        RemoveAtPath();
        NotRegular target = make();
        LOG_Write(0, "must not arrive\n");
        struct stat st;
        ASSERT_EQ(stat(kRunLog, &st), 0) << target.name;
        EXPECT_EQ(st.st_mode & S_IFMT, target.type) << target.name;
        if (target.readFd >= 0) {
            char buf[64];
            ssize_t n = read(target.readFd, buf, sizeof buf);
            EXPECT_LE(n, 0) << target.name << ": received " << std::string(buf, n > 0 ? n : 0);
            close(target.readFd);
        }
        // The lock and descriptor were given back: a regular file at the
        // path is written at once.
        RemoveAtPath();
        LOG_Write(0, "after\n");
        EXPECT_EQ(ReadFile(kRunLog), PinnedLine("after\n")) << target.name;
    }
    RemoveAtPath();
}

// A symlink at the path (an image that keeps the log in a RAM folder) is
// followed when root or this process's user made it: its target takes the
// lines and is emptied at the cap. One owned by anyone else is refused:
// its target is neither emptied nor written, and the link stays.
TEST_F(LogFile, SymlinkAtThePathIsFollowedOnlyWhenItsOwnerIsTrusted) {
    struct Row {
        const char *name;
        uid_t owner;
        bool followed;
    };
    const Row rows[] = {
        {"root's link", 0, true},
        {"this user's link", geteuid(), true},
        {"another user's link", 4321, false},
    };
    const char *target = "/tmp/log_symlink_target";
    const std::string content(24500, 't');
    const std::string longMessage(600 - kLineOverheadChars, 'n');
    for (const Row &row : rows) {
        ASSERT_TRUE(WriteFile(target, content)) << row.name;
        unlink(kRunLog);
        ASSERT_EQ(symlink(target, kRunLog), 0) << row.name;
        ASSERT_EQ(lchown(kRunLog, row.owner, 0), 0) << row.name;
        LOG_Write(0, "%s", longMessage.c_str());
        LOG_Write(0, "short\n");
        std::string expected = row.followed ? PinnedLine(longMessage) + PinnedLine("short\n") : content;
        EXPECT_TRUE(ReadFile(target) == expected) << row.name << ": target holds " << ReadFile(target).size()
                                                  << " bytes";
        struct stat st;
        ASSERT_EQ(lstat(kRunLog, &st), 0) << row.name;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << row.name;
    }
    unlink(kRunLog);
    unlink(target);
}

// A writer that runs as an unprivileged user follows its own links and
// root's, not another user's. Forked, since the user is changed for good.
TEST_F(LogFile, UnprivilegedWriterFollowsItsOwnLinkOnly) {
    constexpr uid_t kWriter = 4321;
    struct Row {
        const char *name;
        uid_t owner;
        bool lands;
    };
    const Row rows[] = {{"its own link", kWriter, true}, {"root's link", 0, true}, {"another user's link", 5555, false}};
    const char *target = "/tmp/log_symlink_user";
    for (const Row &row : rows) {
        unlink(target);
        unlink(kRunLog);
        ASSERT_EQ(symlink(target, kRunLog), 0) << row.name;
        ASSERT_EQ(lchown(kRunLog, row.owner, 0), 0) << row.name;
        pid_t pid = fork();
        if (pid == 0) {
            if (setresgid(kWriter, kWriter, kWriter) != 0 || setresuid(kWriter, kWriter, kWriter) != 0) _exit(2);
            _exit(LOG_WriteChecked(0, "as a user\n") == 0 ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << row.name << ": cannot become user " << kWriter;
        EXPECT_EQ(WEXITSTATUS(status), row.lands ? 0 : 1) << row.name;
        EXPECT_EQ(ReadFile(target), row.lands ? PinnedLine("as a user\n") : "") << row.name;
    }
    unlink(kRunLog);
    unlink(target);
}

// A link to a missing file in a folder that exists: the first line creates
// the target, as it creates the run log itself.
TEST_F(LogFile, TrustedLinkToAMissingFileCreatesIt) {
    const char *target = "/tmp/log_symlink_fresh";
    unlink(target);
    ASSERT_EQ(symlink(target, kRunLog), 0);
    LOG_Write(0, "first\n");
    EXPECT_EQ(ReadFile(target), PinnedLine("first\n"));
    unlink(kRunLog);
    unlink(target);
}

// Milliseconds of this process's own (device) time that fn took.
template <typename Fn>
long MonotonicMsOf(Fn fn) {
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    fn();
    clock_gettime(CLOCK_MONOTONIC, &b);
    return (b.tv_sec - a.tv_sec) * 1000L + (b.tv_nsec - a.tv_nsec) / 1000000L;
}

TEST_F(LogFile, LineWaitsForAPeerThatLetsGoWithinASecond) {
    ASSERT_TRUE(WriteFile(kRunLog, ""));
    LockHolder holder = HoldLockInChild("other process\n", 200);
    ASSERT_GT(holder.pid, 0);
    LOG_Write(0, "after the peer\n");
    close(holder.release);
    ExpectHolderDone(holder);
    EXPECT_EQ(ReadFile(kRunLog), "other process\n" + PinnedLine("after the peer\n"));
}

// A peer that never lets go (stopped, hung) costs a line at most about a
// second; the line then goes in unlocked, and the process is not stuck.
TEST_F(LogFile, PeerThatHoldsTheLockDelaysALineByAboutASecondOnly) {
    ASSERT_TRUE(WriteFile(kRunLog, ""));
    LockHolder holder = HoldLockInChild("other process\n", -1);
    ASSERT_GT(holder.pid, 0);
    long ms = MonotonicMsOf([] { LOG_Write(0, "went ahead\n"); });
    EXPECT_GE(ms, 1000) << "gave up before the peer had its second";
    EXPECT_LT(ms, 20000);
    EXPECT_EQ(ReadFile(kRunLog), PinnedLine("went ahead\n"));
    close(holder.release);
    ExpectHolderDone(holder);
    EXPECT_EQ(ReadFile(kRunLog), PinnedLine("went ahead\n") + "other process\n");
}

// Without the lock the size may be stale: a line that goes ahead unlocked
// never empties the file, since that could delete a line a peer appended
// meanwhile. The next line that gets the lock empties it.
TEST_F(LogFile, LineWithoutTheLockNeverEmptiesTheFile) {
    const std::string old(24000, 'o');
    ASSERT_TRUE(WriteFile(kRunLog, old));
    LockHolder holder = HoldLockInChild("peer's line\n", -1);
    ASSERT_GT(holder.pid, 0);
    const std::string message(600 - kLineOverheadChars, 'n');
    LOG_Write(0, "%s", message.c_str());
    close(holder.release);
    ExpectHolderDone(holder);
    std::string expected = old + PinnedLine(message) + "peer's line\n";
    EXPECT_TRUE(ReadFile(kRunLog) == expected) << "the file holds " << ReadFile(kRunLog).size() << " bytes";
    LOG_Write(0, "locked again\n");
    EXPECT_EQ(ReadFile(kRunLog), PinnedLine("locked again\n"));
}

}  // namespace
