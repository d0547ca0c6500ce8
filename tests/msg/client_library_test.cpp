// SPDX-License-Identifier: MIT
// The client library against a test playing vigild's end of the queues.
// Runs in the device sandbox at 20 device seconds per second.
#include <sys/msg.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client_peer.h"
#include "vigil/client.h"

namespace {

using clienttest::Hex;
using clienttest::RawMessage;
using clienttest::RecordText;

constexpr long kType = 0x1122;
const std::string kZeros32(32, '\0');

// vigild creates the queues; the tests that play its end do the same.
class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clienttest::RemoveQueues();
        int cmd = clienttest::CreateQueue(MSG_KEY_CMD, 0660);
        clienttest::CreateQueue(MSG_KEY_ACK, 0660);
        vigild_ = clienttest::StartVigild(cmd);
        ASSERT_EQ(VGC_Open(&queues_), 0) << std::strerror(errno);
    }
    void TearDown() override {
        clienttest::StopVigild(vigild_);
        clienttest::RemoveQueues();
    }

    VGC_QUEUES_S queues_{-1, -1};
    pid_t vigild_ = -1;
};

// Only while a running vigild serves the command queue does the
// application get the queues: the queue's last receiver must be a live
// process named vigild (vigild takes a message of its own when it opens
// the queue). Nothing is created or sent otherwise. The reply queue is not
// needed for the commands that get no reply.
TEST(ClientOpen, OnlyARunningVigildServes) {
    enum Reader { kNever, kGone, kOther, kVigild };
    struct Row {
        const char *name;
        bool cmd, ack;  // which queues exist
        Reader reader;  // the command queue's last receiver
        int waiting;    // heartbeats waiting on the command queue after that
        int error;      // 0: VGC_Open succeeds
    };
    const Row rows[] = {
        {"no queues", false, false, kNever, 0, ECONNREFUSED},
        {"no command queue", false, true, kNever, 0, ECONNREFUSED},
        {"never read", true, true, kNever, 2, ECONNREFUSED},
        {"empty queue, its reader has gone", true, true, kGone, 0, ECONNREFUSED},
        {"commands wait, their reader has gone", true, true, kGone, 1, ECONNREFUSED},
        {"its reader is another program", true, true, kOther, 0, ECONNREFUSED},
        {"vigild serves", true, true, kVigild, 0, 0},
        {"vigild serves, commands wait", true, true, kVigild, 2, 0},
        {"vigild serves, no reply queue", true, false, kVigild, 0, 0},
    };
    for (const Row &row : rows) {
        clienttest::RemoveQueues();
        int cmd = row.cmd ? clienttest::CreateQueue(MSG_KEY_CMD, 0660) : -1;
        int ack = row.ack ? clienttest::CreateQueue(MSG_KEY_ACK, 0660) : -1;
        pid_t vigild = -1;
        if (row.reader == kGone) clienttest::LeaveReaderGone(cmd);
        if (row.reader == kVigild) vigild = clienttest::StartVigild(cmd);
        if (row.reader == kOther) {
            RawMessage msg;
            clienttest::Put(cmd, kType, RecordText(2, ""));
            ASSERT_TRUE(clienttest::Take(cmd, &msg));  // this test program reads
        }
        for (int i = 0; i < row.waiting; ++i) clienttest::Put(cmd, kType, RecordText(2, ""));
        VGC_QUEUES_S queues{7, 7};
        errno = 0;
        int result = VGC_Open(&queues);
        int error = errno;
        if (row.error == 0) {
            EXPECT_EQ(result, 0) << row.name << ": " << std::strerror(error);
            EXPECT_EQ(queues.cmdQueueId, cmd) << row.name;
            EXPECT_EQ(queues.ackQueueId, ack) << row.name;
        } else {
            EXPECT_EQ(result, -1) << row.name;
            EXPECT_EQ(error, row.error) << row.name << ": " << std::strerror(error);
            EXPECT_EQ(queues.cmdQueueId, -1) << row.name;
            EXPECT_EQ(queues.ackQueueId, -1) << row.name;
        }
        EXPECT_EQ(clienttest::QueueId(MSG_KEY_CMD) >= 0, row.cmd) << row.name << ": the client created a queue";
        EXPECT_EQ(clienttest::QueueId(MSG_KEY_ACK) >= 0, row.ack) << row.name << ": the client created a queue";
        if (cmd >= 0) {
            EXPECT_EQ(clienttest::QueueCount(cmd), row.waiting) << row.name;
        }
        clienttest::StopVigild(vigild);
    }
    clienttest::RemoveQueues();
}

