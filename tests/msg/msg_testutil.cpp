// SPDX-License-Identifier: MIT
#include "msg_testutil.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstring>

namespace msgtest {

namespace {
// Matches the kernel message layout: a long type followed by the text.
constexpr size_t kMaxRawText = 256;
struct RawMessage {
    long mtype;
    char mtext[kMaxRawText];
};
}  // namespace

bool SendRaw(int queueId, long type, const std::string &text) {
    RawMessage msg = {};
    msg.mtype = type;
    // The text must be at most kMaxRawText bytes. Only text.size() bytes are sent, so the message
    // length equals the string length.
    std::memcpy(msg.mtext, text.data(), text.size());
    return msgsnd(queueId, &msg, text.size(), IPC_NOWAIT) == 0;
}

bool ReceiveRaw(int queueId, long *type, std::string *text) {
    RawMessage msg = {};
    // Type 0 takes the first message of any type. With IPC_NOWAIT, an empty queue fails at once.
    // Without MSG_NOERROR, a text longer than 256 bytes fails rather than being cut.
    ssize_t n = msgrcv(queueId, &msg, kMaxRawText, 0, IPC_NOWAIT);
    if (n < 0) return false;
    *type = msg.mtype;
    text->assign(msg.mtext, static_cast<size_t>(n));
    return true;
}

void RemoveQueue(int key) {
    // Flags 0 only open an existing queue. A negative id means there is nothing to remove.
    int id = msgget(key, 0);
    if (id >= 0) msgctl(id, IPC_RMID, nullptr);
}

}  // namespace msgtest
