// SPDX-License-Identifier: MIT
// vigilctl heartbeat | reboot | format, run as a program against a test
// playing vigild's end of the queues. Device sandbox, 20x time.
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_peer.h"
#include "device.h"
#include "vigil/settings.h"
#include "vigil/version.h"

namespace {

using clienttest::RawMessage;
using clienttest::RecordText;

// The message type vigilctl's records are expected to carry, and the type the test uses for the
// daemon's replies.
constexpr long kType = 0x1122;
constexpr key_t kCmdKey = VIGIL_QUEUE_KEY_CMD;
constexpr key_t kAckKey = VIGIL_QUEUE_KEY_ACK;

// A file that cannot be opened reads as empty, so a polled log that has not yet been written
// simply does not match.
std::string ReadText(const char *path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// {"reboot"} becomes {BuildProgram("vigilctl"), "reboot"}.
std::vector<std::string> Vigilctl(std::vector<std::string> args) {
    args.insert(args.begin(), clienttest::BuildProgram("vigilctl"));
    return args;
}

class VigilctlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clienttest::RemoveQueues();
        cmd_ = clienttest::CreateQueue(kCmdKey, 0660);
        ack_ = clienttest::CreateQueue(kAckKey, 0660);
        vigild_ = clienttest::StartVigild(cmd_);
    }
    void TearDown() override {
        clienttest::StopVigild(vigild_);
        clienttest::RemoveQueues();
    }

    int cmd_ = -1;
    int ack_ = -1;
    pid_t vigild_ = -1;
};

TEST_F(VigilctlTest, UsageErrors) {
    const std::string formatUsage = ": usage: vigilctl format DEVICE [--timeout SECONDS]\n";
    const std::string heartbeatUsage = ": usage: vigilctl heartbeat [--every SECONDS]\n";
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Row> rows = {
        {{"format"}, "vigilctl: format needs a DEVICE" + formatUsage},
        {{"format", "--timeout", "5"}, "vigilctl: format needs a DEVICE" + formatUsage},
        {{"format", "/dev/mmcblk0", "--timeout"}, "vigilctl: option '--timeout' needs a value" + formatUsage},
        {{"format", "/dev/mmcblk0", "-t"}, "vigilctl: option '-t' needs a value" + formatUsage},
        {{"format", "--timeout=", "/dev/mmcblk0"},
         "vigilctl: --timeout takes whole seconds from 1 to 86400, not ''" + formatUsage},
        {{"format", "-x", "/dev/mmcblk0"}, "vigilctl: unknown option '-x'" + formatUsage},
        // A zero timeout would format the card with nobody waiting for the answer.
        {{"format", "/dev/mmcblk0", "--timeout", "0"},
         "vigilctl: --timeout takes whole seconds from 1 to 86400, not '0'" + formatUsage},
        {{"format", "/dev/mmcblk0", "--help=x"}, "vigilctl: option '--help' takes no value" + formatUsage},
        {{"--help=x"}, "vigilctl: option '--help' takes no value: run 'vigilctl --help' for the commands\n"},
        {{"--version=1"}, "vigilctl: option '--version' takes no value: run 'vigilctl --help' for the commands\n"},
        {{"reboot", "--help=yes"}, "vigilctl: option '--help' takes no value: usage: vigilctl reboot\n"},
        {{"format", "/dev/mmcblk0", "--timeout", "5s"},
         "vigilctl: --timeout takes whole seconds from 1 to 86400, not '5s'" + formatUsage},
        {{"format", "/dev/mmcblk0", "--timeout", "-1"},
         "vigilctl: --timeout takes whole seconds from 1 to 86400, not '-1'" + formatUsage},
        {{"format", "/dev/mmcblk0", "--timeout", "5", "now"}, "vigilctl: unexpected argument 'now'" + formatUsage},
        {{"format", "/dev/mmcblk0", "--every", "5"}, "vigilctl: unknown option '--every'" + formatUsage},
        {{"format", "/dev/mmcblk0", "/dev/mmcblk1"}, "vigilctl: unexpected argument '/dev/mmcblk1'" + formatUsage},
        {{"format", "/dev/disk/by-id/mmc-SD16G_0x1a2b"},
         "vigilctl: device path '/dev/disk/by-id/mmc-SD16G_0x1a2b' is longer than 31 characters: "
         "give the device's own path, e.g. " VIGIL_SD_DEVICE "\n"},
        {{"heartbeat", "5"}, "vigilctl: unexpected argument '5'" + heartbeatUsage},
        {{"heartbeat", "--every"}, "vigilctl: option '--every' needs a value" + heartbeatUsage},
        {{"heartbeat", "--every=0"}, "vigilctl: --every takes whole seconds from 1 to 86400, not '0'" + heartbeatUsage},
        {{"heartbeat", "--every", "0"},
         "vigilctl: --every takes whole seconds from 1 to 86400, not '0'" + heartbeatUsage},
        {{"heartbeat", "--every", "99999999999999999999"},
         "vigilctl: --every takes whole seconds from 1 to 86400, not '99999999999999999999'" + heartbeatUsage},
        {{"reboot", "now"}, "vigilctl: unexpected argument 'now': usage: vigilctl reboot\n"},
        {{"reboot", "--now"}, "vigilctl: unknown option '--now': usage: vigilctl reboot\n"},
        {{"time", "--now", "save"}, "vigilctl: unknown option '--now': usage: vigilctl time save [--force] | time show [FILE]\n"},
        {{"--bogus", "reboot"}, "vigilctl: unknown option '--bogus': run 'vigilctl --help' for the commands\n"},
        {{"frobnicate"}, "vigilctl: unknown command 'frobnicate': run 'vigilctl --help' for the list\n"},
    };
    // Each row must exit with status 2, write nothing to standard output, and print exactly the
    // expected line on standard error.
    for (const Row &row : rows) {
        std::string name;
        for (const std::string &a : row.args) name += " " + a;
        clienttest::Run run = clienttest::RunProgram(Vigilctl(row.args));
        EXPECT_EQ(run.status, 2) << "vigilctl" << name;
        EXPECT_EQ(run.out, "") << "vigilctl" << name;
        EXPECT_EQ(run.err, row.err) << "vigilctl" << name;
    }
    // Checked once after every row has run: a single stray command from any row would leave the
    // queue non-empty.
    EXPECT_EQ(clienttest::QueueCount(cmd_), 0) << "a usage error sent a command";
}

