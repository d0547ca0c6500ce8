// SPDX-License-Identifier: MIT
// The two System V message queues of the command channel; the record's
// bytes on them are wire.cpp's.
#include <errno.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "msg_internal.h"
#include "rundir.h"
#include "vigil/log.h"
#include "wire.h"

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

// A reply waits this long for room on a full reply queue, then is dropped:
// an application that never reads its replies must not stop the receiver.
constexpr int kReplyAttempts = 50;
constexpr useconds_t kReplyRetryUs = 100000;  // 50 x 100 ms: 5 s

// Set from a queue's loss until a call on it works again, so that the loss
// is logged once, not at the poll rate, even when a reopened queue keeps
// failing. DataDeal_T only.
bool g_cmdQueueLost = false;
bool g_ackQueueLost = false;

// Set by CheckProcess_T when the reply queue has gone; DataDeal_T makes it
// again at its next poll (MSG_TakeReplyQueueNews), so that the poll itself
// needs no extra system call and only one thread ever touches the id.
std::atomic<bool> g_ackQueueMissing{false};

// vigild's own message on the command queue, taken back by its type at
// once: it makes vigild the queue's last receiver, which is how a client
// tells a running vigild from a queue nobody serves. The receiver drops
// any message of another type than the record's.
constexpr long kClaimType = 0x7669;
static_assert(kClaimType != MSG_HEAD_MAGIC, "the claim is no record");

// Messages a queue made afresh takes over from the one it replaces; a
// queue of the default size holds at most 409 records.
constexpr int kMovedMax = 512;
// A squatter may make the key's queue again as soon as it is removed.
constexpr int kRemakeAttempts = 3;
bool &LostFlag(int32_t key) { return key == MSG_KEY_CMD ? g_cmdQueueLost : g_ackQueueLost; }

// A queue removed by someone (ipcrm, IPC_RMID): EIDRM for a call that was
// on it at the time, EINVAL for its id afterwards.
bool IsQueueGone(int err) { return err == EIDRM || err == EINVAL; }

bool IsForeignUser(uid_t uid) { return uid != 0 && uid != geteuid(); }

// A new queue is the queue group's when the build names one.
void GiveToQueueGroup(int32_t id) {
    gid_t gid;
    struct msqid_ds info;
    if (!MSG_QueueGroup(&gid) || msgctl(id, IPC_STAT, &info) != 0) return;
    info.msg_perm.gid = gid;
    info.msg_perm.mode = kQueueCreateMode;
    msgctl(id, IPC_SET, &info);
}

// A queue of vigild's own making under key, or -1 (errno EEXIST when
// another process made one first).
int32_t CreateOwn(int32_t key) {
    int32_t id = msgget(key, IPC_CREAT | IPC_EXCL | kQueueCreateMode);
    if (id >= 0) GiveToQueueGroup(id);
    return id;
}

// msgget without logging: the existing queue, or a new one.
int32_t OpenOrCreate(int32_t key, bool *created) {
    *created = false;
    int32_t id = msgget(key, 0);
    if (id < 0) {
        // A queue the application created meanwhile is opened.
        id = CreateOwn(key);
        if (id < 0 && errno == EEXIST) return msgget(key, 0);
        *created = true;
    }
    return id;
}

// Who may have made a queue that vigild uses as it is: root, vigild's own
// user and the queue group. The kernel grants a queue's creator the
// owner's rights for ever (it may set itself owner again after any
// take-over), so a queue anyone else made is never used.
bool IsTrustedCreator(uid_t cuid) { return cuid == geteuid() || MSG_TrustedUser(cuid); }

struct MovedMessage {
    WireMessage msg;
    ssize_t len;
};

// Takes every waiting message off a queue about to be removed, each cut to
// a record's text as the receiver would; returns how many.
int TakeAll(int32_t id, MovedMessage *moved) {
    int n = 0;
    while (n < kMovedMax) {
        ssize_t len = WIRE_ReceiveMessage(id, &moved[n].msg, MSG_TEXT_SIZE, 0);
        if (len < 0) break;
        moved[n++].len = len;
    }
    return n;
}

// Replaces a queue someone else made with one of vigild's own under the
// same key: limits and owner are then vigild's, and the creator keeps no
// right to it. The messages waiting in it are moved over in order.
int32_t Remake(int32_t key, int32_t id, uid_t cuid) {
    MovedMessage moved[kMovedMax];
    int count = TakeAll(id, moved);
    int32_t fresh = -1;
    for (int attempt = 0; attempt < kRemakeAttempts && fresh < 0; ++attempt) {
        // Not allowed to remove it (vigild without root): it is used as it
        // is, with its messages back in order, as before.
        if (msgctl(id, IPC_RMID, nullptr) != 0) {
            fresh = id;
            break;
        }
        fresh = CreateOwn(key);
        if (fresh >= 0 || errno != EEXIST) break;
        // Made again by someone in between: judge that one in turn.
        id = msgget(key, 0);
        struct msqid_ds info;
        if (id >= 0 && msgctl(id, IPC_STAT, &info) == 0 && IsTrustedCreator(info.msg_perm.cuid)) fresh = id;
    }
    int kept = 0;
    for (int i = 0; fresh >= 0 && i < count; ++i) {
        if (WIRE_SendMessage(fresh, &moved[i].msg, static_cast<size_t>(moved[i].len)) == 0) ++kept;
    }
    LOG_Write(kLevelRunLog, "[%s, %d] queue :%d made by uid %d, made afresh :%d, %d of %d messages moved\n",
              MSG_LOG_SRC, __LINE__, id, static_cast<int>(cuid), fresh, kept, count);
    return fresh;
}

