// SPDX-License-Identifier: MIT
// MSG_FormatSd inside the device sandbox: what is unmounted, which command
// runs, what is printed and logged, and the one reply. Each case runs in a
// child process, so the run log is still on standard output (no LOG_Init)
// and a case's environment stays its own.
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "device.h"
#include "ka_reply.h"
#include "msg_internal.h"

namespace {

using vigiltest::ReadFile;
using vigiltest::WriteFile;

constexpr const char *kFakeBin = "/tmp/ka-bin";
// Wraps the real mkdosfs: records each call, then runs it.
constexpr const char *kMkdosfsCalls = "/tmp/mkdosfs.calls";
constexpr const char *kRecordingMkdosfs =
    "#!/bin/sh\necho \"$*\" >> /tmp/mkdosfs.calls\nexec /usr/sbin/mkdosfs \"$@\"\n";
// Kills the shell that started it, as a power-fail watchdog or the OOM
// killer would; refuses if its parent is not that shell.
constexpr const char *kShellKillingMkdosfs =
    "#!/bin/sh\necho \"$*\" >> /tmp/mkdosfs.calls\n"
    "[ \"$(cat /proc/$PPID/comm)\" = sh ] && kill -KILL $PPID\nexit 0\n";
constexpr const char *kImage = "/tmp/card.img";
constexpr off_t kImageBytes = 64 << 20;
// 31 characters: the longest path a record can name.
constexpr const char *kLongImage = "/tmp/card-with-a-long-name.img1";

struct Case {
    const char *name;
    const char *sdState;      // /sim/sd; nullptr for none
    std::string data;         // the record's data field, up to 32 bytes
    const char *mkdosfs;      // script put first on PATH
    bool noProcesses;         // no process can be created for the shell
};

struct Outcome {
    std::string output;       // our lines of standard output, line numbers as N
    std::string reply;        // "CMD TEXT" of each reply, one per line
    std::string mkdosfsCalls;
    std::string umountLog;    // /sim/umount.log, device times cut off
    std::string sdState;
    double seconds;           // device time the call took
};

void InstallFakeBin(const char *script) {
    mkdir(kFakeBin, 0755);
    std::string path = std::string(kFakeBin) + "/mkdosfs";
    WriteFile(path, script);
    chmod(path.c_str(), 0755);
}

void MakeImage(const char *path) {
    unlink(path);
    WriteFile(path, "");
    ASSERT_EQ(truncate(path, kImageBytes), 0) << path;
}

// Runs in the forked child.
void RunCase(void *arg) {
    const Case &c = *static_cast<const Case *>(arg);
    std::string path = std::string(kFakeBin) + ":" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    if (c.noProcesses) {
        // Only an unprivileged user is held to the process limit.
        struct rlimit none = {0, 0};
        if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0) {
            std::printf("cannot drop privileges\n");
            return;
        }
    }
    MSG_DATA_S record;
    std::memset(&record, 0, sizeof record);
    record.head = MSG_HEAD_MAGIC;
    record.cmd = MSG_CMD_FORMAT;
    std::memcpy(record.data, c.data.data(), std::min(c.data.size(), sizeof record.data));
    record.tail = MSG_TAIL_MAGIC;
    MSG_FormatSd(&record);
}

// Keeps our own lines (the channel's log lines and the mkdosfs diagnostic),
// not what mkdosfs prints, with call lines replaced by N.
std::string OurLines(const std::string &out) {
    static const std::regex kLineNo(R"(^\[msg, \d+\])");
    std::istringstream in(out);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[msg", 0) == 0 || line.rfind("mkdosfs -F", 0) == 0 ||
            line.rfind("cannot", 0) == 0) {
            kept += std::regex_replace(line, kLineNo, "[msg, N]") + "\n";
        }
    }
    return kept;
}

