// SPDX-License-Identifier: MIT
// Reading a reply off the reply queue, shared by the format test and
// ka-client. A reply is well-formed when its type and tail are the magics,
// its text is 40 bytes and every byte behind the text's terminator is zero.
#pragma once

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "vigil/msg.h"

namespace katest {

// The next reply as "CMD TEXT", with " (malformed)" behind a malformed
// one; empty when none is waiting.
inline std::string TakeReply(int queueId) {
    struct {
        long type;
        char text[MSG_TEXT_SIZE];
    } msg;
    std::memset(&msg, 0, sizeof msg);
    ssize_t len = msgrcv(queueId, &msg, sizeof msg.text, 0, IPC_NOWAIT | MSG_NOERROR);
    if (len < 0) return "";
    int32_t cmd, tail;
    std::memcpy(&cmd, msg.text, 4);
    std::memcpy(&tail, msg.text + 4 + MSG_DATA_LEN, 4);
    const char *data = msg.text + 4;
    size_t textLen = strnlen(data, MSG_DATA_LEN);
    bool zeroPadded = true;
    for (size_t i = textLen; i < MSG_DATA_LEN; ++i) zeroPadded = zeroPadded && data[i] == 0;
    std::string reply = std::to_string(cmd) + " " + std::string(data, textLen);
    if (len != MSG_TEXT_SIZE || msg.type != MSG_HEAD_MAGIC || tail != MSG_TAIL_MAGIC || !zeroPadded) {
        reply += " (malformed)";
    }
    return reply;
}

}  // namespace katest