// A vigild started after its predecessor died makes the queue usable
// again, with the commands that wait in it.
TEST(ClientOpen, VigildBackMakesTheQueueUsable) {
    clienttest::RemoveQueues();
    int cmd = clienttest::CreateQueue(MSG_KEY_CMD, 0660);
    clienttest::CreateQueue(MSG_KEY_ACK, 0660);
    clienttest::LeaveReaderGone(cmd);
    VGC_QUEUES_S queues{-1, -1};
    ASSERT_EQ(VGC_Open(&queues), -1);
    pid_t vigild = clienttest::StartVigild(cmd);
    EXPECT_EQ(VGC_Open(&queues), 0) << std::strerror(errno);
    clienttest::StopVigild(vigild);
    EXPECT_EQ(VGC_Open(&queues), -1) << "a vigild that has ended still served";
    EXPECT_EQ(errno, ECONNREFUSED);
    clienttest::RemoveQueues();
}

TEST(ClientOpen, UsesExistingQueuesAsTheyAre) {
    clienttest::RemoveQueues();
    int cmd = clienttest::CreateQueue(MSG_KEY_CMD, 0600);
    int ack = clienttest::CreateQueue(MSG_KEY_ACK, 0666);
    clienttest::Put(cmd, kType, RecordText(2, ""));
    pid_t vigild = clienttest::StartVigild(cmd);
    VGC_QUEUES_S queues{-1, -1};
    ASSERT_EQ(VGC_Open(&queues), 0) << std::strerror(errno);
    EXPECT_EQ(queues.cmdQueueId, cmd);
    EXPECT_EQ(queues.ackQueueId, ack);
    EXPECT_EQ(clienttest::QueueMode(cmd), 0600);
    EXPECT_EQ(clienttest::QueueMode(ack), 0666);
    EXPECT_EQ(clienttest::QueueCount(cmd), 1) << "a waiting command was lost";
    clienttest::StopVigild(vigild);
    clienttest::RemoveQueues();
}

// What each call puts on the command queue, byte for byte.
TEST_F(ClientTest, CommandsOnTheWire) {
    const std::string path31 = "/dev/disk/by-id/mmc-SD16G_0x1a2";
    ASSERT_EQ(path31.size(), 31u);
    struct Row {
        const char *name;
        std::function<int(VGC_QUEUES_S *)> send;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"heartbeat", VGC_Heartbeat, "02000000" + Hex(kZeros32) + "99880000"},
        {"reboot", VGC_Reboot, "01000000" + Hex(kZeros32) + "99880000"},
        {"format", [](VGC_QUEUES_S *q) { return VGC_Format(q, "/dev/mmcblk0", 0, nullptr); },
         "03000000" + Hex("/dev/mmcblk0") + Hex(std::string(20, '\0')) + "99880000"},
        {"format, 31-character path", [&](VGC_QUEUES_S *q) { return VGC_Format(q, path31.c_str(), 0, nullptr); },
         "03000000" + Hex(path31) + "00" + "99880000"},
    };
    for (const Row &row : rows) {
        row.send(&queues_);
        RawMessage msg;
        ASSERT_TRUE(clienttest::Take(queues_.cmdQueueId, &msg)) << row.name << ": nothing sent";
        EXPECT_EQ(msg.type, kType) << row.name;
        EXPECT_EQ(Hex(msg.text), row.text) << row.name;
        EXPECT_FALSE(clienttest::Take(queues_.cmdQueueId, &msg)) << row.name << ": more than one message";
    }
}