// Every command has its help, on standard output with status 0, and
// sends nothing; the version is the build's.
TEST_F(VigilctlTest, HelpAndVersion) {
    struct Row {
        std::vector<std::string> args;
        std::string firstLine;
    };
    // Only the first line of standard output is compared, so the rest of each help text can change
    // freely.
    const std::vector<Row> rows = {
        {{"--help"}, "usage: vigilctl [--help | --version] COMMAND [ARGS]"},
        {{"-h"}, "usage: vigilctl [--help | --version] COMMAND [ARGS]"},
        {{"help"}, "usage: vigilctl [--help | --version] COMMAND [ARGS]"},
        {{"--version"}, std::string("vigilctl ") + VIGIL_VERSION},
        {{"-V"}, std::string("vigilctl ") + VIGIL_VERSION},
        {{"log", "--help"}, "usage: vigilctl log MESSAGE"},
        {{"time", "--help"}, "usage: vigilctl time save [--force] | time show [FILE]"},
        {{"time", "save", "-h"}, "usage: vigilctl time save [--force] | time show [FILE]"},
        {{"heartbeat", "--help"}, "usage: vigilctl heartbeat [--every SECONDS]"},
        {{"heartbeat", "--every", "5", "--help"}, "usage: vigilctl heartbeat [--every SECONDS]"},
        {{"reboot", "--help"}, "usage: vigilctl reboot"},
        {{"format", "--help"}, "usage: vigilctl format DEVICE [--timeout SECONDS]"},
        {{"format", "/dev/mmcblk0", "-h"}, "usage: vigilctl format DEVICE [--timeout SECONDS]"},
    };
    for (const Row &row : rows) {
        std::string name = "vigilctl";
        for (const std::string &a : row.args) name += " " + a;
        clienttest::Run run = clienttest::RunProgram(Vigilctl(row.args));
        EXPECT_EQ(run.status, 0) << name;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')), row.firstLine) << name;
        EXPECT_EQ(run.err, "") << name;
    }
    EXPECT_EQ(clienttest::QueueCount(cmd_), 0) << "a help sent a command";
    // With no command at all, the usage goes to standard error with status 2, not to standard
    // output.
    clienttest::Run bare = clienttest::RunProgram(Vigilctl({}));
    EXPECT_EQ(bare.status, 2) << "no command";
    EXPECT_EQ(bare.out, "");
    EXPECT_EQ(bare.err.substr(0, bare.err.find('\n')), "usage: vigilctl [--help | --version] COMMAND [ARGS]");
}

