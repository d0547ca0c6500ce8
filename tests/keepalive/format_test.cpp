// SPDX-License-Identifier: MIT
// MSG_FormatSd inside the device sandbox: what is unmounted, which command
// runs, what is printed and logged, and the one reply. Each case runs in a
// child process, so the run log is still on standard output (no LOG_Init)
// and a case's environment stays its own.
//
// The card is a block device at /dev/mmcblk0: the sandbox attaches a loop
// device over an image file there (--loop), which it can do only as root.
// Cases that format are skipped without one; the refusals run anyway.
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
// Each mkdosfs below records its call: the options, and the device it was
// given as vigild's descriptor ("/proc/PID/fd/N") with the device number
// that descriptor leads to.
constexpr const char *kMkdosfsCalls = "/tmp/mkdosfs.calls";
#define RECORD_MKDOSFS_CALL                                                              \
    "#!/bin/sh\n"                                                                        \
    "held=$(echo \"$4\" | sed -E 's#^/proc/[0-9]+/fd/[0-9]+$#/proc/PID/fd/N#')\n"        \
    "echo \"$1 $2 $3 $held = $(stat -L -c %t:%T \"$4\" 2>&1)\" >> /tmp/mkdosfs.calls\n"
// Wraps the real mkdosfs: records each call, then runs it.
constexpr const char *kRecordingMkdosfs = RECORD_MKDOSFS_CALL "exec /usr/sbin/mkdosfs \"$@\"\n";
// Kills the shell that started it, as a power-fail watchdog or the OOM
// killer would; refuses if its parent is not that shell.
constexpr const char *kShellKillingMkdosfs =
    RECORD_MKDOSFS_CALL "[ \"$(cat /proc/$PPID/comm)\" = sh ] && kill -KILL $PPID\nexit 0\n";
// A card mkdosfs cannot write.
constexpr const char *kFailingMkdosfs = RECORD_MKDOSFS_CALL "exit 1\n";
constexpr const char *kCard = VIGIL_SD_DEVICE;
constexpr const char *kNoCard =
    "no block device at " VIGIL_SD_DEVICE ": the sandbox attaches a loop device as the card only "
    "when it runs as root";
// 31 characters: the longest path a record can name; a link to the card.
constexpr const char *kLongCardLink = "/tmp/card-with-a-long-name.dev1";
constexpr const char *kRegularFile = "/tmp/card.img";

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
};

void InstallFakeBin(const char *script) {
    mkdir(kFakeBin, 0755);
    std::string path = std::string(kFakeBin) + "/" VIGIL_FORMAT_PROGRAM;
    WriteFile(path, script);
    chmod(path.c_str(), 0755);
}

// The call the recording mkdosfs notes for a format of the card.
std::string CardCall() {
    struct stat info;
    if (stat(kCard, &info) != 0) return "no card";
    char rdev[32];
    std::snprintf(rdev, sizeof rdev, "%x:%x", major(info.st_rdev), minor(info.st_rdev));
    return std::string("-F 32 -I /proc/PID/fd/N = ") + rdev + "\n";
}

bool HaveCard() {
    struct stat info;
    return stat(kCard, &info) == 0 && S_ISBLK(info.st_mode);
}

