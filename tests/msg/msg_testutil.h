// SPDX-License-Identifier: MIT
// Helpers shared by the command channel's tests.
#pragma once

#include <cstdint>
#include <regex>
#include <string>

#include "vigil/msg.h"

namespace msgtest {

// The channel's log lines carry the source line of the call; tests compare
// the texts with that number replaced by "L".
inline std::string WithoutLineNumbers(const std::string &text) {
    static const std::regex kLine(R"(\[msg, ?[0-9]+\])");
    return std::regex_replace(text, kLine, "[msg, L]");
}

// The 40-byte message text of a record: cmd, data, tail in host order.
inline std::string MessageText(int32_t cmd, const std::string &data, int32_t tail) {
    std::string text(MSG_TEXT_SIZE, '\0');
    text.replace(0, 4, reinterpret_cast<const char *>(&cmd), 4);
    text.replace(4, data.size() < MSG_DATA_LEN ? data.size() : MSG_DATA_LEN, data.substr(0, MSG_DATA_LEN));
    text.replace(36, 4, reinterpret_cast<const char *>(&tail), 4);
    return text;
}

// Sends one raw message (type and text as given) without waiting.
bool SendRaw(int queueId, long type, const std::string &text);
// Takes one raw message without waiting; false when none is there.
bool ReceiveRaw(int queueId, long *type, std::string *text);
// Removes the queue of key, if there is one.
void RemoveQueue(int key);

}  // namespace msgtest
