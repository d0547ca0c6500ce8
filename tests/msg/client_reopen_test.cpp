// SPDX-License-Identifier: MIT
// The client library's reopen rule and its reading of foreign message
// types, against stand-in queues. The reopen rule: a call that
// fails because its queue was removed (EIDRM, EINVAL) opens the queue under
// the key again and is made once more; any other failure is not retried,
// and a second failure is not retried again. The stand-ins replace msgget,
// msgsnd and msgrcv by defining them in this program, which the linker
// prefers over the C library's; no queue of the machine is touched. (Runs
// in the device sandbox for the format lock's folder.)
#include <errno.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vigil/client.h"

namespace {

struct Call {
    std::string what;  // "get KEY", "snd ID", "rcv ID"
    int result;        // what the stand-in returned (-1: failed)
};

struct Message {
    long type;
    std::string text;
};

struct FakeQueues {
    std::map<key_t, int> current;      // the queue under each key now
    std::map<int, int> failWith;       // an id whose calls fail with this errno
    std::map<int, std::vector<Message>> replies;  // messages waiting on an id
    std::vector<Call> calls;
    int32_t replyToCmd = -1;  // a send of this cmd puts the answer on the reply key's queue
    std::vector<Message> answer;  // that answer; "ok" when empty
    int interrupted = 0;  // the next this many sends and receives fail with EINTR
};


FakeQueues g_fake;

std::string Text(int32_t cmd, const char *data) {
    std::string text(MSG_TEXT_SIZE, '\0');
    const int32_t tail = MSG_TAIL_MAGIC;
    std::memcpy(&text[0], &cmd, 4);
    std::memcpy(&text[4], data, std::strlen(data));
    std::memcpy(&text[36], &tail, 4);
    return text;
}

int Record(const std::string &what, int result, int error) {
    g_fake.calls.push_back({what, result});
    if (result < 0) errno = error;
    return result;
}

// A signal landing on the call.
bool Interrupted(const char *what, int id) {
    if (g_fake.interrupted == 0) return false;
    --g_fake.interrupted;
    Record(std::string(what) + " " + std::to_string(id), -1, EINTR);
    return true;
}

// The id's calls fail as a removed queue's do, or with the set errno.
int FailureOf(int id) {
    auto it = g_fake.failWith.find(id);
    if (it != g_fake.failWith.end()) return it->second;
    for (const auto &entry : g_fake.current) {
        if (entry.second == id) return 0;
    }
    return EINVAL;
}

std::string Names(const std::vector<Call> &calls) {
    std::string names;
    for (const Call &c : calls) names += c.what + (c.result < 0 ? " fails; " : "; ");
    return names;
}

}  // namespace

int msgget(key_t key, int flags) {
    (void)flags;
    auto it = g_fake.current.find(key);
    int id = it == g_fake.current.end() ? -1 : it->second;
    return Record("get " + std::to_string(key), id, ENOENT);
}

int msgsnd(int id, const void *msgp, size_t size, int flags) {
    (void)flags;
    if (Interrupted("snd", id)) return -1;
    int error = FailureOf(id);
    if (error == 0 && size == MSG_TEXT_SIZE) {
        int32_t cmd;
        std::memcpy(&cmd, static_cast<const char *>(msgp) + sizeof(long), sizeof cmd);
        std::vector<Message> &waiting = g_fake.replies[g_fake.current[MSG_KEY_ACK]];
        if (cmd == g_fake.replyToCmd && g_fake.answer.empty()) waiting.push_back({MSG_HEAD_MAGIC, Text(cmd, "ok")});
        if (cmd == g_fake.replyToCmd) waiting.insert(waiting.end(), g_fake.answer.begin(), g_fake.answer.end());
    }
    return Record("snd " + std::to_string(id), error == 0 ? 0 : -1, error);
}

ssize_t msgrcv(int id, void *msgp, size_t size, long type, int flags) {
    (void)type;
    (void)flags;
    if (Interrupted("rcv", id)) return -1;
    int error = FailureOf(id);
    std::vector<Message> &waiting = g_fake.replies[id];
    if (error == 0 && waiting.empty()) error = ENOMSG;
    if (error != 0) return Record("rcv " + std::to_string(id), -1, error);
    *static_cast<long *>(msgp) = waiting.front().type;
    std::string text = waiting.front().text;
    waiting.erase(waiting.begin());
    std::memcpy(static_cast<char *>(msgp) + sizeof(long), text.data(), std::min(size, text.size()));
    Record("rcv " + std::to_string(id), static_cast<int>(text.size()), 0);
    return static_cast<ssize_t>(std::min(size, text.size()));
}