std::string DrainReplies() {
    std::string replies;
    for (std::string r; !(r = katest::TakeReply(g_ackQueueId)).empty();) replies += r + "\n";
    return replies;
}

// "1734240000 42 umount -lf /sd" -> "umount -lf /sd"; the stand-in's own
// lines ("umount2 /sd 1") have no time.
std::string UmountCalls() {
    std::istringstream in(ReadFile("/sim/umount.log"));
    std::string calls;
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find("umount");
        calls += line.substr(at == std::string::npos ? 0 : at) + "\n";
    }
    return calls;
}

Outcome RunFormat(const Case &c) {
    unlink(kMkdosfsCalls);
    unlink("/sim/umount.log");
    unlink("/sim/reboot.log");
    unlink("/tmp/injected");
    if (c.sdState) {
        WriteFile("/sim/sd", c.sdState);
    } else {
        unlink("/sim/sd");
    }
    Outcome o;
    auto start = std::chrono::system_clock::now();
    o.output = OurLines(vigiltest::CaptureStdout(RunCase, const_cast<Case *>(&c)));
    o.seconds = std::chrono::duration<double>(std::chrono::system_clock::now() - start).count();
    o.reply = DrainReplies();
    o.mkdosfsCalls = ReadFile(kMkdosfsCalls);
    o.umountLog = UmountCalls();
    o.sdState = ReadFile("/sim/sd");
    return o;
}

class FormatSd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_ackQueueId = msgget(MSG_KEY_ACK, IPC_CREAT | 0666);
        ASSERT_GE(g_ackQueueId, 0);
        InstallFakeBin(kRecordingMkdosfs);
    }
};

const std::string kFormatLine = "[msg, N] FORMAT \n";

TEST_F(FormatSd, UnmountsWhatTheCardHolds) {
    struct Row {
        Case c;
        std::string output;
        std::string umountLog;
        std::string sdAfter;
    };
    const std::string formats = std::string("mkdosfs -F 32  -I ") + kImage + "\n" +
                                "[msg, N] format sd scuess 0 \n";
    const std::vector<Row> rows = {
        {{"fat", "fat", kImage, nullptr, false},
         kFormatLine + "[msg, N] umount sd card ok\n" + formats, "umount2 /sd 1\n", "other\n"},
        {{"exfat", "exfat", kImage, nullptr, false},
         kFormatLine + "[msg, N] umount sd card ok\n" + formats, "umount2 /sd 1\n", "other\n"},
        {{"other file system", "other", kImage, nullptr, false}, kFormatLine + formats, "", "other"},
        {{"fat, busy", "fat busy", kImage, nullptr, false},
         kFormatLine + "[msg, N] umount sd card fail,umount again\n" + formats,
         "umount2 /sd 1\numount -lf /sd\n", "fat busy"},
    };
    for (const Row &row : rows) {
        MakeImage(kImage);
        Outcome o = RunFormat(row.c);
        EXPECT_EQ(o.output, row.output) << row.c.name;
        EXPECT_EQ(o.umountLog, row.umountLog) << row.c.name;
        EXPECT_EQ(o.sdState, row.sdAfter) << row.c.name;
        EXPECT_EQ(o.mkdosfsCalls, std::string("-F 32 -I ") + kImage + "\n") << row.c.name;
        EXPECT_EQ(o.reply, "3 ok\n") << row.c.name;
    }
}

TEST_F(FormatSd, FormatsTheImageAsFat32) {
    MakeImage(kImage);
    Outcome o = RunFormat({"format", "other", kImage, nullptr, false});
    EXPECT_EQ(o.reply, "3 ok\n");
    std::string check = std::string("fsck.fat -n -v ") + kImage + " > /tmp/fsck.out 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << ReadFile("/tmp/fsck.out");
    EXPECT_NE(ReadFile("/tmp/fsck.out").find("32 bit entries"), std::string::npos)
        << ReadFile("/tmp/fsck.out");
}

