// SPDX-License-Identifier: MIT
// The application's side of the command channel (vigil/client.h).
// Depends on nothing of the daemon: only the record and its constants.
#include "vigil/client.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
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
// Any user of the client may need the format lock.
constexpr mode_t kFormatLockMode = 0644;
// Three of vigild's 100 ms command polls.
constexpr useconds_t kReaderRecheckUs = 300000;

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

int SendCommand(const VGC_QUEUES_S *queues, int32_t cmd, const char *text) {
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
    return SendRecord(queues->cmdQueueId, record);
}

// Only vigild creates the queues: a command sent into a queue the client
// created would wait there for the next start of vigild (a reboot asked
// for today carried out at some later boot).
int32_t OpenQueue(key_t key) {
    int id = msgget(key, 0);
    if (id < 0 && errno == ENOENT) errno = ECONNREFUSED;
    return id;
}

// True when messages wait on the queue and the process that last took one
// has gone. vigild takes a waiting command within one 100 ms poll; an
// empty queue tells nothing, since a receive that finds no message leaves
// the last receiver's pid and time as they were. A pid of 0 (nothing ever
// received, or a receiver outside this pid namespace) counts as unknown.
bool LastReaderGone(int32_t queueId) {
    msqid_ds ds;
    if (msgctl(queueId, IPC_STAT, &ds) != 0 || ds.msg_qnum == 0 || ds.msg_lrpid <= 0) return false;
    return kill(ds.msg_lrpid, 0) != 0 && errno == ESRCH;
}

// A vigild started a moment ago has not polled yet and the last reader is
// still its predecessor: look again after a few of its polls.
bool NobodyReads(int32_t queueId) {
    if (!LastReaderGone(queueId)) return false;
    usleep(kReaderRecheckUs);
    return LastReaderGone(queueId);
}

// Empties the reply queue of whatever earlier requests left there.
int DiscardReplies(int32_t queueId) {
    MSG_DATA_S stale;
    while (ReceiveRecord(queueId, &stale) >= 0) {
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
int WaitFormatReply(int32_t queueId, int64_t deadlineMs, MSG_DATA_S *reply) {
    for (;;) {
        ssize_t got = ReceiveRecord(queueId, reply);
        if (got >= 0 && IsFormatReply(*reply, got)) return 0;
        if (got < 0 && errno != ENOMSG) return -1;
        if (NowMs() >= deadlineMs) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (got < 0) usleep(kReplyPollUs);
    }
}

// The format lock: a plain file that every client user can open. Opened
// read-only (a lock needs no write access, so a file another user created
// serves as well), never through a link, and without blocking, so that a
// FIFO planted at the path is refused instead of hanging the caller.
int OpenFormatLock() {
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = -1;
    // A plain open first: where protected_regular is set, O_CREAT on a file
    // that another user made in a sticky folder fails even when it exists.
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = open(VGC_FORMAT_LOCK_PATH, flags);
        if (fd >= 0 || errno != ENOENT) break;
        fd = open(VGC_FORMAT_LOCK_PATH, flags | O_CREAT | O_EXCL, kFormatLockMode);
        if (fd >= 0) {
            fchmod(fd, kFormatLockMode);  // whatever the creator's umask
        } else if (errno != EEXIST) {
            break;
        }
    }
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    if (fd >= 0) close(fd);
    errno = ENOLCK;
    return -1;
}

// Takes the format lock, waiting for the caller's turn until the deadline.
// Returns the descriptor that holds it (closing it releases the lock), or
// -1: ENOLCK when the lock file cannot be used, EBUSY when another request
// still held it at the deadline.
int TakeFormatTurn(int64_t deadlineMs) {
    int fd = OpenFormatLock();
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
int RequestFormat(const VGC_QUEUES_S *queues, const char *device, int64_t deadlineMs, MSG_DATA_S *answer) {
    if (DiscardReplies(queues->ackQueueId) != 0) return -1;
    if (SendCommand(queues, MSG_CMD_FORMAT, device) != 0) return -1;
    return WaitFormatReply(queues->ackQueueId, deadlineMs, answer);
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
    int32_t ack = OpenQueue(MSG_KEY_ACK);
    if (ack < 0) return -1;
    if (NobodyReads(cmd)) {
        errno = ECONNREFUSED;
        return -1;
    }
    queues->cmdQueueId = cmd;
    queues->ackQueueId = ack;
    return 0;
}

extern "C" int VGC_Heartbeat(const VGC_QUEUES_S *queues) {
    return SendCommand(queues, MSG_CMD_KEEPLIVE, nullptr);
}

extern "C" int VGC_Reboot(const VGC_QUEUES_S *queues) { return SendCommand(queues, MSG_CMD_REBOOT, nullptr); }

extern "C" int VGC_Format(const VGC_QUEUES_S *queues, const char *device, uint32_t timeoutMs, char *reply) {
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
