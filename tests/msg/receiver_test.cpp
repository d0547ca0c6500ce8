// SPDX-License-Identifier: MIT
// MSG_Init and the DataDeal_T receiver against a command queue that the
// application filled before the supervisor started. Runs in the device
// sandbox (own IPC namespace, "reboot" is a recorder).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "msg_internal.h"
#include "msg_testutil.h"

namespace {

constexpr const char *kReceiverName = "DataDeal_T";
constexpr const char *kOutputFile = "/tmp/receiver.out";

// What the receiver thread did, in order: R a message taken, E nothing
// taken, S the 100 ms pause, s any other pause.
std::mutex g_eventsLock;
std::string g_events;

bool OnReceiverThread() {
    char name[16] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return std::strcmp(name, kReceiverName) == 0;
}

void Record(char event) {
    if (!OnReceiverThread()) return;
    std::lock_guard<std::mutex> lock(g_eventsLock);
    g_events += event;
}

}  // namespace

extern "C" ssize_t msgrcv(int id, void *buffer, size_t size, long type, int flags) {
    using MsgrcvFn = ssize_t (*)(int, void *, size_t, long, int);
    static MsgrcvFn real = reinterpret_cast<MsgrcvFn>(dlsym(RTLD_NEXT, "msgrcv"));
    ssize_t n = real(id, buffer, size, type, flags);
    Record(n >= 0 ? 'R' : 'E');
    return n;
}

extern "C" int usleep(useconds_t us) {
    using UsleepFn = int (*)(useconds_t);
    static UsleepFn real = reinterpret_cast<UsleepFn>(dlsym(RTLD_NEXT, "usleep"));
    Record(us == 100000 ? 'S' : 's');
    return real(us);
}

namespace {

using msgtest::MessageText;
using msgtest::SendRaw;
using msgtest::WithoutLineNumbers;

std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) return names;
    while (struct dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string comm = vigiltest::ReadFile(std::string("/proc/self/task/") + entry->d_name + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        names.push_back(comm);
    }
    closedir(dir);
    return names;
}

std::vector<std::string> Matches(const std::string &text, const std::string &pattern) {
    std::vector<std::string> found;
    std::regex re(pattern);
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) found.push_back((*it)[1]);
    return found;
}

// The application's side: everything queued before MSG_Init runs, in the
// order it must be executed. Foreign types, short texts and other tails are
// taken off and dropped without a trace.
void QueueCommands(int cmdQueue) {
    const std::string tailless = MessageText(4, "", 0);
    ASSERT_TRUE(SendRaw(cmdQueue, 1, MessageText(4, "", MSG_TAIL_MAGIC)));
    ASSERT_TRUE(SendRaw(cmdQueue, MSG_HEAD_MAGIC, MessageText(4, "", MSG_TAIL_MAGIC).substr(0, 36)));
    ASSERT_TRUE(SendRaw(cmdQueue, MSG_HEAD_MAGIC, tailless));
    ASSERT_TRUE(SendRaw(cmdQueue, MSG_HEAD_MAGIC, MessageText(-1, "", MSG_TAIL_MAGIC) + std::string(20, 'x')));
    ASSERT_TRUE(SendRaw(cmdQueue, MSG_HEAD_MAGIC, MessageText(0, "", MSG_TAIL_MAGIC)));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(SendRaw(cmdQueue, MSG_HEAD_MAGIC, MessageText(MSG_CMD_KEEPLIVE, "", MSG_TAIL_MAGIC)));
    }
    ASSERT_TRUE(SendRaw(cmdQueue, MSG_HEAD_MAGIC, MessageText(MSG_CMD_FORMAT, "", MSG_TAIL_MAGIC)));
    ASSERT_TRUE(SendRaw(cmdQueue, MSG_HEAD_MAGIC, MessageText(4, "", MSG_TAIL_MAGIC)));
    ASSERT_TRUE(SendRaw(cmdQueue, MSG_HEAD_MAGIC, MessageText(MSG_CMD_REBOOT, "", MSG_TAIL_MAGIC)));
}

// stdout goes to a file while the channel runs; LOG_Init is not called, so
// every log line, the level-7 traces included, is printed there.
std::string RunReceiver() {
    std::fflush(stdout);
    int saved = dup(1);
    int out = open(kOutputFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    close(out);
    MSG_Init();
    bool rebooted = vigiltest::WaitForText("/sim/reboot.log", "reboot", 60);
    usleep(300000);  // let the passes after the reboot command show
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    EXPECT_TRUE(rebooted) << "the reboot command never ran";
    return vigiltest::ReadFile(kOutputFile);
}

TEST(MsgReceiver, ExecutesQueuedCommandsInOrderOnePerPoll) {
    msgtest::RemoveQueue(MSG_KEY_CMD);
    msgtest::RemoveQueue(MSG_KEY_ACK);
    int cmdQueue = msgget(MSG_KEY_CMD, IPC_CREAT | 0600);
    int ackQueue = msgget(MSG_KEY_ACK, IPC_CREAT | 0600);
    ASSERT_GE(cmdQueue, 0);
    ASSERT_GE(ackQueue, 0);
    QueueCommands(cmdQueue);

    const std::string out = WithoutLineNumbers(RunReceiver());

    const std::string opened = "MSG_Init.....\n[msg, L] queue :" + std::to_string(cmdQueue) +
                               " \n[msg, L] queue :" + std::to_string(ackQueue) + " \n";
    EXPECT_EQ(out.substr(0, opened.size()), opened);
    const std::vector<std::string> executed = Matches(out, R"(MSG_DataParse (-?[0-9]+)\n)");
    const std::vector<std::string> expected = {"-1", "0", "2", "2", "2", "2", "2", "3", "4", "1"};
    EXPECT_EQ(executed, expected);
    EXPECT_EQ(Matches(out, R"((MSG_DataParse!)\n)").size(), expected.size()) << "a malformed message reached the parser";
    EXPECT_EQ(Matches(out, R"((can not find cmd) \n)").size(), 3u);
    EXPECT_EQ(Matches(out, R"((REBOOT) \n)").size(), 1u);

    long type = 0;
    std::string reply;
    ASSERT_TRUE(msgtest::ReceiveRaw(ackQueue, &type, &reply)) << "no reply to the format command";
    EXPECT_EQ(reply, MessageText(MSG_CMD_FORMAT, "fail", MSG_TAIL_MAGIC));
    EXPECT_FALSE(msgtest::ReceiveRaw(ackQueue, &type, &reply)) << "more than one reply";

    // Every pass is one receive followed by the 100 ms pause, whatever it
    // took; the format service's own pause (s) falls inside a pass.
    std::string events;
    {
        std::lock_guard<std::mutex> lock(g_eventsLock);
        events = g_events;
    }
    EXPECT_TRUE(std::regex_match(events, std::regex("([RE]s*S)+[RE]?"))) << events;
    EXPECT_EQ(std::count(events.begin(), events.end(), 'R'), 13) << events;

    std::vector<std::string> names = ThreadNames();
    std::multiset<std::string> workers(names.begin(), names.end());
    EXPECT_EQ(workers.count("DataDeal_T"), 1u);
    EXPECT_EQ(workers.count("CheckProcess_T"), 1u);
}

}  // namespace