// A help or version that could not be written is a failure, not a 0.
TEST_F(VigilctlTest, OutputThatCannotBeWrittenFails) {
    // The shell carries out the redirection: writes to /dev/full fail with ENOSPC, which is the
    // text expected below. system returns a wait status, hence WIFEXITED.
    for (const char *args : {"--help", "--version", "help", "heartbeat --help", "format --help"}) {
        std::string command = clienttest::BuildProgram("vigilctl") + " " + args + " >/dev/full 2>/tmp/full.err";
        int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << args << ": status " << status;
        // The 2> redirection truncates the file on each pass, so only this command's message is
        // compared.
        EXPECT_EQ(ReadText("/tmp/full.err"),
                  "vigilctl: cannot write to standard output: No space left on device\n")
            << args;
    }
}

TEST_F(VigilctlTest, HeartbeatAndRebootSendOneRecordEach) {
    struct Row {
        const char *command;
        int32_t cmd;
    };
    // Heartbeat is expected as cmd 2 and reboot as cmd 1.
    for (const Row &row : {Row{"heartbeat", 2}, Row{"reboot", 1}}) {
        clienttest::Run run = clienttest::RunProgram(Vigilctl({row.command}));
        EXPECT_EQ(run.status, 0) << row.command << ": " << run.err;
        EXPECT_EQ(run.out + run.err, "") << row.command;
        RawMessage msg;
        ASSERT_TRUE(clienttest::Take(cmd_, &msg)) << row.command << ": nothing sent";
        EXPECT_EQ(msg.type, kType) << row.command;
        EXPECT_EQ(clienttest::Hex(msg.text), clienttest::Hex(RecordText(row.cmd, ""))) << row.command;
        // An empty queue after one Take means exactly one record was sent.
        EXPECT_EQ(clienttest::QueueCount(cmd_), 0) << row.command;
    }
}

// No daemon: every command fails alike and leaves nothing queued, whether
// the queues are missing or the vigild that last took from them has gone
// (with commands waiting, or none).
TEST_F(VigilctlTest, NoDaemonNothingSent) {
    const std::string said =
        "vigilctl: vigild is not running: its command queue does not exist or nobody takes commands from it: "
        "start vigild first; nothing was sent\n";
    const std::vector<std::vector<std::string>> commands = {
        {"heartbeat"}, {"reboot"}, {"format", "/dev/mmcblk0"}};
    clienttest::StopVigild(vigild_);
    vigild_ = -1;
    // -1 removes the queues. With 0 and 1, the queues exist and their last reader has exited, with
    // that many heartbeats waiting.
    for (int waiting : {-1, 0, 1}) {  // -1: no queues
        clienttest::RemoveQueues();
        int cmd = -1;
        if (waiting >= 0) {
            cmd = clienttest::CreateQueue(kCmdKey, 0660);
            clienttest::CreateQueue(kAckKey, 0660);
            // This puts one message and then takes it again, so the count before the Put loop is
            // 0.
            clienttest::LeaveReaderGone(cmd);
            for (int i = 0; i < waiting; ++i) clienttest::Put(cmd, kType, RecordText(2, ""));
        }
        for (const std::vector<std::string> &args : commands) {
            const std::string name = args[0] + (waiting < 0 ? ", no queues" : ", reader gone, waiting " +
                                                                                   std::to_string(waiting));
            clienttest::Run run = clienttest::RunProgram(Vigilctl(args));
            EXPECT_EQ(run.status, 1) << name;
            EXPECT_EQ(run.out, "") << name;
            EXPECT_EQ(run.err, said) << name;
        }
        if (waiting >= 0) {
            // The count equals the number queued here, so vigilctl added nothing.
            EXPECT_EQ(clienttest::QueueCount(cmd), waiting) << "a command was queued for nobody";
        } else {
            EXPECT_LT(clienttest::QueueId(kCmdKey), 0) << "vigilctl created the command queue";
            EXPECT_LT(clienttest::QueueId(kAckKey), 0) << "vigilctl created the reply queue";
        }
    }
}