// A queue that root or vigild's user made but whose owner or bits were
// changed since (root may give it away): it is given back to vigild with
// the build's bits. IPC_SET keeps the waiting messages.
void TakeBack(int32_t id, const struct msqid_ds &seen) {
    struct msqid_ds info = seen;
    const uid_t formerUid = info.msg_perm.uid;
    const mode_t mode = info.msg_perm.mode & 0777;
    if (!IsForeignUser(formerUid) && (mode & ~kQueueCreateMode) == 0) return;
    info.msg_perm.uid = geteuid();
    info.msg_perm.gid = getegid();
    info.msg_perm.mode = kQueueCreateMode;
    if (msgctl(id, IPC_SET, &info) != 0) return;
    LOG_Write(kLevelRunLog, "[%s, %d] queue :%d taken over from uid %d mode %o\n", MSG_LOG_SRC,
              __LINE__, id, static_cast<int>(formerUid), static_cast<unsigned>(mode));
}

// A queue that existed before vigild may have been made by anyone. One
// made by a user outside root, vigild's user and the queue group is
// replaced; one made by a member of the group is used untouched (the
// application may make its queues itself); one of root's that was given
// away or opened wider is taken back. Returns the id to use.
int32_t Secure(int32_t key, int32_t id) {
    struct msqid_ds info;
    if (msgctl(id, IPC_STAT, &info) != 0) return id;
    const uid_t cuid = info.msg_perm.cuid;
    if (!IsTrustedCreator(cuid)) return Remake(key, id, cuid);
    if (cuid == 0 || cuid == geteuid()) TakeBack(id, info);
    return id;
}

// Makes vigild the command queue's last receiver (see kClaimType). A full
// queue takes no claim; vigild becomes its last receiver with the first
// command it takes.
void Claim(int32_t key, int32_t id) {
    if (key != MSG_KEY_CMD || id < 0) return;
    WireMessage claim = {};
    claim.mtype = kClaimType;
    if (WIRE_SendMessage(id, &claim, 0) != 0) return;
    (void)WIRE_ReceiveMessage(id, &claim, 0, kClaimType);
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
    if (id >= 0 && !created) id = Secure(key, id);
    Claim(key, id);
    return id;
}

void MSG_RecoverQueue(int32_t key, int32_t *queueId, int err) {
    bool &lost = LostFlag(key);
    if (!IsQueueGone(err)) {
        lost = false;
        return;
    }
    if (!lost) {
        LOG_Write(kLevelRunLog, "[%s, %d] queue :%d lost, errno %d, open again\n", MSG_LOG_SRC,
                  __LINE__, *queueId, err);
    }
    bool created = false;
    int32_t id = OpenOrCreate(key, &created);
    // Only the first attempt after a loss is logged; later ones, failed or
    // not, stay quiet until the queue has worked again.
    if (!lost) LogOpened(id, created);
    if (id >= 0 && !created) id = Secure(key, id);
    Claim(key, id);
    lost = true;
    *queueId = id;
}

void MSG_WatchReplyQueue() {
    if (msgget(MSG_KEY_ACK, 0) < 0 && errno == ENOENT) g_ackQueueMissing.store(true);
}

void MSG_TakeReplyQueueNews() {
    if (!g_ackQueueMissing.load(std::memory_order_relaxed) || !g_ackQueueMissing.exchange(false)) return;
    MSG_RecoverQueue(MSG_KEY_ACK, &g_ackQueueId, EIDRM);
}

int32_t MSG_Recv(int32_t queueId, MSG_DATA_S *record, int32_t size) {
    return static_cast<int32_t>(WIRE_Receive(queueId, record, WIRE_TextSize(size)));
}

int32_t MSG_Send(int32_t queueId, const MSG_DATA_S *record, int32_t size) {
    return WIRE_Send(queueId, record, WIRE_TextSize(size));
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
        if (MSG_Send(g_ackQueueId, &reply, MSG_DATA_SIZE) == 0) {
            MSG_RecoverQueue(MSG_KEY_ACK, &g_ackQueueId, 0);
            return 0;
        }
        err = errno;
        MSG_RecoverQueue(MSG_KEY_ACK, &g_ackQueueId, err);
        if (attempt < kReplyAttempts) usleep(kReplyRetryUs);
    }
    LOG_Write(kLevelRunLog, "[%s, %d] reply dropped, errno %d\n", MSG_LOG_SRC, __LINE__, err);
    return 0;
}
