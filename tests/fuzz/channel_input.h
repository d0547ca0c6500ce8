// SPDX-License-Identifier: MIT
// The first byte of a channel fuzz input sets the scene: what the command
// runner returns, what is mounted at /sd and whether the forced unmount
// fails. The rest is the record or message under test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel_fakes.h"

namespace fuzzfake {

inline void SetScene(uint8_t scene) {
    // Wait statuses: clean exit, exit 1, shell not started (127), killed by
    // signal 9, no process at all (-1), and a status with only high bits.
    static const int32_t kStatuses[] = {0, 1 << 8, 127 << 8, 9, -1, 0x10000, 0x80, 0};
    static const Card kCards[] = {Card::kStatfsFails, Card::kFat, Card::kExfat, Card::kOther};
    g_channel.commandStatus = kStatuses[scene & 7];
    g_channel.card = kCards[(scene >> 3) & 3];
    g_channel.umountFails = (scene >> 5) & 1;
}

}  // namespace fuzzfake
