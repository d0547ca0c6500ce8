// SPDX-License-Identifier: MIT
// The channel in a build that names a queue group (VIGIL_QUEUE_GROUP is
// 65534 here, the primary group of the unprivileged user 65534): a queue a
// member made is used as it is, queues vigild makes are the group's, and
// the runtime folder and its locks are open to the group. Runs in the
// device sandbox, as root.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device.h"
#include "msg_internal.h"
#include "msg_testutil.h"
#include "rundir.h"

namespace {

using msgtest::WithoutLineNumbers;
using vigiltest::CaptureStdout;

constexpr int kMember = 65534;

// Runs fn as the member in a forked child; its exit status, 2 when the
// child cannot become the member.
int AsMember(int (*fn)()) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(kMember) != 0 || setuid(kMember) != 0) _exit(2);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class QueueGroup : public ::testing::Test {
  protected:
    void SetUp() override { msgtest::RemoveQueue(MSG_KEY_ACK); }
    void TearDown() override { msgtest::RemoveQueue(MSG_KEY_ACK); }
};

TEST_F(QueueGroup, MembersQueueIsUsedAsItIs) {
    int made = AsMember([] { return msgget(MSG_KEY_ACK, IPC_CREAT | 0666) >= 0 ? 0 : 3; });
    if (made == 2) GTEST_SKIP() << "cannot become the member here";
    ASSERT_EQ(made, 0);
    const int id = msgget(MSG_KEY_ACK, 0);
    std::string out = CaptureStdout([](void *) { MSG_OpenQueue(MSG_KEY_ACK); }, nullptr);
    EXPECT_EQ(WithoutLineNumbers(out), "[msg, L] queue :" + std::to_string(id) + " \n");
    struct msqid_ds ds = {};
    ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0) << "the member's queue was removed";
    EXPECT_EQ(static_cast<int>(ds.msg_perm.cuid), kMember);
    EXPECT_EQ(static_cast<int>(ds.msg_perm.uid), kMember) << "taken over";
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0666u) << "taken over";
}

TEST_F(QueueGroup, QueueVigildMakesIsTheGroups) {
    CaptureStdout([](void *) { MSG_OpenQueue(MSG_KEY_ACK); }, nullptr);
    struct msqid_ds ds = {};
    ASSERT_EQ(msgctl(msgget(MSG_KEY_ACK, 0), IPC_STAT, &ds), 0);
    EXPECT_EQ(static_cast<int>(ds.msg_perm.gid), kMember);
    EXPECT_EQ(ds.msg_perm.mode & 0777, static_cast<unsigned>(VIGIL_QUEUE_MODE));
}

TEST_F(QueueGroup, RuntimeFolderAndLocksAreTheGroups) {
    ASSERT_EQ(MSG_MakeRuntimeDir(), 0) << std::strerror(errno);
    struct stat st = {};
    ASSERT_EQ(stat(VIGIL_RUNTIME_DIR, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0770u);
    EXPECT_EQ(static_cast<int>(st.st_uid), 0);
    EXPECT_EQ(static_cast<int>(st.st_gid), kMember);
    for (const char *name : {MSG_FORMAT_LOCK_NAME, MSG_TIME_SAVE_LOCK_NAME}) {
        ASSERT_EQ(stat((std::string(VIGIL_RUNTIME_DIR) + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0660u) << name;
        EXPECT_EQ(static_cast<int>(st.st_gid), kMember) << name;
    }
    // A member takes the format lock as root does.
    EXPECT_EQ(AsMember([] {
                  int fd = MSG_OpenRuntimeLock(MSG_FORMAT_LOCK_NAME);
                  return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 4;
              }),
              0);
}

}  // namespace
