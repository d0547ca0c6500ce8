// SPDX-License-Identifier: MIT
// Power-safe replacement of small files in one folder (the time files).
//
// A file is written under a temporary name, synced, renamed over the old
// one and synced again through the descriptor that is still open, then the
// folder is synced. The second file sync matters on vfat, the device's
// /appfs: rename writes the new directory entry with size 0 and no first
// cluster, and the size and cluster reach the disk only when the inode is
// written back, about 30 s later; a folder sync does not write it. Without
// that sync a power cut right after a save leaves the file empty.
//
// The temporary file is created with O_EXCL and O_NOFOLLOW: vigilctl runs
// as root, and a symlink planted at the temporary name must not lead it to
// cut some other file. Savers take an advisory lock in vigil's runtime
// folder (not on the files' folder, which any reader of it could hold), so
// under it a temporary file that already exists is a leftover (a save cut
// by a power loss) and is removed, never written through. A symlink there
// is taken for a leftover only when root or this user made it, as the
// kernel trusts links in shared folders; one of anyone else's is refused
// and left for a person to look at.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "rundir.h"
#include "sys_call.h"
#include "vigilctl.h"

namespace {

constexpr const char *kTempSuffix = ".new";
constexpr mode_t kFileMode = 0644;
// Another save holds the lock for a few milliseconds; one that holds it
// longer is stopped or hung, and a power-off hook must not wait on it.
constexpr int kLockWaitMs = 5000;
constexpr int kLockPollMs = 10;

int WriteAll(int fd, const uint8_t *buf, size_t len) { return SYS_WriteAll(fd, buf, len) == len ? 0 : -1; }

int FsyncRetry(int fd) { return SYS_Retry([&] { return fsync(fd); }) == 0 ? 0 : -1; }

// The wait is counted in pauses, not read off the clock: a save made under
// a clock that stands still (a test's frozen time) still ends its wait.
int LockWithin(int fd, int waitMs) {
    for (int waited = 0;; waited += kLockPollMs) {
        SysPollStep step = SYS_TryLock(fd);
        if (step != kSysPollWait) return step == kSysPollDone ? 0 : -1;
        if (waited >= waitMs) {
            errno = EWOULDBLOCK;
            return -1;
        }
        usleep(kLockPollMs * 1000);
    }
}

// The last component of path.
const char *BaseName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// A symlink made by someone other than root or this user.
bool ForeignLink(int folderFd, const char *name) {
    struct stat st;
    if (fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISLNK(st.st_mode) && st.st_uid != 0 && st.st_uid != geteuid();
}

// Creates the temporary file, removing a leftover of that name once. A
// foreign link there fails with ELOOP and stays.
int CreateTemp(int folderFd, const char *temp) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(folderFd, temp, flags, kFileMode);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (ForeignLink(folderFd, temp)) {
        errno = ELOOP;
        return -1;
    }
    if (unlinkat(folderFd, temp, 0) != 0) return -1;
    return openat(folderFd, temp, flags, kFileMode);
}

int CloseKeepingErrno(int fd) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

}  // namespace

int CTL_LockSavers() {
    int fd = MSG_OpenRuntimeLock(MSG_TIME_SAVE_LOCK_NAME);
    if (fd < 0) return -1;
    if (LockWithin(fd, kLockWaitMs) != 0) return CloseKeepingErrno(fd);
    return fd;
}

int CTL_OpenFolderOf(const char *path) {
    char folder[256];
    const char *base = BaseName(path);
    size_t len = static_cast<size_t>(base - path);
    if (len > 1) --len;  // the folder without its trailing '/', except "/"
    if (len == 0) {
        folder[0] = '.';
        len = 1;
    } else if (len >= sizeof folder) {
        errno = ENAMETOOLONG;
        return -1;
    } else {
        memcpy(folder, path, len);
    }
    folder[len] = '\0';
    return open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int CTL_ReplaceFile(int folderFd, const char *path, const uint8_t *buf, size_t len) {
    const char *base = BaseName(path);
    char temp[256];
    if (snprintf(temp, sizeof temp, "%s%s", base, kTempSuffix) >= static_cast<int>(sizeof temp)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = CreateTemp(folderFd, temp);
    if (fd < 0) return -1;
    if (WriteAll(fd, buf, len) != 0 || FsyncRetry(fd) != 0 || renameat(folderFd, temp, folderFd, base) != 0) {
        int saved = errno;
        close(fd);
        unlinkat(folderFd, temp, 0);
        errno = saved;
        return -1;
    }
    if (FsyncRetry(fd) != 0) return CloseKeepingErrno(fd);
    if (close(fd) != 0) return -1;
    return FsyncRetry(folderFd);
}
