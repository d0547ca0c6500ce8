// SPDX-License-Identifier: MIT
// The daemon's end of the two queues, played by a test: raw messages taken
// and put byte for byte, so that what the client library sends and accepts
// is checked against the wire, not against the library's own encoding.
// Runs inside the device sandbox (its own IPC namespace); times are device
// seconds.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace clienttest {

struct RawMessage {
    long type = 0;
    std::string text;  // as received, at most 128 bytes
};

// The queue under key, -1 when there is none.
int QueueId(key_t key);
// Removes both of the channel's queues, so that a test starts without them.
void RemoveQueues();
// Creates the queue under key with mode (fails the test when it cannot).
int CreateQueue(key_t key, int mode);
// Permission bits of a queue.
int QueueMode(int queueId);
// Messages waiting on a queue.
int QueueCount(int queueId);
// Makes the queue's last reader a process that has ended, as a vigild
// that died leaves it: a child takes one message and exits.
void LeaveReaderGone(int queueId);

// A stand-in for a running vigild: a child process that carries vigild's
// name and takes a message of its own off the command queue, as vigild
// does when it opens it, so that it is the queue's last receiver. It takes
// nothing else and lives until StopVigild. Whenever the test takes a
// message off that queue (Take, WaitFor) the stand-in takes one of its own
// after it, so that it stays the last receiver.
pid_t StartVigild(int cmdQueueId);
void StopVigild(pid_t pid);
// The pid of the command queue's last receiver.
pid_t LastReceiver(int queueId);

// Takes the first message without waiting; false when the queue is empty.
bool Take(int queueId, RawMessage *msg);
void Put(int queueId, long type, const std::string &text);
// Waits up to seconds for a message with this cmd, dropping the others.
bool WaitFor(int queueId, int32_t cmd, double seconds, RawMessage *msg);

// The 40-byte text of a record: cmd, data (padded with zeros to 32 bytes),
// tail, little-endian as on the device and on the build machine.
std::string RecordText(int32_t cmd, const std::string &data, int32_t tail = 0x8899);
// "0a1b..." for bytes, so that a mismatch shows the offending byte.
std::string Hex(const std::string &bytes);

// A command run to completion with its outputs and exit status.
struct Run {
    int status = -1;  // exit code, or -1 when it did not exit normally
    std::string out;
    std::string err;
};
Run RunProgram(const std::vector<std::string> &argv);
// Starts a program with its standard output and error appended to files.
pid_t Spawn(const std::vector<std::string> &argv, const std::string &outPath, const std::string &errPath);
// $VIGIL_BUILD/bin/<name>
std::string BuildProgram(const std::string &name);

}  // namespace clienttest
