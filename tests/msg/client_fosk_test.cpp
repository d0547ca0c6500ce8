// SPDX-License-Identifier: MIT
// The demo application fosk through its whole story: beating, a format
// request, a hang, beating again, exit. A test plays vigild's end of the
// queues. Device sandbox, 20x time; times below are device seconds.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "client_peer.h"
#include "vigil/settings.h"
#include "device.h"

namespace {

using clienttest::RawMessage;
using clienttest::RecordText;

constexpr long kType = 0x1122;
constexpr const char *kControl = "/tmp/fosk.ctl";
constexpr const char *kOut = "/tmp/fosk.out";
// fosk beats and reads its control file every 5 s; the rest is room for a
// loaded host, on which 20x time makes a real second 20 device seconds.
constexpr double kBeatWaitS = 40;

void Control(const std::string &line) {
    // Written whole under another name, so fosk never reads half a line.
    ASSERT_TRUE(vigiltest::WriteFile(std::string(kControl) + ".new", line + "\n"));
    ASSERT_EQ(std::rename((std::string(kControl) + ".new").c_str(), kControl), 0);
}

class FoskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clienttest::RemoveQueues();
        unlink(kOut);
        unlink(kControl);
        pid_ = clienttest::Spawn({clienttest::BuildProgram(VIGIL_APP_NAME), kControl}, kOut, kOut);
        ASSERT_GT(pid_, 0);
    }
    void TearDown() override {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        clienttest::StopVigild(vigild_);
        clienttest::RemoveQueues();
    }

    bool Running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }
    bool WaitExit(double seconds, int *status) {
        for (double waited = 0; waited <= seconds; waited += 0.5) {
            if (waitpid(pid_, status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    }

    pid_t pid_ = -1;
    pid_t vigild_ = -1;
};

TEST_F(FoskTest, DemoStory) {
    // fosk starts before vigild has created the queues, and waits for them.
    ASSERT_TRUE(vigiltest::WaitForText(kOut, "fosk: waiting for vigild to serve its queues\n", kBeatWaitS))
        << vigiltest::ReadFile(kOut);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_LT(clienttest::QueueId(VIGIL_QUEUE_KEY_CMD), 0) << "fosk created the command queue";
    EXPECT_EQ(vigiltest::CountLines(kOut, "fosk: waiting"), 1) << "the wait is said once";
    int cmd = clienttest::CreateQueue(VIGIL_QUEUE_KEY_CMD, 0660);
    int ack = clienttest::CreateQueue(VIGIL_QUEUE_KEY_ACK, 0660);
    vigild_ = clienttest::StartVigild(cmd);
    ASSERT_TRUE(vigiltest::WaitForText(kOut, "fosk: first heartbeat sent\n", kBeatWaitS)) << vigiltest::ReadFile(kOut);
    RawMessage msg;
    ASSERT_TRUE(clienttest::Take(cmd, &msg));
    EXPECT_EQ(msg.type, kType);
    EXPECT_EQ(clienttest::Hex(msg.text), clienttest::Hex(RecordText(2, ""))) << "heartbeat";
    EXPECT_EQ(vigiltest::ReadFile("/proc/" + std::to_string(pid_) + "/comm"), VIGIL_APP_NAME "\n");

    Control("format /dev/mmcblk0");
    ASSERT_TRUE(clienttest::WaitFor(cmd, 3, kBeatWaitS, &msg)) << "no format request";
    EXPECT_EQ(clienttest::Hex(msg.text), clienttest::Hex(RecordText(3, "/dev/mmcblk0")));
    clienttest::Put(ack, kType, RecordText(3, "ok"));
    EXPECT_TRUE(vigiltest::WaitForText(kOut, "fosk: format /dev/mmcblk0: ok\n", kBeatWaitS)) << vigiltest::ReadFile(kOut);

    Control("hang");
    ASSERT_TRUE(vigiltest::WaitForText(kOut, "fosk: hang: heartbeats stopped\n", kBeatWaitS));
    while (clienttest::Take(cmd, &msg)) {
    }
    std::this_thread::sleep_for(std::chrono::seconds(30));
    EXPECT_EQ(clienttest::QueueCount(cmd), 0) << "heartbeats while hanging";
    EXPECT_TRUE(Running()) << "a hanging fosk must stay alive";

    Control("beat");
    EXPECT_TRUE(clienttest::WaitFor(cmd, 2, kBeatWaitS, &msg)) << "heartbeats did not resume";

    Control("exit");
    int status = -1;
    ASSERT_TRUE(WaitExit(kBeatWaitS, &status)) << "fosk did not exit";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(vigiltest::CountLines(kOut, "fosk: exit"), 1);
}

}  // namespace
