// SPDX-License-Identifier: MIT
// The queues and the record on them: opening and creating, receiving
// without waiting (short, long and foreign messages), sending, replies.
// Runs in the device sandbox, which has an IPC namespace of its own.
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "msg_internal.h"
#include "msg_testutil.h"

namespace {

using msgtest::MessageText;
using msgtest::ReceiveRaw;
using msgtest::SendRaw;
using msgtest::WithoutLineNumbers;
using vigiltest::CaptureStdout;

constexpr int kTestKey = MSG_KEY_CMD;

std::string RecordBytes(const MSG_DATA_S &record) {
    std::string bytes(sizeof record, '\0');
    std::memcpy(&bytes[0], &record, sizeof record);
    return bytes;
}

class MsgQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        msgtest::RemoveQueue(MSG_KEY_CMD);
        msgtest::RemoveQueue(MSG_KEY_ACK);
    }
};

TEST_F(MsgQueue, ExistingQueueIsOpenedWithItsWaitingMessages) {
    int id = msgget(kTestKey, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(SendRaw(id, MSG_HEAD_MAGIC, MessageText(1, "", MSG_TAIL_MAGIC)));
    ASSERT_TRUE(SendRaw(id, MSG_HEAD_MAGIC, MessageText(2, "", MSG_TAIL_MAGIC)));
    std::string out = CaptureStdout(
        [](void *) {
            int32_t opened = MSG_OpenQueue(kTestKey);
            for (int i = 0; i < 3; ++i) {
                MSG_DATA_S record = {};
                int32_t n = MSG_Recv(opened, &record, MSG_DATA_SIZE);
                std::printf("n=%d cmd=%d\n", n, record.cmd);
            }
        },
        nullptr);
    EXPECT_EQ(WithoutLineNumbers(out),
              "[msg, L] queue :" + std::to_string(id) + " \nn=40 cmd=1\nn=40 cmd=2\nn=-1 cmd=0\n");
}

TEST_F(MsgQueue, MissingQueueIsCreatedForOwnerAndGroup) {
    std::string out = CaptureStdout([](void *) { MSG_OpenQueue(kTestKey); }, nullptr);
    int id = msgget(kTestKey, 0);
    ASSERT_GE(id, 0) << "no queue was created";
    std::string ids = std::to_string(id);
    EXPECT_EQ(WithoutLineNumbers(out), "[msg, L] Creat queue id:" + ids + "\n[msg, L] queue :" + ids + " \n");
    struct msqid_ds ds = {};
    ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
    // The literal mode the README promises, not the build setting read
    // back: a default widened in the build files must fail here.
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0660);
}

constexpr uid_t kOtherUser = 65534;

// As another unprivileged user, in a forked child. kSquat: creates the
// queue of kTestKey with mode 0666, sends one message and shrinks the
// queue's limit to that message, as a squatter would so that no reply
// fits. kSend: opens the queue and sends one message. kRetake: makes itself
// owner of queue `id` again with mode 0666, as its creator could for ever.
// 0: done; 2: cannot become that user; 3: no queue; 4: the send failed;
// 5: the queue's settings could not be changed.
enum OtherUserAction { kSquat, kSend, kRetake };