// Each path is refused before anything reaches the shell: no mkdosfs, no
// diagnostic, and nothing an injected command would leave behind.
TEST_F(FormatSd, RefusesPathsTheShellWouldReadAsMoreThanAWord) {
    const std::vector<std::pair<const char *, std::string>> rows = {
        {"empty", ""},
        {"relative", "tmp/card.img"},
        {"blank", "/tmp/card.img /dev/mmcblk0"},
        {"semicolon", "/tmp/a;touch${IFS}/tmp/injected"},
        {"dollar", "/tmp/$(touch${IFS}/tmp/injected)"},
        {"single quote", "/tmp/a'b"},
        {"double quote", "/tmp/a\"b"},
        {"backquote", "/tmp/`reboot`"},
        {"newline", "/tmp/a\nreboot"},
        {"pipe", "/tmp/a|reboot"},
        {"ampersand", "/tmp/a&reboot"},
        {"redirect", "/tmp/a>/tmp/injected"},
        {"glob", "/tmp/*"},
        {"non-ASCII", "/tmp/\xc3\xa9"},
    };
    for (const auto &[name, data] : rows) {
        Outcome o = RunFormat({name, "fat", data, nullptr, false});
        // The unmount and the pause happen before the path is looked at.
        EXPECT_EQ(o.output, kFormatLine + "[msg, N] umount sd card ok\n") << name;
        EXPECT_GE(o.seconds, 0.5) << name;
        EXPECT_EQ(o.reply, "3 fail\n") << name;
        EXPECT_EQ(o.mkdosfsCalls, "") << name;
        EXPECT_EQ(ReadFile("/sim/reboot.log"), "") << name;
        EXPECT_NE(access("/tmp/injected", F_OK), 0) << name;
    }
}

// The 32nd byte, which would be refused, is dropped before the check; the
// 31 kept ones name a real image.
TEST_F(FormatSd, CutsAPathWithoutTerminatorTo31Characters) {
    ASSERT_EQ(std::strlen(kLongImage), 31u);
    MakeImage(kLongImage);
    std::string data = std::string(kLongImage) + "!";  // 32 bytes, no NUL
    Outcome o = RunFormat({"32 characters", "other", data, nullptr, false});
    EXPECT_EQ(o.output, kFormatLine + "mkdosfs -F 32  -I " + kLongImage + "\n" +
                            "[msg, N] format sd scuess 0 \n");
    EXPECT_EQ(o.mkdosfsCalls, std::string("-F 32 -I ") + kLongImage + "\n");
    EXPECT_EQ(o.reply, "3 ok\n");
}

TEST_F(FormatSd, ReportsHowTheFormatEnded) {
    struct Row {
        Case c;
        std::string tail;  // output after "FORMAT"
    };
    const std::vector<Row> rows = {
        {{"device missing", "other", "/dev/nonexistent", kRecordingMkdosfs, false},
         "mkdosfs -F 32  -I /dev/nonexistent\n[msg, N] format sd fail, result=1 \n"},
        {{"shell killed", "other", kImage, kShellKillingMkdosfs, false},
         std::string("mkdosfs -F 32  -I ") + kImage + "\n[msg, N] format sd exist abnormally \n"},
        {{"no process for the shell", "other", kImage, kRecordingMkdosfs, true},
         std::string("mkdosfs -F 32  -I ") + kImage + "\n[msg, N] fork failed retry=-1\n" +
             "[msg, N] format sd exist abnormally \n"},
    };
    for (const Row &row : rows) {
        InstallFakeBin(row.c.mkdosfs);
        MakeImage(kImage);
        Outcome o = RunFormat(row.c);
        EXPECT_EQ(o.output, kFormatLine + row.tail) << row.c.name;
        EXPECT_EQ(o.reply, "3 fail\n") << row.c.name;
    }
    InstallFakeBin(kRecordingMkdosfs);
}

}  // namespace
