// SPDX-License-Identifier: MIT
// The stand-ins of channel_fakes.h. They replace C library calls by
// defining them in the fuzz program itself, which the dynamic linker then
// prefers over the C library's.
#include "channel_fakes.h"
#include "fuzz_check.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "msg_internal.h"
#include "status.h"
#include "vigil/log.h"
#include "vigil/system.h"

namespace fuzzfake {

Channel g_channel;

void Reset() { g_channel = Channel(); }

namespace {

// The receiver runs on a thread of its own, as in the daemon: it detaches
// and names itself, which must not happen to the fuzzer's main thread. It is
// started once and kept: between inputs it waits inside its own receive, so
// an input costs no thread and no jump out of the code under test (a thread
// per input, left by longjmp, now and then broke the sanitizer runtime's
// idea of the thread's stack under qemu-i386).
sem_t g_inputReady;  // the main thread has set up the next input
sem_t g_passDone;    // the receiver is back at its receive
bool g_receiverStarted = false;

void *ReceiverThread(void *unused) {
    (void)unused;
    DataDeal_T(nullptr);  // never returns
    return nullptr;
}

}  // namespace

void RunReceiverOnePass() {
    if (g_receiverStarted) {
        sem_post(&g_inputReady);
    } else {
        sem_init(&g_inputReady, 0, 0);
        sem_init(&g_passDone, 0, 0);
        pthread_t thread;
        FUZZ_REQUIRE(pthread_create(&thread, nullptr, ReceiverThread, nullptr) == 0, "receiver thread");
        g_receiverStarted = true;
    }
    while (sem_wait(&g_passDone) != 0) {
    }
}

// On the receiver thread, at each receive: the second one ends the pass.
// It waits there for the next input, which then counts as its first.
void EndPassAtSecondReceive() {
    if (g_channel.receives < 2) return;
    sem_post(&g_passDone);
    while (sem_wait(&g_inputReady) != 0) {
    }
    g_channel.receives = 1;
}

}  // namespace fuzzfake

using fuzzfake::g_channel;

namespace {

// The kernel's message buffer: a type word as wide as long, then the text.
long *TypeOf(void *msgp) { return static_cast<long *>(msgp); }
char *TextOf(void *msgp) { return static_cast<char *>(msgp) + sizeof(long); }

constexpr long kMsdosSuperMagic = 0x4D44;
constexpr long kExfatSuperMagic = 0x2011BAB0;
constexpr long kTmpfsMagic = 0x01021994;

}  // namespace

extern "C" {

int32_t MSG_System(const char *command) {
    if (command == nullptr) return -1;
    g_channel.commands.emplace_back(command);
    return g_channel.commandStatus;
}

void LOG_Write(int level, const char *format, ...) {
    (void)level;
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_channel.logLines.emplace_back(line);
}

int msgget(key_t key, int flags) {
    (void)flags;
    return key == MSG_KEY_CMD ? fuzzfake::kCmdQueueId : fuzzfake::kAckQueueId;
}

// No queue of the machine is ever looked at or changed from here.
int msgctl(int queueId, int command, struct msqid_ds *info) {
    (void)queueId;
    (void)command;
    (void)info;
    errno = EINVAL;
    return -1;
}

ssize_t msgrcv(int queueId, void *msgp, size_t msgsz, long msgtyp, int flags) {
    (void)msgtyp;
    ++g_channel.receives;
    fuzzfake::EndPassAtSecondReceive();
    if (queueId != fuzzfake::kCmdQueueId || !g_channel.hasIncoming) {
        errno = ENOMSG;
        return -1;
    }
    size_t n = g_channel.incomingText.size();
    if (n > msgsz) {
        // The kernel leaves a message it may not cut on the queue.
        if ((flags & MSG_NOERROR) == 0) {
            errno = E2BIG;
            return -1;
        }
        n = msgsz;
    }
    g_channel.hasIncoming = false;
    *TypeOf(msgp) = g_channel.incomingType;
    std::memcpy(TextOf(msgp), g_channel.incomingText.data(), n);
    return static_cast<ssize_t>(n);
}

int msgsnd(int queueId, const void *msgp, size_t msgsz, int flags) {
    (void)flags;
    void *buffer = const_cast<void *>(msgp);
    g_channel.sent.push_back({queueId, *TypeOf(buffer), std::string(TextOf(buffer), msgsz)});
    return 0;
}

int statfs(const char *path, struct statfs *buf) {
    (void)path;
    std::memset(buf, 0, sizeof *buf);
    switch (g_channel.card) {
    case fuzzfake::Card::kStatfsFails: errno = EIO; return -1;
    case fuzzfake::Card::kFat: buf->f_type = kMsdosSuperMagic; return 0;
    case fuzzfake::Card::kExfat: buf->f_type = kExfatSuperMagic; return 0;
    case fuzzfake::Card::kOther: buf->f_type = kTmpfsMagic; return 0;
    }
    return 0;
}

int umount2(const char *target, int flags) {
    (void)target;
    (void)flags;
    ++g_channel.forcedUnmounts;
    if (g_channel.umountFails) {
        errno = EBUSY;
        return -1;
    }
    return 0;
}

// The format's settle pause and any retry pause: nothing to wait for here.
int usleep(useconds_t us) {
    (void)us;
    return 0;
}

}  // extern "C"

// The card check: a block device or not, as the scene says. What it hands
// out is a real descriptor, so the oracle can tell whether it was closed.
int32_t MSG_OpenCard(const char *path, char *why, size_t whyBytes) {
    fuzzfake::Channel &ch = fuzzfake::g_channel;
    if (!ch.pathIsBlockDevice) {
        std::snprintf(why, whyBytes, "not a block device %s", path);
        return -1;
    }
    ch.heldCard = open("/dev/null", O_RDONLY | O_CLOEXEC);
    FUZZ_REQUIRE(ch.heldCard >= 0, "/dev/null opens");
    return ch.heldCard;
}

// The status file lives in the runtime folder, outside the fuzzed code.
void STATUS_KeepAlive(const char *, int64_t, bool) {}
void STATUS_FormatAnswer(bool) {}
