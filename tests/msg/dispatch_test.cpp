// SPDX-License-Identifier: MIT
// MSG_DataParse: what each record logs and does. Runs in the device
// sandbox, where "reboot" is a recorder.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "device.h"
#include "msg_internal.h"
#include "msg_testutil.h"

namespace {

using msgtest::WithoutLineNumbers;

// The sandbox's reboot recorder appends a line containing "reboot" for each reboot. Each row
// counts these lines before and after its parse, so lines left by earlier runs or rows do not
// matter.
constexpr const char *kRebootLog = "/sim/reboot.log";

// One case. When present is false, MSG_DataParse gets a null pointer. Otherwise head, cmd and tail
// fill a zeroed record. The output is compared after line numbers are replaced, and reboots is the
// number of recorder lines that row must add.
struct Row {
    const char *name;
    bool present;
    int32_t head;
    int32_t cmd;
    int32_t tail;
    std::string output;  // log lines (all levels: LOG_Init is not called), then the outcome
    int reboots;
};

// Runs inside CaptureStdout. It prints the return code and the keep-live state after the parse, so
// each expected text checks the logs and both results.
void ParseRow(void *arg) {
    const Row &row = *static_cast<const Row *>(arg);
    MSG_DATA_S record = {};
    record.head = row.head;
    record.cmd = row.cmd;
    record.tail = row.tail;
    int32_t rc = MSG_DataParse(row.present ? &record : nullptr);
    std::printf("rc=%d keepLive=%d\n", rc, MSG_GetKeepLive());
}

TEST(MsgDispatch, EachRecordIsLoggedAndExecuted) {
    const std::string parsed = "[msg, L] MSG_DataParse!\n";
    const std::string unknown = "[msg, L] can not find cmd \nrc=0 keepLive=-1\n";
    // Unknown commands (0, 4, -1) return 0 and leave keepLive at -1. Only the heartbeat row sets
    // it to 1, and only the reboot row records a reboot.
    const Row rows[] = {
        {"no record", false, 0, 0, 0, parsed + "[msg, L] MSG_DataParse error!\nrc=-1 keepLive=-1\n", 0},
        {"tail 0", true, MSG_HEAD_MAGIC, MSG_CMD_REBOOT, 0, parsed + "[msg, L] get msg error error!\nrc=-1 keepLive=-1\n", 0},
        {"head 1", true, 1, MSG_CMD_REBOOT, MSG_TAIL_MAGIC, parsed + "[msg, L] get msg error error!\nrc=-1 keepLive=-1\n", 0},
        {"cmd 0", true, MSG_HEAD_MAGIC, 0, MSG_TAIL_MAGIC, parsed + "[msg, L] MSG_DataParse 0\n" + unknown, 0},
        {"cmd 4", true, MSG_HEAD_MAGIC, 4, MSG_TAIL_MAGIC, parsed + "[msg, L] MSG_DataParse 4\n" + unknown, 0},
        {"cmd -1", true, MSG_HEAD_MAGIC, -1, MSG_TAIL_MAGIC, parsed + "[msg, L] MSG_DataParse -1\n" + unknown, 0},
        {"heartbeat", true, MSG_HEAD_MAGIC, MSG_CMD_KEEPLIVE, MSG_TAIL_MAGIC,
         parsed + "[msg, L] MSG_DataParse 2\n[msg, L] MSG_CMD_KEEPLIVE \nrc=0 keepLive=1\n", 0},
        {"reboot", true, MSG_HEAD_MAGIC, MSG_CMD_REBOOT, MSG_TAIL_MAGIC,
         parsed + "[msg, L] MSG_DataParse 1\n[msg, L] REBOOT \nrc=0 keepLive=-1\n", 1},
    };
    for (const Row &row : rows) {
        int rebootsBefore = vigiltest::CountLines(kRebootLog, "reboot");
        // CaptureStdout takes a void pointer, so the const is cast away. ParseRow only reads
        // through it.
        std::string out = vigiltest::CaptureStdout(ParseRow, const_cast<Row *>(&row));
        EXPECT_EQ(WithoutLineNumbers(out), row.output) << row.name;
        EXPECT_EQ(vigiltest::CountLines(kRebootLog, "reboot") - rebootsBefore, row.reboots) << row.name;
    }
}

}  // namespace
