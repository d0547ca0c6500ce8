// SPDX-License-Identifier: MIT
// The record on a message queue (wire.h), linked into vigild and into the
// client library alike, so that both ends keep one rule for every byte.
#include "wire.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstring>

#include "sys_call.h"

namespace {

constexpr size_t kTypeSize = sizeof(int32_t);  // head, the message type
constexpr size_t kTextSize = MSG_TEXT_SIZE;    // cmd + data + tail
constexpr size_t kCmdAt = 0;                   // offsets inside the text
constexpr size_t kDataAt = kCmdAt + sizeof(int32_t);
constexpr size_t kTailAt = kDataAt + MSG_DATA_LEN;
static_assert(kTailAt + sizeof(int32_t) == kTextSize, "text is cmd, data, tail");
static_assert(offsetof(MSG_DATA_S, cmd) == kTypeSize + kCmdAt, "cmd follows head");
static_assert(offsetof(MSG_DATA_S, data) == kTypeSize + kDataAt, "data follows cmd");
static_assert(offsetof(MSG_DATA_S, tail) == kTypeSize + kTailAt, "tail follows data");

constexpr bool kRecordIsMessage = sizeof(long) == kTypeSize;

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

}  // namespace

size_t WIRE_TextSize(int32_t size) {
    if (size <= static_cast<int32_t>(kTypeSize)) return 0;
    size_t n = static_cast<size_t>(size) - kTypeSize;
    return n < kTextSize ? n : kTextSize;
}

int WIRE_SendMessage(int32_t queueId, const void *message, size_t textSize) {
    return SYS_Retry([&] { return msgsnd(queueId, message, textSize, IPC_NOWAIT); });
}

ssize_t WIRE_ReceiveMessage(int32_t queueId, void *message, size_t textSize, long type) {
    return SYS_Retry([&] { return msgrcv(queueId, message, textSize, type, IPC_NOWAIT | MSG_NOERROR); });
}

int WIRE_Send(int32_t queueId, const MSG_DATA_S *record, size_t textSize) {
    if constexpr (kRecordIsMessage) {
        return WIRE_SendMessage(queueId, record, textSize) < 0 ? -1 : 0;
    } else {
        WireMessage msg = {};
        msg.mtype = record->head;
        EncodeText(*record, msg.mtext);
        return WIRE_SendMessage(queueId, &msg, textSize) < 0 ? -1 : 0;
    }
}

ssize_t WIRE_Receive(int32_t queueId, MSG_DATA_S *record, size_t textSize) {
    if constexpr (kRecordIsMessage) {
        return WIRE_ReceiveMessage(queueId, record, textSize, 0);
    } else {
        WireMessage msg;
        ssize_t n = WIRE_ReceiveMessage(queueId, &msg, textSize, 0);
        if (n < 0) return -1;
        if (msg.mtype != static_cast<int32_t>(msg.mtype)) {
            errno = EBADMSG;
            return -1;
        }
        record->head = static_cast<int32_t>(msg.mtype);
        DecodeText(msg.mtext, static_cast<size_t>(n), record);
        return n;
    }
}
