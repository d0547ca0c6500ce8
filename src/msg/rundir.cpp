// SPDX-License-Identifier: MIT
// vigil's runtime folder and the queue group (rundir.h). Used by vigild, the
// client library and vigilctl alike; it depends on the C library only.
#include "rundir.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kFolderMode = 0750;
constexpr mode_t kGroupFolderMode = 0770;
constexpr mode_t kLockMode = 0640;
constexpr mode_t kGroupLockMode = 0660;
// NSS answers into buffers of the caller's; a group with many members
// needs more than the usual line.
constexpr size_t kNssBufBytes = 16384;

bool NamesGroup() { return VIGIL_QUEUE_GROUP[0] != '\0'; }

// Root's folder that nobody else but the group may write: nothing in it
// can have been put there by another user.
bool IsSafeFolder(const struct stat &st) {
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & S_IWOTH) == 0;
}

int OpenFolder() { return open(VIGIL_RUNTIME_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

// Creates a lock file that is missing, then opens it read-only (flock
// needs no more) and without blocking, so that nothing but a plain file is
// ever waited on.
int OpenLockAt(int folderFd, const char *name, mode_t mode) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = openat(folderFd, name, flags | O_CREAT, mode);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

}  // namespace

bool MSG_QueueGroup(gid_t *gid) {
    if (!NamesGroup()) return false;
    const char *name = VIGIL_QUEUE_GROUP;
    char *end = nullptr;
    unsigned long number = strtoul(name, &end, 10);
    if (end != name && *end == '\0') {
        *gid = static_cast<gid_t>(number);
        return true;
    }
    struct group entry;
    struct group *found = nullptr;
    char buf[kNssBufBytes];
    if (getgrnam_r(name, &entry, buf, sizeof buf, &found) != 0 || found == nullptr) return false;
    *gid = found->gr_gid;
    return true;
}

bool MSG_TrustedUser(uid_t uid) {
    gid_t gid;
    if (uid == 0) return true;
    if (!MSG_QueueGroup(&gid)) return false;
    struct passwd user;
    struct passwd *who = nullptr;
    char userBuf[kNssBufBytes];
    if (getpwuid_r(uid, &user, userBuf, sizeof userBuf, &who) != 0 || who == nullptr) return false;
    if (who->pw_gid == gid) return true;
    struct group entry;
    struct group *found = nullptr;
    char groupBuf[kNssBufBytes];
    if (getgrgid_r(gid, &entry, groupBuf, sizeof groupBuf, &found) != 0 || found == nullptr) return false;
    for (char **member = found->gr_mem; *member != nullptr; ++member) {
        if (strcmp(*member, who->pw_name) == 0) return true;
    }
    return false;
}

int MSG_MakeRuntimeDir() {
    gid_t gid = 0;
    const bool grouped = MSG_QueueGroup(&gid);
    if (mkdir(VIGIL_RUNTIME_DIR, kFolderMode) != 0 && errno != EEXIST) return -1;
    int fd = OpenFolder();
    if (fd < 0) return -1;
    // The folder's parent is root's: whatever is there was made by root,
    // but perhaps with other bits or another group.
    struct stat st;
    if (fstat(fd, &st) != 0 || fchown(fd, 0, gid) != 0 ||
        fchmod(fd, grouped ? kGroupFolderMode : kFolderMode) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    const char *const locks[] = {MSG_FORMAT_LOCK_NAME, MSG_TIME_SAVE_LOCK_NAME};
    for (const char *name : locks) {
        int lock = OpenLockAt(fd, name, grouped ? kGroupLockMode : kLockMode);
        if (lock < 0) continue;
        // Whatever the umask, the group's members take the locks too. A
        // lock left as it was still serves root; members are told ENOLCK.
        if (fchown(lock, 0, gid) == 0) fchmod(lock, grouped ? kGroupLockMode : kLockMode);
        close(lock);
    }
    close(fd);
    return 0;
}

int MSG_WriteRuntimeFile(const char *name, const char *text, size_t len) {
    int folder = OpenFolder();
    if (folder < 0) return -1;
    char temp[NAME_MAX + 1];
    snprintf(temp, sizeof temp, "%s.new", name);
    unlinkat(folder, temp, 0);
    int fd = openat(folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    int result = -1;
    if (fd >= 0) {
        bool written = write(fd, text, len) == static_cast<ssize_t>(len);
        close(fd);
        if (written) result = renameat(folder, temp, folder, name);
        if (result != 0) unlinkat(folder, temp, 0);
    }
    int saved = errno;
    close(folder);
    errno = saved;
    return result;
}

int MSG_PublishChannel() {
    char line[24];
    int len = snprintf(line, sizeof line, "%d\n", static_cast<int>(getpid()));
    return MSG_WriteRuntimeFile(MSG_CHANNEL_FILE_NAME, line, static_cast<size_t>(len));
}

int MSG_OpenRuntimeLock(const char *name) {
    int folder = OpenFolder();
    if (folder < 0 && errno == ENOENT && geteuid() == 0) {
        if (mkdir(VIGIL_RUNTIME_DIR, kFolderMode) == 0 || errno == EEXIST) folder = OpenFolder();
    }
    struct stat st;
    int fd = -1;
    if (folder >= 0 && fstat(folder, &st) == 0 && IsSafeFolder(st)) fd = OpenLockAt(folder, name, kLockMode);
    if (folder >= 0) close(folder);
    if (fd < 0) errno = ENOLCK;
    return fd;
}
