// SPDX-License-Identifier: MIT
// Fuzz target: the format service with any 32 bytes of device path, any
// card state, a path that is a block device or not, and any outcome of the
// command. The command runner is a
// recorder: a refused path must never reach it, and every request gets
// exactly one reply.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "channel_fakes.h"
#include "channel_input.h"
#include "format_oracle.h"
#include "msg_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size) {
    if (size < 1) return 0;
    fuzzfake::Reset();
    fuzzfake::SetScene(in[0]);
    g_ackQueueId = fuzzfake::kAckQueueId;

    MSG_DATA_S record;
    std::memset(&record, 0, sizeof record);
    record.head = MSG_HEAD_MAGIC;
    record.cmd = MSG_CMD_FORMAT;
    record.tail = MSG_TAIL_MAGIC;
    size_t n = size - 1 < MSG_DATA_LEN ? size - 1 : MSG_DATA_LEN;
    std::memcpy(record.data, in + 1, n);

    MSG_FormatSd(&record);
    fuzzfake::CheckFormatOutcome(record.data);
    return 0;
}
