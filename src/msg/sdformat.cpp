// SPDX-License-Identifier: MIT
// SD card format service: unmounts the card's FAT or exFAT file system at
// /sd, formats the device named in the command as FAT32 and answers "ok" or
// "fail" on the reply queue. Runs on DataDeal_T and holds it throughout, so
// commands (heartbeats too) wait in the queue while a format runs.
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "msg_internal.h"
#include "status.h"
#include "vigil/log.h"
#include "vigil/settings.h"

namespace {

constexpr const char *kSdMountPoint = VIGIL_SD_MOUNT;
// statfs f_type values of the file systems a card comes with.
constexpr long kMsdosSuperMagic = 0x4D44;  // FAT12, FAT16, FAT32
constexpr long kExfatSuperMagic = 0x2011BAB0;
// Lazy as well as forced: a file still open on the card must not keep the
// mount alive and the format from starting.
constexpr const char *kLazyUmountCommand = "umount -lf " VIGIL_SD_MOUNT;
// Gives the kernel time to let go of the block device after the unmount.
constexpr useconds_t kSettleAfterUmountUs = 500000;
constexpr size_t kDevicePathMaxChars = 31;
constexpr size_t kCommandBytes = 128;
// "/proc/PID/fd/FD", the name mkdosfs is given for the held card.
constexpr size_t kHeldCardPathBytes = 48;
static_assert(sizeof VIGIL_FORMAT_COMMAND + kHeldCardPathBytes <= kCommandBytes,
              "the format command and the held card's name fit the command line");
// The command runs through the shell, so the path must not be able to
// reach it as anything but one plain word.
constexpr const char *kPathPunctuation = "/_-.";
constexpr const char *kReplyOk = "ok";
constexpr const char *kReplyFail = "fail";

// The reply, and the status file's record of the last format.
void Answer(bool ok) {
    STATUS_FormatAnswer(ok);
    MSG_SendReply(MSG_CMD_FORMAT, ok ? kReplyOk : kReplyFail);
}

bool IsPathChar(char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= 'a' && c <= 'z') return true;
    if (c >= '0' && c <= '9') return true;
    return c != '\0' && std::strchr(kPathPunctuation, c) != nullptr;
}

// nullptr when the path may reach the shell, else why not. The path
// itself is not logged with the reason: it may hold anything.
const char *PathRefusal(const char *path) {
    if (path[0] == '\0') return "no device named";
    if (path[0] != '/') return "not an absolute path";
    for (const char *p = path; *p != '\0'; ++p) {
        if (!IsPathChar(*p)) return "bad characters";
    }
    return nullptr;
}

// mkdosfs -I writes a file system over whatever it is given, a regular
// file such as the run log as readily as the card: only a block device can
// be a card. Returns the held card (MSG_OpenCard) or -1, with the reason
// logged after the FORMAT line.
int32_t CheckCard(const char *path) {
    char why[kCardRefusalBytes];
    const char *refusal = PathRefusal(path);
    int32_t held = -1;
    if (refusal == nullptr) {
        held = MSG_OpenCard(path, why, sizeof why);
        refusal = why;
    }
    if (held < 0) {
        LOG_Write(kLevelRunLog, "[%s, %d] format sd refused: %s\n", MSG_LOG_SRC, __LINE__, refusal);
    }
    return held;
}

// The payload up to its first NUL, cut to 31 characters: the application
// may fill all 32 bytes without a terminator.
void TakeDevicePath(const MSG_DATA_S *record, char (&path)[kDevicePathMaxChars + 1]) {
    std::memset(path, 0, sizeof path);
    for (size_t i = 0; i < kDevicePathMaxChars && record->data[i] != '\0'; ++i) {
        path[i] = record->data[i];
    }
}

// vigild's own entry for the held card, not /proc/self: mkdosfs is
// another process, and the descriptor is not its own (the runner closes
// everything above 2 in the child).
void HeldCardPath(int32_t held, char *node, size_t nodeBytes) {
    std::snprintf(node, nodeBytes, "/proc/%ld/fd/%d", static_cast<long>(getpid()),
                  static_cast<int>(held));
}

// The shell's wait status, read as the outcome of the format.
void ReplyToStatus(int32_t status) {
    // Bits 0..6 set: the shell died of a signal, or no shell ran at all (-1).
    if ((status & 0x7f) != 0) {
        LOG_Write(kLevelRunLog, "[%s, %d] format sd exist abnormally \n", MSG_LOG_SRC, __LINE__);
        Answer(false);
        return;
    }
    int32_t exitCode = (status >> 8) & 0xff;
    if (exitCode != 0) {
        LOG_Write(kLevelRunLog, "[%s, %d] format sd fail, result=%d \n", MSG_LOG_SRC, __LINE__,
                  exitCode);
        Answer(false);
        return;
    }
    LOG_Write(kLevelRunLog, "[%s, %d] format sd scuess %d \n", MSG_LOG_SRC, __LINE__, exitCode);
    Answer(true);
}

// Returns mkdosfs's wait status, through the shell. The diagnostic names
// the path asked for; the command names the held card, which the path may
// no longer lead to.
int32_t UnmountAndFormat(const char *path, int32_t held) {
    MSG_UmountSd();
    usleep(kSettleAfterUmountUs);

    std::printf(VIGIL_FORMAT_ECHO " %s\n", path);
    // The shell writes to the same descriptor; keep the lines in order.
    std::fflush(stdout);
    // -F 32: FAT32 whatever the card's size; -I: the card is formatted as a
    // whole disk, without a partition table.
    char card[kHeldCardPathBytes];
    HeldCardPath(held, card, sizeof card);
    char command[kCommandBytes];
    std::memset(command, 0, sizeof command);
    std::snprintf(command, sizeof command, VIGIL_FORMAT_COMMAND " %s", card);
    return MSG_System(command);
}

}  // namespace

int32_t MSG_SdMounted() {
    struct statfs info;
    if (statfs(kSdMountPoint, &info) != 0) {
        LOG_Write(kLevelRunLog, "[%s, %d] sd statfs() error\n", MSG_LOG_SRC, __LINE__);
        return 0;
    }
    long type = static_cast<long>(info.f_type);
    return (type == kMsdosSuperMagic || type == kExfatSuperMagic) ? 1 : 0;
}

int32_t MSG_UmountSd() {
    if (MSG_SdMounted() == 0) return 0;
    if (umount2(kSdMountPoint, MNT_FORCE) != 0) {
        LOG_Write(kLevelRunLog, "[%s, %d] umount sd card fail,umount again\n", MSG_LOG_SRC,
                  __LINE__);
        MSG_System(kLazyUmountCommand);
    } else {
        LOG_Write(kLevelRunLog, "[%s, %d] umount sd card ok\n", MSG_LOG_SRC, __LINE__);
    }
    return 0;
}

void MSG_FormatSd(const MSG_DATA_S *record) {
    LOG_Write(kLevelRunLog, "[%s, %d] FORMAT \n", MSG_LOG_SRC, __LINE__);
    // The path is judged before anything happens to the card: a refused
    // request must not leave the application's card unmounted.
    char path[kDevicePathMaxChars + 1];
    TakeDevicePath(record, path);
    int32_t held = CheckCard(path);
    if (held < 0) {
        Answer(false);
        return;
    }
    // From here until mkdosfs is done no heartbeat is taken off the queue.
    // The reply is sent after: a reply that cannot be sent is no format.
    MSG_HoldKeepLive();
    int32_t status = UnmountAndFormat(path, held);
    MSG_ReleaseKeepLive();
    close(held);
    ReplyToStatus(status);
}