// Zeroes the card's first MiB, so a file system found on it afterwards is
// the one this case made.
void ClearCard() {
    static const std::vector<char> kZeros(1 << 20, 0);
    int fd = open(kCard, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << kCard;
    EXPECT_EQ(write(fd, kZeros.data(), kZeros.size()), static_cast<ssize_t>(kZeros.size()));
    close(fd);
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
        if (line.rfind("[msg", 0) == 0 || line.rfind(VIGIL_FORMAT_ECHO " ", 0) == 0 ||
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
    o.output = OurLines(vigiltest::CaptureStdout(RunCase, const_cast<Case *>(&c)));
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
    if (!HaveCard()) GTEST_SKIP() << kNoCard;
    struct Row {
        Case c;
        std::string output;
        std::string umountLog;
        std::string sdAfter;
    };
    const std::string formats = std::string(VIGIL_FORMAT_ECHO " ") + kCard + "\n" +
                                "[msg, N] format sd scuess 0 \n";
    const std::vector<Row> rows = {
        {{"fat", "fat", kCard, nullptr, false},
         kFormatLine + "[msg, N] umount sd card ok\n" + formats, "umount2 " VIGIL_SD_MOUNT " 1\n", "other\n"},
        {{"exfat", "exfat", kCard, nullptr, false},
         kFormatLine + "[msg, N] umount sd card ok\n" + formats, "umount2 " VIGIL_SD_MOUNT " 1\n", "other\n"},
        {{"other file system", "other", kCard, nullptr, false}, kFormatLine + formats, "", "other"},
        {{"fat, busy", "fat busy", kCard, nullptr, false},
         kFormatLine + "[msg, N] umount sd card fail,umount again\n" + formats,
         "umount2 " VIGIL_SD_MOUNT " 1\numount -lf " VIGIL_SD_MOUNT "\n", "fat busy"},
    };
    for (const Row &row : rows) {
        ClearCard();
        Outcome o = RunFormat(row.c);
        EXPECT_EQ(o.output, row.output) << row.c.name;
        EXPECT_EQ(o.umountLog, row.umountLog) << row.c.name;
        EXPECT_EQ(o.sdState, row.sdAfter) << row.c.name;
        EXPECT_EQ(o.mkdosfsCalls, CardCall()) << row.c.name;
        EXPECT_EQ(o.reply, "3 ok\n") << row.c.name;
    }
}

TEST_F(FormatSd, FormatsTheCardAsFat32) {
    if (!HaveCard()) GTEST_SKIP() << kNoCard;
    ClearCard();
    Outcome o = RunFormat({"format", "other", kCard, nullptr, false});
    EXPECT_EQ(o.reply, "3 ok\n");
    std::string check = std::string("fsck.fat -n -v ") + kCard + " > /tmp/fsck.out 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << ReadFile("/tmp/fsck.out");
    EXPECT_NE(ReadFile("/tmp/fsck.out").find("32 bit entries"), std::string::npos)
        << ReadFile("/tmp/fsck.out");
}

// Each path is refused before anything happens: no unmount of the card
// the application is using, no mkdosfs, no diagnostic, and nothing an
// injected command would leave behind; one line after FORMAT says why.
TEST_F(FormatSd, RefusesPathsThatAreNotPlainBlockDevicePaths) {
    WriteFile(kRegularFile, "the run log, say\n");
    mkdir("/tmp/dir", 0755);
    unlink("/tmp/file-link");
    ASSERT_EQ(symlink(kRegularFile, "/tmp/file-link"), 0);
    unlink("/tmp/gone-link");
    ASSERT_EQ(symlink("/dev/mmcblk9", "/tmp/gone-link"), 0);
    struct Row {
        const char *name;
        std::string data;
        std::string reason;
    };
    const std::string kBad = "bad characters";
    const std::vector<Row> rows = {
        {"regular file", kRegularFile, "not a block device /tmp/card.img"},
        {"link to a regular file", "/tmp/file-link", "not a block device /tmp/file-link"},
        {"character device", "/dev/null", "not a block device /dev/null"},
        {"folder", "/tmp/dir", "not a block device /tmp/dir"},
        {"missing", "/dev/mmcblk9", "no such device /dev/mmcblk9"},
        {"link to a missing card", "/tmp/gone-link", "no such device /tmp/gone-link"},
        {"empty", "", "no device named"},
        {"relative", "tmp/card.img", "not an absolute path"},
        {"blank", "/tmp/card.img " VIGIL_SD_DEVICE, kBad},
        {"semicolon", "/tmp/a;touch${IFS}/tmp/injected", kBad},
        {"dollar", "/tmp/$(touch${IFS}/tmp/injected)", kBad},
        {"single quote", "/tmp/a'b", kBad},
        {"double quote", "/tmp/a\"b", kBad},
        {"backquote", "/tmp/`reboot`", kBad},
        {"newline", "/tmp/a\nreboot", kBad},
        {"pipe", "/tmp/a|reboot", kBad},
        {"ampersand", "/tmp/a&reboot", kBad},
        {"redirect", "/tmp/a>/tmp/injected", kBad},
        {"glob", "/tmp/*", kBad},
        {"non-ASCII", "/tmp/\xc3\xa9", kBad},
    };
    for (const Row &row : rows) {
        Outcome o = RunFormat({row.name, "fat", row.data, nullptr, false});
        EXPECT_EQ(o.output, kFormatLine + "[msg, N] format sd refused: " + row.reason + "\n") << row.name;
        EXPECT_EQ(o.umountLog, "") << row.name;
        EXPECT_EQ(o.sdState, "fat") << row.name;
        EXPECT_EQ(o.reply, "3 fail\n") << row.name;
        EXPECT_EQ(o.mkdosfsCalls, "") << row.name;
        EXPECT_EQ(ReadFile("/sim/reboot.log"), "") << row.name;
        EXPECT_NE(access("/tmp/injected", F_OK), 0) << row.name;
    }
    EXPECT_EQ(ReadFile(kRegularFile), "the run log, say\n");
}

// The link the application names is repointed at a big regular file while
// the format waits after the unmount (by the lazy unmount here, in that
// very pause): the card that was checked is formatted, the file is not.
TEST_F(FormatSd, FormatsTheCardItCheckedThoughTheLinkMoves) {
    if (!HaveCard()) GTEST_SKIP() << kNoCard;
    const char *kLink = "/tmp/sdcard";
    const char *kBigFile = "/tmp/big.img";
    unlink(kLink);
    ASSERT_EQ(symlink(kCard, kLink), 0);
    WriteFile(kBigFile, "");
    ASSERT_EQ(truncate(kBigFile, 40 << 20), 0);
    std::string umount = std::string(kFakeBin) + "/umount";
    WriteFile(umount, std::string("#!/bin/sh\nln -sfn ") + kBigFile + " " + kLink + "\n");
    chmod(umount.c_str(), 0755);
    ClearCard();
    Outcome o = RunFormat({"repointed link", "fat busy", kLink, nullptr, false});
    unlink(umount.c_str());
    char target[64] = {};
    ASSERT_GT(readlink(kLink, target, sizeof target - 1), 0);
    EXPECT_STREQ(target, kBigFile) << "the link was not repointed during the format";
    EXPECT_EQ(o.output, kFormatLine + "[msg, N] umount sd card fail,umount again\n" +
                            VIGIL_FORMAT_ECHO " " + kLink + "\n" + "[msg, N] format sd scuess 0 \n");
    EXPECT_EQ(o.mkdosfsCalls, CardCall());
    EXPECT_EQ(o.reply, "3 ok\n");
    std::string check = std::string("fsck.fat -n ") + kCard + " > /tmp/fsck.out 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << ReadFile("/tmp/fsck.out");
    struct stat big;
    ASSERT_EQ(stat(kBigFile, &big), 0);
    EXPECT_EQ(big.st_blocks, 0) << "a file system was written into the regular file";
}

// The 32nd byte, which would be refused, is dropped before the check; the
// 31 kept ones name a link to the card.
TEST_F(FormatSd, CutsAPathWithoutTerminatorTo31Characters) {
    if (!HaveCard()) GTEST_SKIP() << kNoCard;
    ASSERT_EQ(std::strlen(kLongCardLink), 31u);
    unlink(kLongCardLink);
    ASSERT_EQ(symlink(kCard, kLongCardLink), 0);
    ClearCard();
    std::string data = std::string(kLongCardLink) + "!";  // 32 bytes, no NUL
    Outcome o = RunFormat({"32 characters", "other", data, nullptr, false});
    EXPECT_EQ(o.output, kFormatLine + VIGIL_FORMAT_ECHO " " + kLongCardLink + "\n" +
                            "[msg, N] format sd scuess 0 \n");
    EXPECT_EQ(o.mkdosfsCalls, CardCall());
    EXPECT_EQ(o.reply, "3 ok\n");
}

TEST_F(FormatSd, ReportsHowTheFormatEnded) {
    if (!HaveCard()) GTEST_SKIP() << kNoCard;
    struct Row {
        Case c;
        std::string tail;  // output after "FORMAT"
    };
    const std::vector<Row> rows = {
        {{"mkdosfs fails", "other", kCard, kFailingMkdosfs, false},
         std::string(VIGIL_FORMAT_ECHO " ") + kCard + "\n[msg, N] format sd fail, result=1 \n"},
        {{"shell killed", "other", kCard, kShellKillingMkdosfs, false},
         std::string(VIGIL_FORMAT_ECHO " ") + kCard + "\n[msg, N] format sd exist abnormally \n"},
        {{"no process for the shell", "other", kCard, kRecordingMkdosfs, true},
         std::string(VIGIL_FORMAT_ECHO " ") + kCard + "\n[msg, N] fork failed retry=-1\n" +
             "[msg, N] format sd exist abnormally \n"},
    };
    for (const Row &row : rows) {
        InstallFakeBin(row.c.mkdosfs);
        ClearCard();
        Outcome o = RunFormat(row.c);
        EXPECT_EQ(o.output, kFormatLine + row.tail) << row.c.name;
        EXPECT_EQ(o.reply, "3 fail\n") << row.c.name;
    }
    InstallFakeBin(kRecordingMkdosfs);
}

}  // namespace
