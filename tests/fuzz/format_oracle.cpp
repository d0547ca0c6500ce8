// SPDX-License-Identifier: MIT
#include "format_oracle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "channel_fakes.h"
#include "fuzz_check.h"

namespace fuzzfake {

namespace {

// DevicePathOf stops after this many characters even when no NUL comes first, so a data field
// filled to its end still yields a bounded path.
constexpr size_t kPathMaxChars = 31;
// Allowed only after a forced unmount failed on a mounted card; the command loop skips it and
// counts every other command as a mkdosfs run.
constexpr const char *kLazyUmount = "umount -lf /sd";
constexpr const char *kMkdosfsPrefix = "mkdosfs -F 32 -I ";

// Reads host byte order through memcpy, so any offset works; the caller must keep at + 4 within
// the text, which CheckedReplyText ensures by checking the size first.
int32_t GetInt32(const std::string &text, size_t at) {
    int32_t v;
    std::memcpy(&v, text.data() + at, sizeof v);
    return v;
}

bool IsPathChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '_' || c == '-' || c == '.';
}

// The reason logged after the FORMAT line of a refused path: what is wrong
// with its characters, or, for a plain path, what the card check found.
std::string RefusalOf(const std::string &path) {
    // Checks run in the order IsAcceptedDevicePath uses, so the first fault wins: "sd/x" gives
    // "not an absolute path", "/dev/s a" gives "bad characters", and "/dev/sda" without a block
    // device gives "not a block device /dev/sda".
    if (path.empty()) return "no device named";
    if (path[0] != '/') return "not an absolute path";
    for (char c : path) {
        if (!IsPathChar(c)) return "bad characters";
    }
    return "not a block device " + path;
}

// The log lines that give a refusal's reason, the "[msg, N] " cut off.
std::vector<std::string> RefusalLines() {
    // Only the text after this marker is kept, so whatever prefix the log puts before it is not
    // compared; each line holding the marker adds one reason.
    static const std::string kRefused = "format sd refused: ";
    std::vector<std::string> reasons;
    for (const std::string &line : g_channel.logLines) {
        size_t at = line.find(kRefused);
        if (at != std::string::npos) reasons.push_back(line.substr(at + kRefused.size()));
    }
    return reasons;
}

// Both the signal bits and the exit byte must be zero; of SetScene's statuses, 0, 0x10000 and 0x80
// pass, while 1 << 8, 127 << 8, 9 and -1 fail.
bool CleanExit(int32_t status) { return (status & 0x7f) == 0 && ((status >> 8) & 0xff) == 0; }

// The reply as the application reads it: type 0x1122, 40 bytes of text,
// cmd 3, the answer with zeros behind it, tail 0x8899.
std::string CheckedReplyText(const SentMessage &m) {
    FUZZ_REQUIRE(m.queueId == kAckQueueId, "the reply goes to the reply queue");
    FUZZ_REQUIRE(m.type == MSG_HEAD_MAGIC, "the reply's type is the head");
    FUZZ_REQUIRE(m.text.size() == MSG_TEXT_SIZE, "the reply has 40 bytes of text");
    FUZZ_REQUIRE(GetInt32(m.text, 0) == MSG_CMD_FORMAT, "the reply answers the format command");
    FUZZ_REQUIRE(GetInt32(m.text, 4 + MSG_DATA_LEN) == MSG_TAIL_MAGIC, "the reply ends in the tail");
    std::string data = m.text.substr(4, MSG_DATA_LEN);
    // c_str cuts the data at its first NUL, so "ok" followed by zeros gives "ok", and the next
    // check rejects any nonzero byte after it.
    std::string answer = data.c_str();
    FUZZ_REQUIRE(answer == "ok" || answer == "fail", "the reply says ok or fail");
    FUZZ_REQUIRE(data.find_first_not_of('\0', answer.size()) == std::string::npos,
                 "the reply's data is zero behind the answer");
    return answer;
}

}  // namespace

std::string DevicePathOf(const char (&data)[MSG_DATA_LEN]) {
    size_t n = 0;
    while (n < kPathMaxChars && data[n] != '\0') ++n;
    return std::string(data, n);
}

bool IsAcceptedDevicePath(const std::string &path) {
    if (path.empty() || path[0] != '/') return false;
    for (char c : path) {
        if (!IsPathChar(c)) return false;
    }
    return true;
}

void CheckFormatOutcome(const char (&data)[MSG_DATA_LEN]) {
    const Channel &ch = g_channel;
    // Checked first, so sent[0] is only read when exactly one reply exists.
    FUZZ_REQUIRE(ch.sent.size() == 1, "a format request is answered exactly once");
    std::string answer = CheckedReplyText(ch.sent[0]);

    const std::string path = DevicePathOf(data);
    // Only a block device is formatted: the card, never a file or folder.
    const bool accepted = IsAcceptedDevicePath(path) && ch.pathIsBlockDevice;
    FUZZ_REQUIRE(accepted || ch.forcedUnmounts == 0, "a refused path leaves the card mounted");
    const std::vector<std::string> refusals = RefusalLines();
    if (accepted) {
        FUZZ_REQUIRE(refusals.empty(), "an accepted path logs no refusal");
        // fcntl fails on a closed descriptor, so this proves the /dev/null descriptor handed out
        // by MSG_OpenCard was closed.
        FUZZ_REQUIRE(fcntl(ch.heldCard, F_GETFD) < 0, "the held card is let go after the format");
    } else {
        // The logged reason ends in a newline, which RefusalOf leaves out.
        FUZZ_REQUIRE(refusals.size() == 1 && refusals[0] == RefusalOf(path) + "\n",
                     "a refused path logs its one reason");
    }
    // mkdosfs gets the card the check held, through vigild's descriptor.
    const std::string heldCard =
        "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(ch.heldCard);
    // Only the FAT and exFAT scenes make statfs report a mounted card.
    const bool mounted = ch.card == Card::kFat || ch.card == Card::kExfat;
    size_t mkdosfsRuns = 0;
    for (const std::string &c : ch.commands) {
        if (c == kLazyUmount) {
            FUZZ_REQUIRE(mounted && ch.umountFails, "the lazy unmount runs only after a failed forced one");
            continue;
        }
        FUZZ_REQUIRE(accepted, "a refused path never reaches the runner");
        // The expected line names the held descriptor through this process's /proc fd folder,
        // because the format runs in the fuzz program itself.
        FUZZ_REQUIRE(c == kMkdosfsPrefix + heldCard, "the runner gets exactly the mkdosfs line of the held card");
        ++mkdosfsRuns;
    }
    FUZZ_REQUIRE(mkdosfsRuns == (accepted ? 1u : 0u), "an accepted path is formatted exactly once");
    // "ok" needs both an accepted path and a clean exit of its single mkdosfs run.
    const bool ok = accepted && CleanExit(ch.commandStatus);
    FUZZ_REQUIRE(answer == (ok ? "ok" : "fail"), "ok only when mkdosfs exited cleanly");
}

// Used for malformed messages and for records that are neither a format nor a reboot.
void CheckNoCommandNoReply() {
    FUZZ_REQUIRE(g_channel.commands.empty(), "a record that is no format or reboot runs nothing");
    FUZZ_REQUIRE(g_channel.sent.empty(), "only a format request is answered");
}

}  // namespace fuzzfake
