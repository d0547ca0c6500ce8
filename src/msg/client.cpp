// SPDX-License-Identifier: MIT
// The application's side of the command channel (vigil/client.h).
// Shares with the daemon only the record's constants, its wire (wire.cpp)
// and the system-call helpers, which the archive carries in itself.
#include "vigil/client.h"

#include "rundir.h"
#include "sys_call.h"
#include "wire.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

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

constexpr size_t kTextBytes = MSG_TEXT_SIZE;

// One record onto the queue, without waiting for room.
int SendRecord(int32_t queueId, const MSG_DATA_S &record) { return WIRE_Send(queueId, &record, kTextBytes); }

// Takes the first message of any type without waiting; the record's bytes
// that the message does not reach stay zero. Returns the text length, or -1
// (errno ENOMSG: the queue is empty). A message whose type does not fit
// head was taken off all the same: it counts as a message of no text, which
// is no reply, so that it is dropped like any other foreign message and
// neither ends the draining of stale replies nor passes for an answer.
ssize_t ReceiveRecord(int32_t queueId, MSG_DATA_S *record) {
    std::memset(record, 0, sizeof *record);
    ssize_t got = WIRE_Receive(queueId, record, kTextBytes);
    return got < 0 && errno == EBADMSG ? 0 : got;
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
        ssize_t n = SYS_Retry([&] { return read(fd, buf + used, size - 1 - used); });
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

// Polls the reply queue until a format reply comes or the deadline passes;
// any other message found there is dropped. The deadline is looked at
// after every message too, so a stream of foreign messages cannot hold
// the caller past it.
int WaitFormatReply(VGC_QUEUES_S *queues, int64_t deadlineMs, MSG_DATA_S *reply) {
    auto take = [&](int32_t id) { return ReceiveRecord(id, reply); };
    return SYS_PollUntil(deadlineMs, kReplyPollUs, [&] {
        ssize_t got = OnQueue(&queues->ackQueueId, MSG_KEY_ACK, take);
        if (got >= 0) return IsFormatReply(*reply, got) ? kSysPollDone : kSysPollNext;
        // No reply queue for now: vigild makes it again and answers there.
        return errno == ENOMSG || errno == ECONNREFUSED ? kSysPollWait : kSysPollFailed;
    });
}

// vigild makes a removed reply queue again within a second: a format
// request waits for it, within its own timeout, rather than fail.
int AwaitReplyQueue(VGC_QUEUES_S *queues, int64_t deadlineMs) {
    int result = SYS_PollUntil(deadlineMs, kReplyPollUs, [&] {
        int id = msgget(MSG_KEY_ACK, 0);
        if (id >= 0) StoreId(&queues->ackQueueId, id);
        return id >= 0 ? kSysPollDone : errno == ENOENT ? kSysPollWait : kSysPollFailed;
    });
    if (result != 0 && errno == ETIMEDOUT) errno = ECONNREFUSED;
    return result;
}

// Takes the format lock, waiting for the caller's turn until the deadline.
// Returns the descriptor that holds it (closing it releases the lock), or
// -1: ENOLCK when the lock file cannot be used, EBUSY when another request
// still held it at the deadline.
int TakeFormatTurn(int64_t deadlineMs) {
    int fd = MSG_OpenRuntimeLock(MSG_FORMAT_LOCK_NAME);
    if (fd < 0) return -1;
    int result = SYS_PollUntil(deadlineMs, kReplyPollUs, [fd] { return SYS_TryLock(fd); });
    if (result == 0) return fd;
    int error = errno == ETIMEDOUT ? EBUSY : ENOLCK;
    close(fd);
    errno = error;
    return -1;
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
    const int64_t deadlineMs = SYS_NowMs() + timeoutMs;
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