// Lowering msg_qbytes to 40 bytes lets the queue hold a single record, so after this Put the
// heartbeat's send finds it full and fails with EAGAIN.
TEST_F(VigilctlTest, FullQueueIsReported) {
    msqid_ds ds;
    ASSERT_EQ(msgctl(cmd_, IPC_STAT, &ds), 0);
    ds.msg_qbytes = 40;
    ASSERT_EQ(msgctl(cmd_, IPC_SET, &ds), 0);
    clienttest::Put(cmd_, kType, RecordText(2, ""));
    clienttest::Run run = clienttest::RunProgram(Vigilctl({"heartbeat"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "vigilctl: cannot send a heartbeat: Resource temporarily unavailable: "
              "the command queue is full: check that vigild is running\n");
}

TEST_F(VigilctlTest, FormatPrintsTheReply) {
    struct Row {
        const char *reply;  // nullptr: the daemon does not answer
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Row> rows = {
        {"ok", {"format", "/dev/mmcblk0"}, 0, "ok\n", ""},
        {"ok", {"format", "--timeout=30", "/dev/mmcblk0"}, 0, "ok\n", ""},
        {"ok", {"format", "-t", "30", "--", "/dev/mmcblk0"}, 0, "ok\n", ""},
        {"fail", {"format", "/dev/mmcblk0", "--timeout", "30"}, 1, "fail\n",
         "vigilctl: vigild could not format /dev/mmcblk0: see the run log " VIGIL_RUNLOG_PATH " for the reason\n"},
        {nullptr, {"format", "/dev/mmcblk0", "--timeout", "3"}, 1, "",
         "vigilctl: no reply to the format of /dev/mmcblk0 within 3 seconds: check that vigild is running; "
         "a large card takes longer: raise --timeout\n"},
    };
    for (const Row &row : rows) {
        // Plays vigild for one row: it waits for the cmd 3 record, checks its bytes, and answers
        // on the reply queue unless the row has no reply. If no request arrives it returns
        // quietly, and the row's status and output checks report the failure.
        std::thread daemon([this, &row] {
            RawMessage request;
            if (!clienttest::WaitFor(cmd_, 3, 60, &request)) return;
            EXPECT_EQ(clienttest::Hex(request.text), clienttest::Hex(RecordText(3, "/dev/mmcblk0")));
            if (row.reply != nullptr) clienttest::Put(ack_, kType, RecordText(3, row.reply));
        });
        // RunProgram blocks until vigilctl exits, so the thread has finished or is about to when
        // it is joined.
        clienttest::Run run = clienttest::RunProgram(Vigilctl(row.args));
        daemon.join();
        std::string name = row.reply != nullptr ? row.reply : "no reply";
        for (const std::string &a : row.args) name += " " + a;
        EXPECT_EQ(run.status, row.status) << name;
        EXPECT_EQ(run.out, row.out) << name;
        EXPECT_EQ(run.err, row.err) << name;
    }
}

// Messages that are no reply must not hold a waiting format past its
// timeout: the wait looks at its deadline after every message, not only
// when the queue is empty. vigilctl is stopped while 400 foreign messages
// are queued and its deadline passes; woken, it takes one and gives up.
TEST_F(VigilctlTest, ForeignMessagesDoNotStretchTheTimeout) {
    // 400 records of 40 bytes each.
    constexpr int kForeign = 400;  // 16000 bytes: within a queue's default 16384
    pid_t pid = clienttest::Spawn(Vigilctl({"format", "/dev/mmcblk0", "--timeout", "3"}), "/tmp/flood.out",
                                  "/tmp/flood.err");
    ASSERT_GT(pid, 0);
    RawMessage request;
    // Once the request is seen, vigilctl is waiting on the reply queue; stopping it then lets the
    // flood pile up without being read.
    ASSERT_TRUE(clienttest::WaitFor(cmd_, 3, 60, &request)) << "no format request";
    kill(pid, SIGSTOP);
    for (int i = 0; i < kForeign; ++i) clienttest::Put(ack_, kType, RecordText(2, "not a reply"));
    // Six seconds is twice the 3 s timeout, so the deadline has passed before vigilctl runs again.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    kill(pid, SIGCONT);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    // Taking at most one message on waking leaves at least 399 queued.
    EXPECT_GE(clienttest::QueueCount(ack_), kForeign - 1) << "vigilctl went on taking messages past its deadline";
}

// One heartbeat per period, until the process is ended. The loop must go
// on (three beats come) and must pause: from its start to its end, in
// device seconds, it cannot send more than one beat per 5 s period plus the
// first (one more for the whole-second clock).
TEST_F(VigilctlTest, HeartbeatEveryPeriodUntilKilled) {
    // The clock starts before the spawn, so the bound below covers the whole life of the loop.
    const time_t start = time(nullptr);
    pid_t pid = clienttest::Spawn(Vigilctl({"heartbeat", "--every=5"}), "/tmp/every.out", "/tmp/every.err");
    ASSERT_GT(pid, 0);
    int beats = 0;
    RawMessage msg;
    // Collects beats as they come for up to 120 s and checks each one's bytes; the 3-beat minimum
    // is checked again after the kill.
    vigiltest::WaitUntil(
        [&] {
            while (clienttest::Take(cmd_, &msg)) {
                EXPECT_EQ(clienttest::Hex(msg.text), clienttest::Hex(RecordText(2, ""))) << "message " << beats;
                ++beats;
            }
            return beats >= 3;
        },
        120);
    // 0 from WNOHANG means the child is still running, that is, the loop has not ended.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the loop ended by itself";
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    const time_t end = time(nullptr);
    while (clienttest::Take(cmd_, &msg)) ++beats;
    EXPECT_GE(beats, 3) << "within 120 device seconds";
    // Example: 12 s from start to end allows 12/5 + 2 = 4 beats.
    EXPECT_LE(beats, (end - start) / 5 + 2) << "in " << end - start << " device seconds";
}

// --every runs until killed: started before vigild, it says once that
// vigild is not running, waits for it, and beats once it is there.
TEST_F(VigilctlTest, HeartbeatEveryWaitsForVigild) {
    clienttest::RemoveQueues();
    pid_t pid = clienttest::Spawn(Vigilctl({"heartbeat", "--every=5"}), "/tmp/wait.out", "/tmp/wait.err");
    ASSERT_GT(pid, 0);
    const std::string said =
        "vigilctl: vigild is not running: its command queue does not exist or nobody takes commands from it: "
        "waiting for it to start\n";
    // Polls for up to 1200 × 100 ms = 120 s until the message appears exactly once.
    for (int i = 0; i < 1200 && ReadText("/tmp/wait.err") != said; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(ReadText("/tmp/wait.err"), said);
    // Two more periods without vigild: still waiting, said once.
    std::this_thread::sleep_for(std::chrono::seconds(11));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "vigilctl gave up waiting";
    // vigild comes up: its queues, and it the last to take from them.
    clienttest::StopVigild(vigild_);
    int cmd = clienttest::CreateQueue(kCmdKey, 0660);
    clienttest::CreateQueue(kAckKey, 0660);
    vigild_ = clienttest::StartVigild(cmd);
    RawMessage msg;
    // Waits for a cmd 2 record on the new queue.
    EXPECT_TRUE(clienttest::WaitFor(cmd, 2, 120, &msg)) << "no heartbeat once vigild was there";
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // Standard error is still only the one line, so vigilctl neither repeated the message nor
    // reported anything once vigild was there.
    EXPECT_EQ(ReadText("/tmp/wait.err"), said);
}

}  // namespace
