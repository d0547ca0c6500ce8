// SPDX-License-Identifier: MIT
// MSG_System: statuses, inherited descriptors, retried process creation,
// interrupted waits and concurrent callers.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "device.h"
#include "msg_testutil.h"
#include "vigil/system.h"

namespace {
std::atomic<int> g_usleepCalls{0};
}

// Counts the runner's pauses between process-creation attempts; the real
// usleep (or the sandbox's accelerated one) still does the sleeping.
extern "C" int usleep(useconds_t us) {
    using UsleepFn = int (*)(useconds_t);
    static UsleepFn real = reinterpret_cast<UsleepFn>(dlsym(RTLD_NEXT, "usleep"));
    ++g_usleepCalls;
    return real(us);
}

namespace {

using vigiltest::CaptureStdout;

TEST(MsgSystem, NullCommandRunsNothingAndLogsNothing) {
    std::string out = CaptureStdout(
        [](void *) {
            g_usleepCalls = 0;
            int32_t rc = MSG_System(nullptr);
            std::printf("rc=%d pauses=%d\n", rc, g_usleepCalls.load());
        },
        nullptr);
    EXPECT_EQ(out, "rc=-1 pauses=0\n");
}

TEST(MsgSystem, ReturnsTheRawWaitStatus) {
    struct Row {
        const char *command;
        int32_t status;
    };
    const Row rows[] = {
        {"true", 0},
        {"exit 3", 3 << 8},
        {"exit 255", 255 << 8},
        {"kill -9 $$", 9},   // killed: the signal in bits 0-6, no exit code
        {"kill -15 $$", 15},
    };
    for (const auto &[command, status] : rows) {
        EXPECT_EQ(MSG_System(command), status) << "command: " << command;
    }
}

// The command sees 0, 1 and 2 but neither a low nor the highest descriptor
// the caller holds open without close-on-exec.
TEST(MsgSystem, CommandInheritsOnlyStandardDescriptors) {
    std::string out = CaptureStdout(
        [](void *) {
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 2);
            int top = getdtablesize() - 1;
            dup2(devnull, 9);
            dup2(devnull, top);
            char command[256];
            std::snprintf(command, sizeof command,
                          "for fd in 0 1 2 %d 9 %d; do [ -e /proc/$$/fd/$fd ] && printf '%%s ' $fd; done; echo",
                          devnull, top);
            std::fflush(stdout);
            int32_t rc = MSG_System(command);
            std::printf("rc=%d\n", rc);
        },
        nullptr);
    EXPECT_EQ(out, "0 1 2 \nrc=0\n");
}

// RLIMIT_NPROC of 0 for an unprivileged user makes every vfork fail with
// EAGAIN; root would be exempt, so a root test drops to "nobody" first.
TEST(MsgSystem, ProcessCreationFailureIsRetriedTwentyTimes) {
    std::string out = CaptureStdout(
        [](void *) {
            struct rlimit none = {0, 0};
            if (setrlimit(RLIMIT_NPROC, &none) != 0) std::printf("setrlimit failed\n");
            if (getuid() == 0 && setuid(65534) != 0) std::printf("setuid failed\n");
            g_usleepCalls = 0;
            int32_t rc = MSG_System("true");
            std::printf("rc=%d pauses=%d\n", rc, g_usleepCalls.load());
        },
        nullptr);
    EXPECT_EQ(msgtest::WithoutLineNumbers(out), "[msg, L] fork failed retry=-1\nrc=-1 pauses=20\n");
}

std::atomic<int> g_alarms{0};
void CountAlarm(int) { ++g_alarms; }

// A handler installed without SA_RESTART makes waitpid fail with EINTR;
// the runner must wait again and still return the child's status.
TEST(MsgSystem, InterruptedWaitIsRepeated) {
    struct sigaction sa = {};
    sa.sa_handler = CountAlarm;
    sigemptyset(&sa.sa_mask);
    struct sigaction old = {};
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    struct itimerval every20ms = {{0, 20000}, {0, 20000}};
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &every20ms, nullptr);
    int32_t rc = MSG_System("sleep 0.5; exit 4");
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(rc, 4 << 8);
    EXPECT_GT(g_alarms.load(), 0) << "no signal arrived during the wait";
}

TEST(MsgSystem, ConcurrentCallersEachGetTheirOwnStatus) {
    constexpr int kRounds = 20;
    auto run = [](int code, int *mismatches) {
        std::string command = "exit " + std::to_string(code);
        for (int i = 0; i < kRounds; ++i) {
            if (MSG_System(command.c_str()) != (code << 8)) ++*mismatches;
        }
    };
    int mismatchesA = 0;
    int mismatchesB = 0;
    std::thread a(run, 5, &mismatchesA);
    std::thread b(run, 7, &mismatchesB);
    a.join();
    b.join();
    EXPECT_EQ(mismatchesA, 0) << "caller expecting exit 5";
    EXPECT_EQ(mismatchesB, 0) << "caller expecting exit 7";
}

}  // namespace
