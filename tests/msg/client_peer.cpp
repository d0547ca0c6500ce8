// SPDX-License-Identifier: MIT
#include "client_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "device.h"

namespace clienttest {

namespace {

// The largest message text this peer takes or puts; Take passes it to msgrcv as the buffer size,
// and Put refuses longer text before sending.
constexpr size_t kRawTextMax = 128;
// Both keys of the channel, walked by RemoveQueues.
constexpr key_t kChannelKeys[] = {VIGIL_QUEUE_KEY_CMD, VIGIL_QUEUE_KEY_ACK};
// The stand-in vigild's own message: a type the daemon's receiver drops.
constexpr long kProbeType = 7;
// The layout msgsnd and msgrcv expect: the type word first, then the text; the sizes passed to
// them count the text only.
struct RawBuffer {
    long type;
    char text[kRawTextMax];
};

// The running stand-in and the queue it serves; -1 when none runs.
pid_t g_standIn = -1;
int g_standInQueue = -1;

// The test took a message off the queue the stand-in serves, and so became
// its last receiver: the stand-in takes a message of its own again, as if
// it had taken the test's. Waits as long as the host needs.
void HandBack() {
    RawBuffer probe;
    probe.type = kProbeType;
    ASSERT_EQ(msgsnd(g_standInQueue, &probe, 0, IPC_NOWAIT), 0) << std::strerror(errno);
    while (LastReceiver(g_standInQueue) != g_standIn) {
        if (waitpid(g_standIn, nullptr, WNOHANG) == g_standIn) {
            ADD_FAILURE() << "the stand-in vigild has ended";
            g_standIn = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Lowest byte first, whatever the host's order: 2 gives bytes 02 00 00 00, and -1 gives four 0xff.
std::string Le32(int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((v >> shift) & 0xff));
    return bytes;
}

}  // namespace

// Flags 0 only look a queue up and never create one.
int QueueId(key_t key) { return msgget(key, 0); }

// A key with no queue is skipped, and removal errors are not reported.
void RemoveQueues() {
    for (key_t key : kChannelKeys) {
        int id = QueueId(key);
        if (id >= 0) msgctl(id, IPC_RMID, nullptr);
    }
}

// IPC_EXCL makes this fail when the key already has a queue, so RemoveQueues must run first; on
// failure the test is marked failed and -1 is returned.
int CreateQueue(key_t key, int mode) {
    int id = msgget(key, IPC_CREAT | IPC_EXCL | mode);
    EXPECT_GE(id, 0) << "msgget(0x" << std::hex << key << "): " << std::strerror(errno);
    return id;
}

int QueueMode(int queueId) {
    msqid_ds ds;
    if (msgctl(queueId, IPC_STAT, &ds) != 0) return -1;
    return ds.msg_perm.mode & 0777;
}

int QueueCount(int queueId) {
    msqid_ds ds;
    if (msgctl(queueId, IPC_STAT, &ds) != 0) return -1;
    return static_cast<int>(ds.msg_qnum);
}

// The message put first gives the child something to take; type 0 takes whichever comes first, and
// the child exits 0 only if it got one. Once reaped, msg_lrpid names a pid that no longer runs.
void LeaveReaderGone(int queueId) {
    Put(queueId, 0x1122, RecordText(2, ""));
    pid_t pid = fork();
    if (pid == 0) {
        RawBuffer buf;
        _exit(msgrcv(queueId, &buf, kRawTextMax, 0, IPC_NOWAIT) < 0 ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader took nothing";
}

pid_t LastReceiver(int queueId) {
    msqid_ds ds;
    if (msgctl(queueId, IPC_STAT, &ds) != 0) return -1;
    return ds.msg_lrpid;
}

// The child renames itself, then blocks for kProbeType messages only, so the test's own messages
// stay queued for the test; EINTR resumes the wait, and any other error (such as the queue being
// removed) ends it with status 1. The parent records the child and hands back once, so the child
// is already the last receiver when this returns; the result is -1 if it has ended by then.
pid_t StartVigild(int cmdQueueId) {
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_NAME, "vigild", 0, 0, 0);
        RawBuffer buf;
        // Takes each message of its own type as it comes, and only those.
        while (msgrcv(cmdQueueId, &buf, kRawTextMax, kProbeType, 0) >= 0 || errno == EINTR) {
        }
        _exit(1);
    }
    EXPECT_GT(pid, 0);
    if (pid <= 0) return -1;
    g_standIn = pid;
    g_standInQueue = cmdQueueId;
    HandBack();
    return g_standIn;
}

// Clearing g_standIn stops Take from handing back to a process that is gone.
void StopVigild(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (pid == g_standIn) g_standIn = -1;
}

bool Take(int queueId, RawMessage *msg) {
    RawBuffer buf;
    ssize_t got = msgrcv(queueId, &buf, kRawTextMax, 0, IPC_NOWAIT);
    if (got < 0) return false;
    if (g_standIn > 0 && queueId == g_standInQueue) HandBack();
    msg->type = buf.type;
    msg->text.assign(buf.text, static_cast<size_t>(got));
    return true;
}

// A fatal assertion here returns from Put only, and nothing is sent; IPC_NOWAIT turns a full queue
// into a test failure.
void Put(int queueId, long type, const std::string &text) {
    RawBuffer buf;
    ASSERT_LE(text.size(), kRawTextMax);
    buf.type = type;
    std::memcpy(buf.text, text.data(), text.size());
    ASSERT_EQ(msgsnd(queueId, &buf, text.size(), IPC_NOWAIT), 0) << std::strerror(errno);
}

// Only the first four bytes are compared. Every non-matching message is taken and lost, and on a
// timeout msg holds the last message that was taken.
bool WaitFor(int queueId, int32_t cmd, double seconds, RawMessage *msg) {
    const std::string wanted = Le32(cmd);
    return vigiltest::WaitUntil(
        [&] {
            while (Take(queueId, msg)) {
                if (msg->text.compare(0, 4, wanted) == 0) return true;
            }
            return false;
        },
        seconds);
}

// Example: cmd 3 and "/dev/mmcblk0" give 03 00 00 00, the 12 path bytes and 20 zeros, then 99 88
// 00 00, which is 40 bytes; data past 32 bytes is cut off.
std::string RecordText(int32_t cmd, const std::string &data, int32_t tail) {
    std::string padded = data.substr(0, 32);
    padded.resize(32, '\0');
    return Le32(cmd) + padded + Le32(tail);
}

// Bytes are read as unsigned char, so 0xff indexes the table as "ff" instead of going negative.
std::string Hex(const std::string &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex.push_back(kDigits[c >> 4]);
        hex.push_back(kDigits[c & 0xf]);
    }
    return hex;
}

// execv does not search PATH, so argv[0] must be a path. In the child, 126 means an output file
// could not be opened and 127 means the exec failed; the parent gets -1 when fork fails.
pid_t Spawn(const std::vector<std::string> &argv, const std::string &outPath, const std::string &errPath) {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out < 0 || err < 0) _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Spawn appends, so the fixed files are unlinked first to keep an earlier run's output out of this
// one. A failed fork or wait leaves status -1 and empty outputs, and so does a death by signal.
Run RunProgram(const std::vector<std::string> &argv) {
    const std::string outPath = "/tmp/run.out", errPath = "/tmp/run.err";
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    Run run;
    pid_t pid = Spawn(argv, outPath, errPath);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = vigiltest::ReadFile(outPath);
    run.err = vigiltest::ReadFile(errPath);
    return run;
}

// With VIGIL_BUILD unset, the path is relative to the working directory: "vigilctl" gives
// "./bin/vigilctl".
std::string BuildProgram(const std::string &name) {
    const char *build = std::getenv("VIGIL_BUILD");
    return std::string(build != nullptr ? build : ".") + "/bin/" + name;
}

}  // namespace clienttest
