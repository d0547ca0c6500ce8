// SPDX-License-Identifier: MIT
// The application's side of the command channel (vigil/client.h).
// Depends on nothing of the daemon: only the record and its constants.
#include "vigil/client.h"

#include "rundir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <signal.h>
#include <unistd.h>

namespace {

// How often a waiting format request looks at the reply queue. Replies are
// polled rather than waited for in msgrcv so that the timeout is measured
// by the clock (which the device sandbox accelerates), and 20 ms is small
// against the daemon's own 100 ms command poll.
constexpr useconds_t kReplyPollUs = 20000;
// The name vigild's main thread carries in /proc/PID/stat.
constexpr const char *kDaemonName = "vigild";

// A queue message is a type word followed by the text: the record's bytes
// from cmd to tail.
constexpr size_t kTextBytes = MSG_DATA_SIZE - sizeof(int32_t);
constexpr size_t kCmdOffset = 0;
constexpr size_t kDataOffset = 4;
constexpr size_t kTailOffset = kDataOffset + MSG_DATA_LEN;
static_assert(kTextBytes == MSG_TEXT_SIZE, "a message text is 40 bytes");
static_assert(kTailOffset + sizeof(int32_t) == kTextBytes, "tail ends the text");
static_assert(offsetof(MSG_DATA_S, cmd) == sizeof(int32_t) + kCmdOffset, "cmd follows head");
static_assert(offsetof(MSG_DATA_S, data) == sizeof(int32_t) + kDataOffset, "data follows cmd");
static_assert(offsetof(MSG_DATA_S, tail) == sizeof(int32_t) + kTailOffset, "tail follows data");

// The message buffer of msgsnd/msgrcv. Where long is 32 bits wide (the
// device) the record has exactly this layout and is passed as it is; where
// long is 64 bits wide the record is copied in and out field by field.
struct QueueMessage {
    long mtype;
    unsigned char text[kTextBytes];
};
constexpr bool kRecordIsMessage = sizeof(long) == sizeof(int32_t);

void PutInt32(unsigned char *at, int32_t value) { std::memcpy(at, &value, sizeof value); }

int32_t GetInt32(const unsigned char *at) {
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void EncodeMessage(const MSG_DATA_S &record, QueueMessage *msg) {
    msg->mtype = record.head;
    PutInt32(msg->text + kCmdOffset, record.cmd);
    std::memcpy(msg->text + kDataOffset, record.data, MSG_DATA_LEN);
    PutInt32(msg->text + kTailOffset, record.tail);
}

void DecodeMessage(const QueueMessage &msg, MSG_DATA_S *record) {
    record->head = static_cast<int32_t>(msg.mtype);
    record->cmd = GetInt32(msg.text + kCmdOffset);
    std::memcpy(record->data, msg.text + kDataOffset, MSG_DATA_LEN);
    record->tail = GetInt32(msg.text + kTailOffset);
}

int SendMessage(int32_t queueId, const void *buffer) {
    for (;;) {
        if (msgsnd(queueId, buffer, kTextBytes, IPC_NOWAIT) == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// One record onto the queue, without waiting for room.
int SendRecord(int32_t queueId, const MSG_DATA_S &record) {
    if constexpr (kRecordIsMessage) return SendMessage(queueId, &record);
    QueueMessage msg;
    EncodeMessage(record, &msg);
    return SendMessage(queueId, &msg);
}

// Takes the first message of any type without waiting; a longer text is
// cut to 40 bytes (MSG_NOERROR) so that it cannot stay at the head of the
// queue. Returns the text length, or -1 (errno ENOMSG: the queue is empty).
ssize_t ReceiveMessage(int32_t queueId, void *buffer) {
    for (;;) {
        ssize_t got = msgrcv(queueId, buffer, kTextBytes, 0, IPC_NOWAIT | MSG_NOERROR);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// The record's bytes that the message does not reach stay zero.
ssize_t ReceiveRecord(int32_t queueId, MSG_DATA_S *record) {
    std::memset(record, 0, sizeof *record);
    if constexpr (kRecordIsMessage) return ReceiveMessage(queueId, record);
    QueueMessage msg;
    std::memset(&msg, 0, sizeof msg);
    ssize_t got = ReceiveMessage(queueId, &msg);
    if (got >= 0) DecodeMessage(msg, record);
    return got;
}

bool IsFormatReply(const MSG_DATA_S &record, ssize_t textBytes) {
    return textBytes == static_cast<ssize_t>(kTextBytes) && record.head == MSG_HEAD_MAGIC &&
           record.tail == MSG_TAIL_MAGIC && record.cmd == MSG_CMD_FORMAT;
}

// The ids are the caller's, shared by its threads: each reads and replaces
// them whole, so that a reopen in one thread is seen by the others.
int32_t LoadId(const int32_t *id) { return __atomic_load_n(id, __ATOMIC_RELAXED); }
void StoreId(int32_t *id, int32_t value) { __atomic_store_n(id, value, __ATOMIC_RELAXED); }

// A queue removed under the caller (an operator's ipcrm, or vigild making a
// squatted queue afresh): EIDRM for a call that was on it, EINVAL for its id
// afterwards. Every record the library sends has a valid type and size, so
// EINVAL says nothing else.
bool IsQueueGone(int err) { return err == EIDRM || err == EINVAL; }

// Opens the queue under key again. Only vigild creates the queues: when
// there is none, the call fails as if vigild were not running.
bool Reopen(int32_t *id, key_t key) {
    int fresh = msgget(key, 0);
    if (fresh < 0) {
        if (errno == ENOENT) errno = ECONNREFUSED;
        return false;
    }
    StoreId(id, fresh);
    return true;
}

// One call on the queue at *id; when the queue has gone, the queue now under
// key is opened and the call made once more. vigild makes a removed queue
// again at once, so one retry is enough, and more could hide a fault.
template <typename Call>
auto OnQueue(int32_t *id, key_t key, Call call) -> decltype(call(0)) {
    auto result = call(LoadId(id));
    if (result >= 0 || !IsQueueGone(errno)) return result;
    if (!Reopen(id, key)) return result;
    return call(LoadId(id));
}

int SendCommand(VGC_QUEUES_S *queues, int32_t cmd, const char *text) {
    if (queues == nullptr) {
        errno = EINVAL;
        return -1;
    }
    MSG_DATA_S record;
    std::memset(&record, 0, sizeof record);
    record.head = MSG_HEAD_MAGIC;
    record.cmd = cmd;
    if (text != nullptr) std::memcpy(record.data, text, std::strlen(text));
    record.tail = MSG_TAIL_MAGIC;
    return OnQueue(&queues->cmdQueueId, MSG_KEY_CMD, [&](int32_t id) { return SendRecord(id, record); });
}

// Only vigild creates the queues: a command sent into a queue the client
// created would wait there for the next start of vigild (a reboot asked
// for today carried out at some later boot).
int32_t OpenQueue(key_t key) {
    int id = msgget(key, 0);
    if (id < 0 && errno == ENOENT) errno = ECONNREFUSED;
    return id;
}

// Reads a small /proc file whole into buf, NUL-terminated; false when it
// cannot be read.
bool ReadProcFile(pid_t pid, const char *leaf, char *buf, size_t size) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), leaf);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t used = 0;
    for (;;) {
        ssize_t n = read(fd, buf + used, size - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<size_t>(n);
        if (used == size - 1) break;
    }
    close(fd);
    buf[used] = '\0';
    return used > 0;
}

// The name of a process ("PID (NAME) STATE ...": the name may itself hold
// blanks and ')'), and its real and effective user.
bool ReadProcess(pid_t pid, char *name, size_t nameSize, long *realUid, long *effectiveUid) {
    char text[2048];
    if (!ReadProcFile(pid, "stat", text, sizeof text)) return false;
    const char *open = std::strchr(text, '(');
    const char *close = std::strrchr(text, ')');
    if (open == nullptr || close == nullptr || close < open) return false;
    std::snprintf(name, nameSize, "%.*s", static_cast<int>(close - open - 1), open + 1);
    if (!ReadProcFile(pid, "status", text, sizeof text)) return false;
    const char *uid = std::strstr(text, "\nUid:");
    return uid != nullptr && std::sscanf(uid, "\nUid: %ld %ld", realUid, effectiveUid) == 2;
}

// True when the process that last took a message off the command queue is
// a vigild that still runs. vigild takes a message of its own when it opens
// the queue, so from then on it is the last receiver. A pid of 0 (nothing
// ever received, or a receiver outside this pid namespace), a pid that has
// ended, or one that a later process reuses all fail. The process must
// carry vigild's name and run as root or as the queue's owner, with no
// set-user-id in between: another user cannot pass as vigild by naming a
// process (or a link to a set-user-id program) after it.
bool VigildServes(int32_t queueId) {
    msqid_ds ds;
    if (msgctl(queueId, IPC_STAT, &ds) != 0) return false;
    if (ds.msg_lrpid <= 0) return false;
    char name[32];
    long realUid = -1;
    long effectiveUid = -1;
    if (!ReadProcess(ds.msg_lrpid, name, sizeof name, &realUid, &effectiveUid)) return false;
    if (std::strcmp(name, kDaemonName) != 0 || realUid != effectiveUid) return false;
    return effectiveUid == 0 || effectiveUid == static_cast<long>(ds.msg_perm.uid);
}

// Empties the reply queue of whatever earlier requests left there.
int DiscardReplies(VGC_QUEUES_S *queues) {
    MSG_DATA_S stale;
    auto take = [&](int32_t id) { return ReceiveRecord(id, &stale); };
    while (OnQueue(&queues->ackQueueId, MSG_KEY_ACK, take) >= 0) {
    }
    return errno == ENOMSG ? 0 : -1;
}

int64_t NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Polls the reply queue until a format reply comes or the deadline passes;
// any other message found there is dropped. The deadline is looked at
// after every message too, so a stream of foreign messages cannot hold
// the caller past it.
int WaitFormatReply(VGC_QUEUES_S *queues, int64_t deadlineMs, MSG_DATA_S *reply) {
    auto take = [&](int32_t id) { return ReceiveRecord(id, reply); };
    for (;;) {
        ssize_t got = OnQueue(&queues->ackQueueId, MSG_KEY_ACK, take);
        if (got >= 0 && IsFormatReply(*reply, got)) return 0;
        // No reply queue for now: vigild makes it again and answers there.
        if (got < 0 && errno != ENOMSG && errno != ECONNREFUSED) return -1;
        if (NowMs() >= deadlineMs) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (got < 0) usleep(kReplyPollUs);
    }
}

// vigild makes a removed reply queue again within a second: a format
// request waits for it, within its own timeout, rather than fail.
int AwaitReplyQueue(VGC_QUEUES_S *queues, int64_t deadlineMs) {
    for (;;) {
        int id = msgget(MSG_KEY_ACK, 0);
        if (id >= 0) {
            StoreId(&queues->ackQueueId, id);
            return 0;
        }
        if (errno != ENOENT) return -1;
        if (NowMs() >= deadlineMs) {
            errno = ECONNREFUSED;
            return -1;
        }
        usleep(kReplyPollUs);
    }
}

// Takes the format lock, waiting for the caller's turn until the deadline.
// Returns the descriptor that holds it (closing it releases the lock), or
// -1: ENOLCK when the lock file cannot be used, EBUSY when another request
// still held it at the deadline.
int TakeFormatTurn(int64_t deadlineMs) {
    int fd = MSG_OpenRuntimeLock(MSG_FORMAT_LOCK_NAME);
    if (fd < 0) return -1;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        int error = errno == EWOULDBLOCK ? EBUSY : errno == EINTR ? 0 : ENOLCK;
        if (error == ENOLCK || (error == EBUSY && NowMs() >= deadlineMs)) {
            close(fd);
            errno = error;
            return -1;
        }
        usleep(kReplyPollUs);
    }
}

// One request and its reply, while the caller holds the format lock.
int RequestFormat(VGC_QUEUES_S *queues, const char *device, int64_t deadlineMs, MSG_DATA_S *answer) {
    if (LoadId(&queues->ackQueueId) < 0 && AwaitReplyQueue(queues, deadlineMs) != 0) return -1;
    if (DiscardReplies(queues) != 0) return -1;
    if (SendCommand(queues, MSG_CMD_FORMAT, device) != 0) return -1;
    return WaitFormatReply(queues, deadlineMs, answer);
}

}  // namespace

extern "C" int VGC_Open(VGC_QUEUES_S *queues) {
    if (queues == nullptr) {
        errno = EINVAL;
        return -1;
    }
    queues->cmdQueueId = -1;
    queues->ackQueueId = -1;
    int32_t cmd = OpenQueue(MSG_KEY_CMD);
    if (cmd < 0) return -1;
    if (!VigildServes(cmd)) {
        // EACCES stays EACCES: the caller may not use the queue at all.
        if (errno != EACCES) errno = ECONNREFUSED;
        return -1;
    }
    // Heartbeats and reboots need no reply queue; a format waits for it.
    queues->cmdQueueId = cmd;
    queues->ackQueueId = msgget(MSG_KEY_ACK, 0);
    return 0;
}

extern "C" int VGC_Heartbeat(VGC_QUEUES_S *queues) {
    return SendCommand(queues, MSG_CMD_KEEPLIVE, nullptr);
}

extern "C" int VGC_Reboot(VGC_QUEUES_S *queues) { return SendCommand(queues, MSG_CMD_REBOOT, nullptr); }

extern "C" int VGC_Format(VGC_QUEUES_S *queues, const char *device, uint32_t timeoutMs, char *reply) {
    if (queues == nullptr || device == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (std::strlen(device) > VGC_DEVICE_MAX_LEN) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int64_t deadlineMs = NowMs() + timeoutMs;
    // Replies carry no request number: requests from all processes and
    // threads take turns, each holding the lock from its request to its
    // reply, so that no caller takes another's answer.
    int lockFd = TakeFormatTurn(deadlineMs);
    if (lockFd < 0) return -1;
    MSG_DATA_S answer;
    int result = RequestFormat(queues, device, deadlineMs, &answer);
    int error = errno;
    close(lockFd);
    errno = error;
    if (result != 0) return -1;
    // data holds a NUL within its 32 bytes in every reply vigild sends;
    // one that does not is cut rather than read past.
    answer.data[MSG_DATA_LEN - 1] = '\0';
    if (reply != nullptr) std::memcpy(reply, answer.data, MSG_DATA_LEN);
    return std::strcmp(answer.data, "ok") == 0 ? VGC_REPLY_OK : VGC_REPLY_FAIL;
}