TEST_F(ClientTest, RefusesAPathTheDaemonWouldCut) {
    const std::string path32 = "/dev/disk/by-id/mmc-SD16G_0x1a2b";
    errno = 0;
    EXPECT_EQ(VGC_Format(&queues_, path32.c_str(), 0, nullptr), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(clienttest::QueueCount(queues_.cmdQueueId), 0) << "a cut path was sent";
}

TEST_F(ClientTest, FullCommandQueueFailsAtOnce) {
    msqid_ds ds;
    ASSERT_EQ(msgctl(queues_.cmdQueueId, IPC_STAT, &ds), 0);
    ds.msg_qbytes = 40;  // room for one record
    ASSERT_EQ(msgctl(queues_.cmdQueueId, IPC_SET, &ds), 0) << std::strerror(errno);
    EXPECT_EQ(VGC_Heartbeat(&queues_), 0);
    errno = 0;
    EXPECT_EQ(VGC_Heartbeat(&queues_), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(VGC_Reboot(&queues_), -1);
    EXPECT_EQ(errno, EAGAIN);
}

// Plays the daemon for one format request: waits for it on the command
// queue, then puts these messages on the reply queue.
struct ReplyMessage {
    long type;
    std::string text;
};

std::thread AnswerFormat(const VGC_QUEUES_S &queues, std::vector<ReplyMessage> answers) {
    return std::thread([queues, answers] {
        RawMessage request;
        if (!clienttest::WaitFor(queues.cmdQueueId, 3, 60, &request)) return;
        for (const ReplyMessage &a : answers) clienttest::Put(queues.ackQueueId, a.type, a.text);
    });
}

TEST_F(ClientTest, FormatReplies) {
    const std::string fail60 = RecordText(3, "fail") + std::string(20, 'x');
    struct Row {
        const char *name;
        std::vector<ReplyMessage> answers;
        int result;
        std::string reply;
    };
    const std::vector<Row> rows = {
        {"ok", {{kType, RecordText(3, "ok")}}, VGC_REPLY_OK, "ok"},
        {"fail", {{kType, RecordText(3, "fail")}}, VGC_REPLY_FAIL, "fail"},
        {"another text is no success", {{kType, RecordText(3, "okay")}}, VGC_REPLY_FAIL, "okay"},
        {"foreign messages first",
         {{1, RecordText(3, "fail")},
          {kType, RecordText(3, "fail").substr(0, 12)},
          {kType, RecordText(3, "fail", 0)},
          {kType, RecordText(2, "fail")},
          {kType, RecordText(3, "ok")}},
         VGC_REPLY_OK,
         "ok"},
        {"60-byte text is cut to its record", {{kType, fail60}}, VGC_REPLY_FAIL, "fail"},
        {"data without a NUL", {{kType, RecordText(3, std::string(32, 'k'))}}, VGC_REPLY_FAIL, std::string(31, 'k')},
    };
    for (const Row &row : rows) {
        std::thread daemon = AnswerFormat(queues_, row.answers);
        char reply[MSG_DATA_LEN];
        std::memset(reply, '?', sizeof reply);
        int result = VGC_Format(&queues_, "/dev/mmcblk0", 60 * 1000, reply);
        int error = errno;
        daemon.join();
        EXPECT_EQ(result, row.result) << row.name << ": " << (result < 0 ? std::strerror(error) : "");
        EXPECT_EQ(std::string(reply), row.reply) << row.name;
        EXPECT_EQ(clienttest::QueueCount(queues_.ackQueueId), 0) << row.name << ": left on the reply queue";
    }
}

// A reply left over from an earlier request must not answer this one, and
// the wait lasts the whole timeout in device time (the sandbox runs the
// clock 20 times faster, so this takes about 1.5 s).
TEST_F(ClientTest, StaleReplyIsNotTakenAndTheWaitTimesOut) {
    clienttest::Put(queues_.ackQueueId, kType, RecordText(3, "ok"));
    const time_t start = time(nullptr);
    errno = 0;
    EXPECT_EQ(VGC_Format(&queues_, "/dev/mmcblk0", 30 * 1000, nullptr), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(time(nullptr) - start, 30) << "returned before the timeout";
}

// Two threads ask at once; the peer answers each request by its path, as
// vigild answers by what mkdosfs did. Each thread gets its own answer.
TEST_F(ClientTest, FormatsAtOnceTakeTurns) {
    constexpr int kRounds = 5;
    std::thread daemon([q = queues_] {
        RawMessage request;
        for (int served = 0; served < 2 * kRounds && clienttest::WaitFor(q.cmdQueueId, 3, 60, &request); ++served) {
            const bool ok = request.text.find("-ok") != std::string::npos;
            clienttest::Put(q.ackQueueId, kType, RecordText(3, ok ? "ok" : "fail"));
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        int results[2] = {-2, -2};
        std::thread a([&] { results[0] = VGC_Format(&queues_, "/dev/card-ok", 60 * 1000, nullptr); });
        std::thread b([&] { results[1] = VGC_Format(&queues_, "/dev/card-fail", 60 * 1000, nullptr); });
        a.join();
        b.join();
        EXPECT_EQ(results[0], VGC_REPLY_OK) << "round " << round;
        EXPECT_EQ(results[1], VGC_REPLY_FAIL) << "round " << round;
    }
    daemon.join();
}

// The reply queue removed while a format waits: vigild makes it again and
// sends the answer there, and the wait goes on on the new queue; with no
// new queue the wait ends at its timeout.
TEST_F(ClientTest, RemovedReplyQueueIsOpenedAgain) {
    for (bool remade : {true, false}) {
        const int ack = clienttest::QueueId(MSG_KEY_ACK);
        std::thread daemon([q = queues_, ack, remade] {
            RawMessage request;
            if (!clienttest::WaitFor(q.cmdQueueId, 3, 60, &request)) return;
            msgctl(ack, IPC_RMID, nullptr);
            if (!remade) return;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            clienttest::Put(clienttest::CreateQueue(MSG_KEY_ACK, 0660), kType, RecordText(3, "ok"));
        });
        errno = 0;
        int result = VGC_Format(&queues_, "/dev/mmcblk0", 60 * 1000, nullptr);
        int error = errno;
        daemon.join();
        if (remade) {
            EXPECT_EQ(result, VGC_REPLY_OK) << std::strerror(error);
            EXPECT_EQ(queues_.ackQueueId, clienttest::QueueId(MSG_KEY_ACK)) << "the new id was not kept";
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(error, ETIMEDOUT) << std::strerror(error);
            clienttest::CreateQueue(MSG_KEY_ACK, 0660);
        }
    }
}

}  // namespace
