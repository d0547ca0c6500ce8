// SPDX-License-Identifier: MIT
// Fuzz target: one message of any type and any text length through the
// real receiver (DataDeal_T) and dispatcher, on the layout of the build: in
// the 32-bit build the record itself is the message buffer, in the 64-bit
// build each receive converts field by field. Reboot and format reach only
// recorders. One message leads to at most one command and at most one
// reply, and exactly the ones its bytes ask for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "channel_fakes.h"
#include "channel_input.h"
#include "format_oracle.h"
#include "fuzz_check.h"
#include "msg_internal.h"

namespace {

// The type word as the application's 64-bit build may send it; a 32-bit
// kernel keeps only the low 32 bits.
constexpr size_t kTypeBytes = 8;
constexpr size_t kTailAt = 4 + MSG_DATA_LEN;

int32_t GetInt32(const uint8_t *at) {
    int32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// The record the receiver sees: zeroed, then as much of the text as the
// message holds (MSG_NOERROR cuts it at 40 bytes). A text of 38 or 39
// bytes can still end in a valid tail, its missing high bytes being zero.
std::string TextAsReceived(const std::string &text) {
    std::string seen(MSG_TEXT_SIZE, '\0');
    seen.replace(0, text.size() < MSG_TEXT_SIZE ? text.size() : MSG_TEXT_SIZE, text, 0, MSG_TEXT_SIZE);
    return seen;
}

bool IsWellFormed(long type, const std::string &text) {
    if (type != MSG_HEAD_MAGIC || text.empty()) return false;
    return GetInt32(reinterpret_cast<const uint8_t *>(TextAsReceived(text).data()) + kTailAt) == MSG_TAIL_MAGIC;
}

void CheckOutcome(long type, const std::string &text) {
    using fuzzfake::g_channel;
    FUZZ_REQUIRE(g_channel.receives == 2, "one message is taken per pass");
    if (!IsWellFormed(type, text)) {
        fuzzfake::CheckNoCommandNoReply();
        FUZZ_REQUIRE(g_keepLive.load() == -1, "a dropped message is no heartbeat");
        return;
    }
    const std::string seen = TextAsReceived(text);
    const int32_t cmd = GetInt32(reinterpret_cast<const uint8_t *>(seen.data()));
    if (cmd == MSG_CMD_FORMAT) {
        char data[MSG_DATA_LEN];
        std::memcpy(data, seen.data() + 4, MSG_DATA_LEN);
        fuzzfake::CheckFormatOutcome(data);
    } else if (cmd == MSG_CMD_REBOOT) {
        FUZZ_REQUIRE(g_channel.commands.size() == 1 && g_channel.commands[0] == "reboot",
                     "a reboot record runs reboot once");
        FUZZ_REQUIRE(g_channel.sent.empty(), "a reboot is not answered");
    } else {
        fuzzfake::CheckNoCommandNoReply();
    }
    FUZZ_REQUIRE(g_keepLive.load() == (cmd == MSG_CMD_KEEPLIVE ? 1 : -1), "only a heartbeat sets the flag");
}

}  // namespace

// Input: one scene byte, the message type (8 bytes, host order), the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size) {
    if (size < 1 + kTypeBytes) return 0;
    int64_t type64;
    std::memcpy(&type64, in + 1, sizeof type64);
    const long type = static_cast<long>(type64);
    // The kernel refuses to queue a message of type 0 or less.
    if (type < 1) return 0;
    fuzzfake::Reset();
    fuzzfake::SetScene(in[0]);
    g_cmdQueueId = fuzzfake::kCmdQueueId;
    g_ackQueueId = fuzzfake::kAckQueueId;
    g_keepLive.store(-1);
    fuzzfake::g_channel.hasIncoming = true;
    fuzzfake::g_channel.incomingType = type;
    fuzzfake::g_channel.incomingText.assign(reinterpret_cast<const char *>(in + 1 + kTypeBytes),
                                            size - 1 - kTypeBytes);

    fuzzfake::RunReceiverOnePass();
    CheckOutcome(type, fuzzfake::g_channel.incomingText);
    return 0;
}
