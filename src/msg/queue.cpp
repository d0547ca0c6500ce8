// SPDX-License-Identifier: MIT
// The two System V message queues and the 44-byte command record.
//
// On the queue a record is one message: type = head, text = the 40 bytes
// from cmd to tail. Where `long` is 32 bits (the device) that is exactly
// the record's layout, and the record is handed to the kernel as it is.
// Where `long` is 64 bits the type word is 8 bytes wide, so each send and
// receive converts through a buffer of its own; the bytes on the queue are
// the same either way.
#include <errno.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "msg_internal.h"
#include "vigil/log.h"

#ifndef VIGIL_QUEUE_MODE
#define VIGIL_QUEUE_MODE 0660
#endif

int32_t g_cmdQueueId = -1;
int32_t g_ackQueueId = -1;

namespace {

// Owner and group only: whoever may write the command queue may reboot the
// device and format its card. Chosen at build time (VIGIL_QUEUE_MODE).
constexpr int kQueueCreateMode = VIGIL_QUEUE_MODE;
static_assert((kQueueCreateMode & ~0777) == 0, "VIGIL_QUEUE_MODE holds permission bits only");

constexpr size_t kTypeSize = sizeof(int32_t);  // head, the message type
constexpr size_t kTextSize = MSG_TEXT_SIZE;    // cmd + data + tail
constexpr size_t kCmdAt = 0;                   // offsets inside the text
constexpr size_t kDataAt = kCmdAt + sizeof(int32_t);
constexpr size_t kTailAt = kDataAt + MSG_DATA_LEN;
static_assert(kTailAt + sizeof(int32_t) == kTextSize, "text is cmd, data, tail");
static_assert(offsetof(MSG_DATA_S, cmd) == kTypeSize + kCmdAt, "cmd follows head");
static_assert(offsetof(MSG_DATA_S, data) == kTypeSize + kDataAt, "data follows cmd");
static_assert(offsetof(MSG_DATA_S, tail) == kTypeSize + kTailAt, "tail follows data");

// The kernel's message buffer: a long type word, then the text.
struct QueueMessage {
    long mtype;
    unsigned char mtext[kTextSize];
};

constexpr bool kRecordIsMessage = sizeof(long) == kTypeSize;

// A reply waits this long for room on a full reply queue, then is dropped:
// an application that never reads its replies must not stop the receiver.
constexpr int kReplyAttempts = 50;
constexpr useconds_t kReplyRetryUs = 100000;  // 50 x 100 ms: 5 s

// Set while a queue is known to be gone and not yet open again, so that the
// loss is logged once, not at the poll rate. DataDeal_T only.
bool g_cmdQueueLost = false;
bool g_ackQueueLost = false;

bool &LostFlag(int32_t key) { return key == MSG_KEY_CMD ? g_cmdQueueLost : g_ackQueueLost; }

// A queue removed by someone (ipcrm, IPC_RMID): EIDRM for a call that was
// on it at the time, EINVAL for its id afterwards.
bool IsQueueGone(int err) { return err == EIDRM || err == EINVAL; }

// Copies the part of one record field that lies within the first textLen
// bytes of the text; the rest of the field keeps what it held.
void TakeField(void *field, size_t fieldSize, const unsigned char *text, size_t textLen, size_t at) {
    if (textLen <= at) return;
    size_t n = textLen - at < fieldSize ? textLen - at : fieldSize;
    std::memcpy(field, text + at, n);
}

void EncodeText(const MSG_DATA_S &record, unsigned char *text) {
    std::memcpy(text + kCmdAt, &record.cmd, sizeof record.cmd);
    std::memcpy(text + kDataAt, record.data, sizeof record.data);
    std::memcpy(text + kTailAt, &record.tail, sizeof record.tail);
}

void DecodeText(const unsigned char *text, size_t textLen, MSG_DATA_S *record) {
    TakeField(&record->cmd, sizeof record->cmd, text, textLen, kCmdAt);
    TakeField(record->data, sizeof record->data, text, textLen, kDataAt);
    TakeField(&record->tail, sizeof record->tail, text, textLen, kTailAt);
}

size_t TextSizeOf(int32_t size) {
    if (size <= static_cast<int32_t>(kTypeSize)) return 0;
    size_t n = static_cast<size_t>(size) - kTypeSize;
    return n < kTextSize ? n : kTextSize;
}

// MSG_NOERROR: a message longer than the record is cut to its first
// textSize bytes instead of failing with E2BIG and staying at the head of
// the queue, where it would hold back every later command.
ssize_t ReceiveNoWait(int32_t queueId, void *buffer, size_t textSize) {
    return msgrcv(queueId, buffer, textSize, 0, IPC_NOWAIT | MSG_NOERROR);
}

// Fails with EAGAIN while the queue is full; the caller decides how long
// to try again.
int SendNoWait(int32_t queueId, const void *buffer, size_t textSize) {
    int rc;
    do {
        rc = msgsnd(queueId, buffer, textSize, IPC_NOWAIT);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// msgget without logging: the existing queue, or a new one.
int32_t OpenOrCreate(int32_t key, bool *created) {
    *created = false;
    int32_t id = msgget(key, 0);
    if (id < 0) {
        // No IPC_EXCL: a queue the application created meanwhile is opened.
        id = msgget(key, IPC_CREAT | kQueueCreateMode);
        *created = true;
    }
    return id;
}

bool IsForeignUser(uid_t uid) { return uid != 0 && uid != geteuid(); }

// A queue that existed before vigild may have been made by anyone: one
// owned by another unprivileged user, or open wider than this build's
// bits, would let that user reboot the device and have the card formatted.
// It is given to vigild with the build's bits (IPC_SET keeps the waiting
// messages). The kernel grants a queue's creator the owner's bits whatever
// the owner is now, and the creator cannot be changed: a queue made by
// another user therefore keeps no owner bits when vigild runs as root,
// which needs none.
void TakeOverForeignQueue(int32_t id) {
    struct msqid_ds info;
    if (msgctl(id, IPC_STAT, &info) != 0) return;
    const uid_t formerUid = info.msg_perm.uid;
    const mode_t mode = info.msg_perm.mode & 0777;
    mode_t wanted = kQueueCreateMode;
    if (IsForeignUser(info.msg_perm.cuid) && geteuid() == 0) wanted &= ~0700;
    if (!IsForeignUser(formerUid) && (mode & ~wanted) == 0) return;
    info.msg_perm.uid = geteuid();
    info.msg_perm.gid = getegid();
    info.msg_perm.mode = wanted;
    if (msgctl(id, IPC_SET, &info) != 0) return;
    LOG_Write(kLevelRunLog, "[%s, %d] queue :%d taken over from uid %d mode %o\n", MSG_LOG_SRC,
              __LINE__, id, static_cast<int>(formerUid), static_cast<unsigned>(mode));
}

void LogOpened(int32_t id, bool created) {
    if (created) LOG_Write(kLevelRunLog, "[%s, %d] Creat queue id:%d\n", MSG_LOG_SRC, __LINE__, id);
    LOG_Write(kLevelRunLog, "[%s, %d] queue :%d \n", MSG_LOG_SRC, __LINE__, id);
}

}  // namespace

int32_t MSG_OpenQueue(int32_t key) {
    bool created = false;
    int32_t id = OpenOrCreate(key, &created);
    LogOpened(id, created);
    if (id >= 0) TakeOverForeignQueue(id);
    return id;
}

void MSG_RecoverQueue(int32_t key, int32_t *queueId, int err) {
    if (!IsQueueGone(err)) return;
    bool &lost = LostFlag(key);
    if (!lost) {
        LOG_Write(kLevelRunLog, "[%s, %d] queue :%d lost, errno %d, open again\n", MSG_LOG_SRC,
                  __LINE__, *queueId, err);
    }
    bool created = false;
    int32_t id = OpenOrCreate(key, &created);
    // A failed attempt is logged with the loss only; the next failure on
    // the queue tries again, quietly, until one succeeds.
    if (!lost || id >= 0) LogOpened(id, created);
    if (id >= 0) TakeOverForeignQueue(id);
    lost = id < 0;
    *queueId = id;
}

int32_t MSG_Recv(int32_t queueId, MSG_DATA_S *record, int32_t size) {
    size_t textSize = TextSizeOf(size);
    if constexpr (kRecordIsMessage) {
        return static_cast<int32_t>(ReceiveNoWait(queueId, record, textSize));
    } else {
        QueueMessage msg;
        ssize_t n = ReceiveNoWait(queueId, &msg, textSize);
        if (n < 0) return -1;
        // A type beyond 32 bits cannot be sent from the device; cut to
        // head it could turn into 0x1122 (0x100001122 does), so the message
        // is dropped here instead, as no message.
        if (msg.mtype != static_cast<int32_t>(msg.mtype)) {
            errno = ENOMSG;
            return -1;
        }
        record->head = static_cast<int32_t>(msg.mtype);
        DecodeText(msg.mtext, static_cast<size_t>(n), record);
        return static_cast<int32_t>(n);
    }
}

int32_t MSG_Send(int32_t queueId, const MSG_DATA_S *record, int32_t size) {
    size_t textSize = TextSizeOf(size);
    if constexpr (kRecordIsMessage) {
        return SendNoWait(queueId, record, textSize) < 0 ? -1 : 0;
    } else {
        QueueMessage msg = {};
        msg.mtype = record->head;
        EncodeText(*record, msg.mtext);
        return SendNoWait(queueId, &msg, textSize) < 0 ? -1 : 0;
    }
}

int32_t MSG_SendReply(int32_t cmd, const char *text) {
    MSG_DATA_S reply;
    std::memset(&reply, 0, sizeof reply);
    reply.head = MSG_HEAD_MAGIC;
    reply.tail = MSG_TAIL_MAGIC;
    reply.cmd = cmd;
    // At most 31 characters and the NUL; the bytes behind stay zero.
    std::strncpy(reply.data, text, sizeof reply.data - 1);
    int err = 0;
    for (int attempt = 1; attempt <= kReplyAttempts; ++attempt) {
        if (MSG_Send(g_ackQueueId, &reply, MSG_DATA_SIZE) == 0) return 0;
        err = errno;
        MSG_RecoverQueue(MSG_KEY_ACK, &g_ackQueueId, err);
        if (attempt < kReplyAttempts) usleep(kReplyRetryUs);
    }
    LOG_Write(kLevelRunLog, "[%s, %d] reply dropped, errno %d\n", MSG_LOG_SRC, __LINE__, err);
    return 0;
}
