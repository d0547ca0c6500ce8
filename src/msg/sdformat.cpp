// SPDX-License-Identifier: MIT
// SD card format service: unmounts the card's FAT or exFAT file system at
// /sd, formats the device named in the command as FAT32 and answers "ok" or
// "fail" on the reply queue. Runs on DataDeal_T and holds it throughout, so
// commands (heartbeats too) wait in the queue while a format runs.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "msg_internal.h"
#include "vigil/log.h"

namespace {

constexpr const char *kSdMountPoint = "/sd";
// statfs f_type values of the file systems a card comes with.
constexpr long kMsdosSuperMagic = 0x4D44;  // FAT12, FAT16, FAT32
constexpr long kExfatSuperMagic = 0x2011BAB0;
// Lazy as well as forced: a file still open on the card must not keep the
// mount alive and the format from starting.
constexpr const char *kLazyUmountCommand = "umount -lf /sd";
// Gives the kernel time to let go of the block device after the unmount.
constexpr useconds_t kSettleAfterUmountUs = 500000;
constexpr size_t kDevicePathMaxChars = 31;
constexpr size_t kCommandBytes = 128;
// The command runs through the shell, so the path must not be able to
// reach it as anything but one plain word.
constexpr const char *kPathPunctuation = "/_-.";
constexpr const char *kReplyOk = "ok";
constexpr const char *kReplyFail = "fail";

bool IsPathChar(char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= 'a' && c <= 'z') return true;
    if (c >= '0' && c <= '9') return true;
    return c != '\0' && std::strchr(kPathPunctuation, c) != nullptr;
}

bool IsAcceptedPath(const char *path) {
    if (path[0] != '/') return false;
    for (const char *p = path; *p != '\0'; ++p) {
        if (!IsPathChar(*p)) return false;
    }
    return true;
}

// mkdosfs -I writes a file system over whatever it is given, a regular
// file such as the run log as readily as the card: only a block device can
// be a card. stat, not lstat: the card may be named through a by-id or
// by-path link.
bool IsBlockDevice(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISBLK(info.st_mode);
}

bool IsFormattablePath(const char *path) { return IsAcceptedPath(path) && IsBlockDevice(path); }

// The payload up to its first NUL, cut to 31 characters: the application
// may fill all 32 bytes without a terminator.
void TakeDevicePath(const MSG_DATA_S *record, char (&path)[kDevicePathMaxChars + 1]) {
    std::memset(path, 0, sizeof path);
    for (size_t i = 0; i < kDevicePathMaxChars && record->data[i] != '\0'; ++i) {
        path[i] = record->data[i];
    }
}

// The shell's wait status, read as the outcome of the format.
void ReplyToStatus(int32_t status) {
    // Bits 0..6 set: the shell died of a signal, or no shell ran at all (-1).
    if ((status & 0x7f) != 0) {
        LOG_Write(kLevelRunLog, "[%s, %d] format sd exist abnormally \n", MSG_LOG_SRC, __LINE__);
        MSG_SendReply(MSG_CMD_FORMAT, kReplyFail);
        return;
    }
    int32_t exitCode = (status >> 8) & 0xff;
    if (exitCode != 0) {
        LOG_Write(kLevelRunLog, "[%s, %d] format sd fail, result=%d \n", MSG_LOG_SRC, __LINE__,
                  exitCode);
        MSG_SendReply(MSG_CMD_FORMAT, kReplyFail);
        return;
    }
    LOG_Write(kLevelRunLog, "[%s, %d] format sd scuess %d \n", MSG_LOG_SRC, __LINE__, exitCode);
    MSG_SendReply(MSG_CMD_FORMAT, kReplyOk);
}

// Returns mkdosfs's wait status, through the shell.
int32_t UnmountAndFormat(const char *path) {
    MSG_UmountSd();
    usleep(kSettleAfterUmountUs);

    std::printf("mkdosfs -F 32  -I %s\n", path);
    // The shell writes to the same descriptor; keep the lines in order.
    std::fflush(stdout);
    // -F 32: FAT32 whatever the card's size; -I: the card is formatted as a
    // whole disk, without a partition table.
    char command[kCommandBytes];
    std::memset(command, 0, sizeof command);
    std::snprintf(command, sizeof command, "mkdosfs -F 32 -I %s", path);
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
    if (!IsFormattablePath(path)) {
        MSG_SendReply(MSG_CMD_FORMAT, kReplyFail);
        return;
    }
    // From here until mkdosfs is done no heartbeat is taken off the queue.
    // The reply is sent after: a reply that cannot be sent is no format.
    MSG_HoldKeepLive();
    int32_t status = UnmountAndFormat(path);
    MSG_ReleaseKeepLive();
    ReplyToStatus(status);
}