int AsOtherUser(OtherUserAction action, int id = -1) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
        if (action == kRetake) {
            struct msqid_ds ds = {};
            ds.msg_perm.uid = kOtherUser;
            ds.msg_perm.gid = kOtherUser;
            ds.msg_perm.mode = 0666;
            ds.msg_qbytes = MSG_TEXT_SIZE;
            _exit(msgctl(id, IPC_SET, &ds) == 0 ? 0 : 5);
        }
        id = action == kSquat ? msgget(kTestKey, IPC_CREAT | 0666) : msgget(kTestKey, 0);
        if (id < 0) _exit(3);
        if (!SendRaw(id, MSG_HEAD_MAGIC, MessageText(MSG_CMD_REBOOT, "", MSG_TAIL_MAGIC))) _exit(4);
        struct msqid_ds ds = {};
        if (action == kSquat) {
            if (msgctl(id, IPC_STAT, &ds) != 0) _exit(5);
            ds.msg_qbytes = MSG_TEXT_SIZE;
            if (msgctl(id, IPC_SET, &ds) != 0) _exit(5);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A queue someone else set up before vigild. Root's, open wider than the
// build's bits, is taken over with one line and keeps its messages; one
// that is vigild's own and no wider is left alone.
TEST_F(MsgQueue, RootsQueueIsTakenOver) {
    struct Row {
        const char *name;
        int mode;
        int modeAfter;
        bool takenOver;
    };
    const Row rows[] = {
        {"root's, 0666", 0666, VIGIL_QUEUE_MODE, true},
        {"root's, build bits", VIGIL_QUEUE_MODE, VIGIL_QUEUE_MODE, false},
        {"root's, 0600", 0600, 0600, false},
    };
    for (const Row &row : rows) {
        msgtest::RemoveQueue(kTestKey);
        int id = msgget(kTestKey, IPC_CREAT | row.mode);
        ASSERT_GE(id, 0) << row.name;
        ASSERT_TRUE(SendRaw(id, MSG_HEAD_MAGIC, MessageText(MSG_CMD_REBOOT, "", MSG_TAIL_MAGIC)));
        struct msqid_ds before = {};
        ASSERT_EQ(msgctl(id, IPC_STAT, &before), 0);
        std::string out = CaptureStdout([](void *) { MSG_OpenQueue(kTestKey); }, nullptr);
        std::string expected = "[msg, L] queue :" + std::to_string(id) + " \n";
        if (row.takenOver) {
            char line[80];
            std::snprintf(line, sizeof line, "[msg, L] queue :%d taken over from uid %d mode %o\n", id,
                          static_cast<int>(before.msg_perm.uid), static_cast<unsigned>(before.msg_perm.mode & 0777));
            expected += line;
        }
        EXPECT_EQ(WithoutLineNumbers(out), expected) << row.name;
        struct msqid_ds after = {};
        ASSERT_EQ(msgctl(id, IPC_STAT, &after), 0);
        EXPECT_EQ(static_cast<int>(after.msg_perm.mode & 0777), row.modeAfter) << row.name;
        EXPECT_EQ(after.msg_perm.uid, geteuid()) << row.name;
        EXPECT_EQ(after.msg_qnum, 1u) << row.name << ": the waiting message is gone";
        // Once taken over, the queue is vigild's: the next start leaves it.
        out = CaptureStdout([](void *) { MSG_OpenQueue(kTestKey); }, nullptr);
        EXPECT_EQ(WithoutLineNumbers(out), "[msg, L] queue :" + std::to_string(id) + " \n") << row.name;
    }
}

// A queue another user made keeps its creator's rights for ever: it is
// removed and made afresh, with vigild's limits, the waiting message moved
// over and one line. The squatter can then neither send nor make itself
// owner again.
TEST_F(MsgQueue, AnotherUsersQueueIsMadeAfresh) {
    msgtest::RemoveQueue(kTestKey);
    if (AsOtherUser(kSquat) == 2) GTEST_SKIP() << "cannot become another user here (the sandbox runs without root)";
    const int squatted = msgget(kTestKey, 0);
    ASSERT_GE(squatted, 0);
    // The limit a queue of vigild's own gets.
    const int probe = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    struct msqid_ds own = {};
    ASSERT_EQ(msgctl(probe, IPC_STAT, &own), 0);
    msgctl(probe, IPC_RMID, nullptr);

    std::string out = CaptureStdout([](void *) { MSG_OpenQueue(kTestKey); }, nullptr);
    const int id = msgget(kTestKey, 0);
    ASSERT_GE(id, 0);
    EXPECT_NE(id, squatted) << "the squatter's queue is still used";
    EXPECT_EQ(WithoutLineNumbers(out), "[msg, L] queue :" + std::to_string(squatted) + " \n[msg, L] queue :" +
                                           std::to_string(squatted) + " made by uid 65534, made afresh :" +
                                           std::to_string(id) + ", 1 of 1 messages moved\n");
    struct msqid_ds after = {};
    ASSERT_EQ(msgctl(id, IPC_STAT, &after), 0);
    EXPECT_EQ(after.msg_perm.cuid, geteuid());
    EXPECT_EQ(after.msg_perm.uid, geteuid());
    EXPECT_EQ(static_cast<int>(after.msg_perm.mode & 0777), VIGIL_QUEUE_MODE);
    EXPECT_EQ(after.msg_qbytes, own.msg_qbytes) << "the squatter's limit was kept";
    EXPECT_EQ(after.msg_qnum, 1u) << "the waiting message was not moved";
    long type = 0;
    std::string text;
    ASSERT_TRUE(ReceiveRaw(id, &type, &text));
    EXPECT_EQ(text, MessageText(MSG_CMD_REBOOT, "", MSG_TAIL_MAGIC));
    const int send = AsOtherUser(kSend);
    EXPECT_TRUE(send == 3 || send == 4) << "the squatter can still send (" << send << ")";
    EXPECT_EQ(AsOtherUser(kRetake, id), 5) << "the squatter made itself owner again";
    // Now vigild's own: the next start leaves it.
    out = CaptureStdout([](void *) { MSG_OpenQueue(kTestKey); }, nullptr);
    EXPECT_EQ(WithoutLineNumbers(out), "[msg, L] queue :" + std::to_string(id) + " \n");
}

// With the kernel's queue table full (msgmni) a missing queue can neither
// be opened nor created.
TEST_F(MsgQueue, UnavailableQueueLogsBothLinesWithMinusOne) {
    constexpr int kTableLimit = 200000;
    std::vector<int> filler;
    int id;
    while ((id = msgget(IPC_PRIVATE, IPC_CREAT | 0600)) >= 0 && filler.size() < kTableLimit) filler.push_back(id);
    const int fillErrno = errno;
    std::string out = CaptureStdout([](void *) { std::printf("id=%d\n", MSG_OpenQueue(kTestKey)); }, nullptr);
    for (int filled : filler) msgctl(filled, IPC_RMID, nullptr);
    ASSERT_EQ(fillErrno, ENOSPC) << "the queue table did not fill up";
    EXPECT_EQ(WithoutLineNumbers(out), "[msg, L] Creat queue id:-1\n[msg, L] queue :-1 \nid=-1\n");
}

// What one receive takes: the type goes to head, the text behind it; bytes
// the message does not reach keep what they held; a longer text is cut to
// 40 bytes and leaves nothing behind on the queue.
TEST_F(MsgQueue, ReceiveFillsTheRecordFromTheMessage) {
    const std::string full = MessageText(MSG_CMD_FORMAT, "/dev/mmcblk0", MSG_TAIL_MAGIC);
    struct Row {
        const char *name;
        long type;
        std::string text;
        int32_t count;
        std::string taken;  // bytes expected from offset 4 on
    };
    const Row rows[] = {
        {"full record", MSG_HEAD_MAGIC, full, 40, full},
        {"12-byte text", MSG_HEAD_MAGIC, full.substr(0, 12), 12, full.substr(0, 12)},
        {"36-byte text, no tail", MSG_HEAD_MAGIC, full.substr(0, 36), 36, full.substr(0, 36)},
        {"60-byte text", MSG_HEAD_MAGIC, full + std::string(20, 'x'), 40, full},
        {"type 1", 1, full, 40, full},
    };
    int id = msgget(kTestKey, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    for (const auto &row : rows) {
        ASSERT_TRUE(SendRaw(id, row.type, row.text)) << row.name;
        MSG_DATA_S record;
        std::memset(&record, 0xAB, sizeof record);
        std::string expected = RecordBytes(record);
        int32_t type32 = static_cast<int32_t>(row.type);
        expected.replace(0, 4, reinterpret_cast<const char *>(&type32), 4);
        expected.replace(4, row.taken.size(), row.taken);

        EXPECT_EQ(MSG_Recv(id, &record, MSG_DATA_SIZE), row.count) << row.name;
        EXPECT_EQ(RecordBytes(record), expected) << row.name;
        EXPECT_EQ(MSG_Recv(id, &record, MSG_DATA_SIZE), -1) << row.name << ": something left on the queue";
    }
}

// Where the type word is 64 bits, a type that does not fit head is taken
// off the queue and dropped, not cut into a valid head.
TEST_F(MsgQueue, TypeWiderThanHeadIsDropped) {
    if (sizeof(long) == sizeof(int32_t)) GTEST_SKIP() << "the type word is 32 bits here";
    int id = msgget(kTestKey, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    const std::string full = MessageText(MSG_CMD_REBOOT, "", MSG_TAIL_MAGIC);
    const long wide = static_cast<long>((static_cast<unsigned long>(1) << 32) | MSG_HEAD_MAGIC);
    ASSERT_TRUE(SendRaw(id, wide, full));
    ASSERT_TRUE(SendRaw(id, MSG_HEAD_MAGIC, full));
    MSG_DATA_S record;
    std::memset(&record, 0x5A, sizeof record);
    const std::string before = RecordBytes(record);
    EXPECT_EQ(MSG_Recv(id, &record, MSG_DATA_SIZE), -1);
    EXPECT_EQ(RecordBytes(record), before);
    EXPECT_EQ(MSG_Recv(id, &record, MSG_DATA_SIZE), 40) << "the next message was not taken";
    EXPECT_EQ(record.head, MSG_HEAD_MAGIC);
}

TEST_F(MsgQueue, ReceiveOnEmptyOrMissingQueueFailsAtOnce) {
    int id = msgget(kTestKey, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    for (int32_t queueId : {id, -1}) {
        MSG_DATA_S record;
        std::memset(&record, 0x5A, sizeof record);
        const std::string before = RecordBytes(record);
        EXPECT_EQ(MSG_Recv(queueId, &record, MSG_DATA_SIZE), -1) << "queue " << queueId;
        EXPECT_EQ(RecordBytes(record), before) << "queue " << queueId;
    }
}

TEST_F(MsgQueue, SendPutsTheRecordOnTheQueueAsOneMessage) {
    int id = msgget(kTestKey, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    MSG_DATA_S record = {};
    record.head = MSG_HEAD_MAGIC;
    record.cmd = -7;
    std::memcpy(record.data, "0123456789abcdefghijklmnopqrstu", 32);
    record.tail = MSG_TAIL_MAGIC;
    EXPECT_EQ(MSG_Send(id, &record, MSG_DATA_SIZE), 0);
    long type = 0;
    std::string text;
    ASSERT_TRUE(ReceiveRaw(id, &type, &text));
    EXPECT_EQ(type, MSG_HEAD_MAGIC);
    EXPECT_EQ(text, RecordBytes(record).substr(4));
    EXPECT_EQ(MSG_Send(-1, &record, MSG_DATA_SIZE), -1);
}

TEST_F(MsgQueue, RepliesAreWholeRecordsWithZeroPadding) {
    g_ackQueueId = msgget(MSG_KEY_ACK, IPC_CREAT | 0600);
    ASSERT_GE(g_ackQueueId, 0);
    for (const char *answer : {"ok", "fail"}) {
        EXPECT_EQ(MSG_SendReply(MSG_CMD_FORMAT, answer), 0) << answer;
        long type = 0;
        std::string text;
        ASSERT_TRUE(ReceiveRaw(g_ackQueueId, &type, &text)) << answer;
        EXPECT_EQ(type, MSG_HEAD_MAGIC) << answer;
        EXPECT_EQ(text, MessageText(MSG_CMD_FORMAT, answer, MSG_TAIL_MAGIC)) << answer;
    }
}

// While the reply queue is full the reply waits (for a few seconds at
// most), and goes out once a message has been taken off.
TEST_F(MsgQueue, ReplyToAFullQueueWaitsForTheReader) {
    g_ackQueueId = msgget(MSG_KEY_ACK, IPC_CREAT | 0600);
    ASSERT_GE(g_ackQueueId, 0);
    struct msqid_ds ds = {};
    ASSERT_EQ(msgctl(g_ackQueueId, IPC_STAT, &ds), 0);
    ds.msg_qbytes = 2 * MSG_TEXT_SIZE;
    ASSERT_EQ(msgctl(g_ackQueueId, IPC_SET, &ds), 0);
    const std::string waiting = MessageText(1, "waiting", MSG_TAIL_MAGIC);
    ASSERT_TRUE(SendRaw(g_ackQueueId, MSG_HEAD_MAGIC, waiting));
    ASSERT_TRUE(SendRaw(g_ackQueueId, MSG_HEAD_MAGIC, waiting));

    std::atomic<bool> sent{false};
    std::thread replier([&] {
        MSG_SendReply(MSG_CMD_FORMAT, "ok");
        sent = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(sent.load()) << "the reply did not wait for room on the queue";
    long type = 0;
    std::string text;
    ASSERT_TRUE(ReceiveRaw(g_ackQueueId, &type, &text));
    replier.join();
    EXPECT_TRUE(sent.load());
    ASSERT_TRUE(ReceiveRaw(g_ackQueueId, &type, &text));
    EXPECT_EQ(text, waiting);
    ASSERT_TRUE(ReceiveRaw(g_ackQueueId, &type, &text));
    EXPECT_EQ(text, MessageText(MSG_CMD_FORMAT, "ok", MSG_TAIL_MAGIC));
}

// An application that never reads its replies: the reply is tried for a
// few seconds, then dropped with a line, and the call returns.
TEST_F(MsgQueue, ReplyToAQueueNobodyReadsIsDroppedAfterAFewSeconds) {
    g_ackQueueId = msgget(MSG_KEY_ACK, IPC_CREAT | 0600);
    ASSERT_GE(g_ackQueueId, 0);
    struct msqid_ds ds = {};
    ASSERT_EQ(msgctl(g_ackQueueId, IPC_STAT, &ds), 0);
    ds.msg_qbytes = MSG_TEXT_SIZE;
    ASSERT_EQ(msgctl(g_ackQueueId, IPC_SET, &ds), 0);
    const std::string waiting = MessageText(1, "waiting", MSG_TAIL_MAGIC);
    ASSERT_TRUE(SendRaw(g_ackQueueId, MSG_HEAD_MAGIC, waiting));

    const time_t start = time(nullptr);
    std::string out = CaptureStdout([](void *) { MSG_SendReply(MSG_CMD_FORMAT, "ok"); }, nullptr);
    const time_t took = time(nullptr) - start;
    EXPECT_EQ(WithoutLineNumbers(out), "[msg, L] reply dropped, errno " + std::to_string(EAGAIN) + "\n");
    EXPECT_GE(took, 4) << "gave up before about 5 seconds";
    EXPECT_LE(took, 120) << "waited far longer than a few seconds";
    long type = 0;
    std::string text;
    ASSERT_TRUE(ReceiveRaw(g_ackQueueId, &type, &text));
    EXPECT_EQ(text, waiting);
    EXPECT_FALSE(ReceiveRaw(g_ackQueueId, &type, &text)) << "the dropped reply is on the queue";
}

// A reply queue removed under the daemon is opened again by its key
// (created as at start-up), and the reply goes out on the new queue.
TEST_F(MsgQueue, RemovedReplyQueueIsOpenedAgain) {
    g_ackQueueId = msgget(MSG_KEY_ACK, IPC_CREAT | 0600);
    ASSERT_GE(g_ackQueueId, 0);
    const int removed = g_ackQueueId;
    ASSERT_EQ(msgctl(removed, IPC_RMID, nullptr), 0);
    std::string out = CaptureStdout([](void *) { MSG_SendReply(MSG_CMD_FORMAT, "ok"); }, nullptr);
    int id = msgget(MSG_KEY_ACK, 0);
    ASSERT_GE(id, 0) << "the reply queue was not created again";
    const std::string ids = std::to_string(id);
    EXPECT_EQ(WithoutLineNumbers(out), "[msg, L] queue :" + std::to_string(removed) + " lost, errno " +
                                           std::to_string(EINVAL) + ", open again\n[msg, L] Creat queue id:" +
                                           ids + "\n[msg, L] queue :" + ids + " \n");
    long type = 0;
    std::string text;
    ASSERT_TRUE(ReceiveRaw(id, &type, &text));
    EXPECT_EQ(text, MessageText(MSG_CMD_FORMAT, "ok", MSG_TAIL_MAGIC));
}

// Only a queue that is gone is opened again; an empty or full one is not.
TEST_F(MsgQueue, OnlyAGoneQueueIsOpenedAgain) {
    std::string out = CaptureStdout(
        [](void *) {
            for (int err : {ENOMSG, EAGAIN, EINTR, EACCES}) {
                int32_t id = 12345;
                MSG_RecoverQueue(MSG_KEY_CMD, &id, err);
                std::printf("id=%d\n", id);
            }
        },
        nullptr);
    EXPECT_EQ(out, "id=12345\nid=12345\nid=12345\nid=12345\n");
    EXPECT_LT(msgget(MSG_KEY_CMD, 0), 0) << "a queue was created";
}

}  // namespace
