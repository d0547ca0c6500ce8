// SPDX-License-Identifier: MIT
// Stand-ins for everything around the command channel's decision code, so
// that a fuzz target runs it in-process, thousands of times a second, and
// can see what it did: a recording command runner, a recording run log, a
// queue that delivers one given message and records what is sent, a card
// state for statfs and umount2, and pauses that return at once. Nothing
// here runs a command, touches a real queue or a mount.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzfake {

// Queue ids the stand-in msgget hands out.
constexpr int kCmdQueueId = 101;
constexpr int kAckQueueId = 102;

// What /sd looks like to statfs.
enum class Card { kStatfsFails, kFat, kExfat, kOther };

struct SentMessage {
    int queueId;
    long type;
    std::string text;  // the msgsz bytes behind the type word
};

struct Channel {
    // Set by the target before the call.
    bool hasIncoming = false;
    long incomingType = 0;
    std::string incomingText;
    int32_t commandStatus = 0;  // what the runner returns for every command
    Card card = Card::kOther;
    bool umountFails = false;
    bool pathIsBlockDevice = false;  // what the card check finds at the format's path
    // Recorded.
    std::vector<std::string> commands;
    std::vector<SentMessage> sent;
    std::vector<std::string> logLines;  // formatted messages, all levels
    int receives = 0;
    int forcedUnmounts = 0;
    int heldCard = -1;  // the descriptor the card check handed out
};

extern Channel g_channel;

// Back to an empty channel before each input.
void Reset();

// Runs the real receiver thread body for one pass: it takes the incoming
// message, executes it, pauses, and is stopped when it asks the queue for
// the next message.
void RunReceiverOnePass();

}  // namespace fuzzfake