int msgctl(int id, int command, struct msqid_ds *info) {
    (void)command;
    (void)info;
    return Record("ctl " + std::to_string(id), -1, EINVAL);
}

namespace {

const std::string kCmdKey = std::to_string(MSG_KEY_CMD);
const std::string kAckKey = std::to_string(MSG_KEY_ACK);

// Heartbeat and reboot on a command queue in each state; the reply queue
// (id 6) is not touched by either.
TEST(ClientReopen, CommandSends) {
    struct Row {
        const char *name;
        int (*send)(VGC_QUEUES_S *);
        int staleError;   // how the caller's queue 5 fails: 0 it works
        int remade;       // the queue now under the key: -1 none
        int remadeError;  // how that one fails: 0 it works
        int result, error, idAfter;
        std::string calls;
    };
    const Row rows[] = {
        {"works", VGC_Heartbeat, 0, 5, 0, 0, 0, 5, "snd 5; "},
        {"removed (EINVAL), made again", VGC_Heartbeat, EINVAL, 9, 0, 0, 0, 9,
         "snd 5 fails; get " + kCmdKey + "; snd 9; "},
        {"removed under the call (EIDRM), made again", VGC_Heartbeat, EIDRM, 9, 0, 0, 0, 9,
         "snd 5 fails; get " + kCmdKey + "; snd 9; "},
        {"reboot, removed, made again", VGC_Reboot, EINVAL, 9, 0, 0, 0, 9,
         "snd 5 fails; get " + kCmdKey + "; snd 9; "},
        {"full: not a removal, no reopen", VGC_Heartbeat, EAGAIN, 5, EAGAIN, -1, EAGAIN, 5, "snd 5 fails; "},
        {"no permission: no reopen", VGC_Reboot, EACCES, 5, EACCES, -1, EACCES, 5, "snd 5 fails; "},
        {"removed, none made again", VGC_Heartbeat, EINVAL, -1, 0, -1, ECONNREFUSED, 5,
         "snd 5 fails; get " + kCmdKey + " fails; "},
        {"the new queue fails too: one retry only", VGC_Heartbeat, EINVAL, 9, EIDRM, -1, EIDRM, 9,
         "snd 5 fails; get " + kCmdKey + "; snd 9 fails; "},
    };
    for (const Row &row : rows) {
        g_fake = FakeQueues();
        if (row.remade >= 0) g_fake.current[MSG_KEY_CMD] = row.remade;
        g_fake.current[MSG_KEY_ACK] = 6;
        if (row.staleError != 0) g_fake.failWith[5] = row.staleError;
        if (row.remadeError != 0) g_fake.failWith[row.remade] = row.remadeError;
        VGC_QUEUES_S queues{5, 6};
        errno = 0;
        int result = row.send(&queues);
        int error = errno;
        EXPECT_EQ(result, row.result) << row.name;
        if (row.result != 0) {
            EXPECT_EQ(error, row.error) << row.name << ": " << std::strerror(error);
        }
        EXPECT_EQ(queues.cmdQueueId, row.idAfter) << row.name;
        EXPECT_EQ(queues.ackQueueId, 6) << row.name;
        EXPECT_EQ(Names(g_fake.calls), row.calls) << row.name;
    }
}

// A format finds its reply queue removed (made again as 8), or missing
// since the queues were opened (-1): it opens the new one by key, sends the
// request on the command queue and takes the answer from the new one.
TEST(ClientReopen, FormatOnAReplyQueueMadeAgain) {
    for (int ackBefore : {6, -1}) {
        g_fake = FakeQueues();
        g_fake.current[MSG_KEY_CMD] = 5;
        g_fake.current[MSG_KEY_ACK] = 8;
        g_fake.replyToCmd = MSG_CMD_FORMAT;
        VGC_QUEUES_S queues{5, ackBefore};
        char reply[MSG_DATA_LEN] = "";
        int result = VGC_Format(&queues, "/dev/mmcblk0", 60 * 1000, reply);
        const std::string name = ackBefore < 0 ? "no reply queue at the open" : "reply queue removed";
        EXPECT_EQ(result, VGC_REPLY_OK) << name << ": " << std::strerror(errno) << "; " << Names(g_fake.calls);
        EXPECT_STREQ(reply, "ok") << name;
        EXPECT_EQ(queues.ackQueueId, 8) << name;
        EXPECT_EQ(queues.cmdQueueId, 5) << name;
        const std::string discard = ackBefore < 0 ? "get " + kAckKey + "; rcv 8 fails; "
                                                  : "rcv 6 fails; get " + kAckKey + "; rcv 8 fails; ";
        EXPECT_EQ(Names(g_fake.calls), discard + "snd 5; rcv 8; ") << name;
    }
}

// Where the type word is wider than head, a message whose type does not fit
// it is taken off the reply queue and dropped like any foreign message: cut
// to 32 bits, 0x100001122 would pass for a reply. It neither answers the
// request nor ends the draining of replies left from earlier requests.
TEST(ClientReceive, TypeWiderThanHeadIsNoReply) {
    if (sizeof(long) == sizeof(int32_t)) GTEST_SKIP() << "the type word is 32 bits here";
    const long wide = static_cast<long>((static_cast<unsigned long>(1) << 32) | MSG_HEAD_MAGIC);
    const Message wideOk = {wide, Text(MSG_CMD_FORMAT, "ok")};
    const Message fail = {MSG_HEAD_MAGIC, Text(MSG_CMD_FORMAT, "fail")};
    struct Row {
        const char *name;
        std::vector<Message> before, answer;
        int result;
        const char *reply;
    };
    const Row rows[] = {
        {"a wide-typed answer, then the answer", {}, {wideOk, fail}, VGC_REPLY_FAIL, "fail"},
        {"a wide-typed message among stale replies", {wideOk, {MSG_HEAD_MAGIC, Text(MSG_CMD_FORMAT, "ok")}},
         {fail}, VGC_REPLY_FAIL, "fail"},
        {"only a wide-typed answer", {}, {wideOk}, -1, ""},
    };
    for (const Row &row : rows) {
        g_fake = FakeQueues();
        g_fake.current[MSG_KEY_CMD] = 5;
        g_fake.current[MSG_KEY_ACK] = 6;
        g_fake.replyToCmd = MSG_CMD_FORMAT;
        g_fake.replies[6] = row.before;
        g_fake.answer = row.answer;
        VGC_QUEUES_S queues{5, 6};
        char reply[MSG_DATA_LEN] = "";
        errno = 0;
        int result = VGC_Format(&queues, "/dev/mmcblk0", 200, reply);
        int error = errno;
        EXPECT_EQ(result, row.result) << row.name << "; " << Names(g_fake.calls);
        EXPECT_STREQ(reply, row.reply) << row.name;
        if (row.result < 0) {
            EXPECT_EQ(error, ETIMEDOUT) << row.name << ": " << std::strerror(error);
        }
        EXPECT_TRUE(g_fake.replies[6].empty()) << row.name << ": messages left on the reply queue";
    }
}

// A caught signal that interrupts a send or a receive (EINTR) does not
// fail the call: it is made again, on the same queue, with no reopen.
TEST(ClientWire, InterruptedCallsAreMadeAgain) {
    g_fake = FakeQueues();
    g_fake.current[MSG_KEY_CMD] = 5;
    g_fake.current[MSG_KEY_ACK] = 6;
    g_fake.interrupted = 2;
    VGC_QUEUES_S queues{5, 6};
    EXPECT_EQ(VGC_Heartbeat(&queues), 0) << std::strerror(errno);
    EXPECT_EQ(Names(g_fake.calls), "snd 5 fails; snd 5 fails; snd 5; ");

    g_fake.calls.clear();
    g_fake.replyToCmd = MSG_CMD_FORMAT;
    g_fake.interrupted = 1;
    char reply[MSG_DATA_LEN] = "";
    EXPECT_EQ(VGC_Format(&queues, "/dev/mmcblk0", 60 * 1000, reply), VGC_REPLY_OK) << std::strerror(errno);
    EXPECT_STREQ(reply, "ok");
    EXPECT_EQ(Names(g_fake.calls), "rcv 6 fails; rcv 6 fails; snd 5; rcv 6; ");
}

}  // namespace
