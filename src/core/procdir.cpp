// SPDX-License-Identifier: MIT
#include "procdir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>

#include "sys_call.h"

// The kernel's linux_dirent64 record: u64 inode, s64 offset, u16 record
// length, u8 type, then the NUL-terminated name. glibc's dirent64 mirrors it;
// the fields are read by offset, never through a cast of the buffer.
constexpr size_t kDirentRecLenOffset = offsetof(struct dirent64, d_reclen);
constexpr size_t kDirentNameOffset = offsetof(struct dirent64, d_name);
static_assert(kDirentRecLenOffset == 16, "linux_dirent64 d_reclen offset");
static_assert(kDirentNameOffset == 19, "linux_dirent64 d_name offset");
static_assert(sizeof(dirent64::d_reclen) == sizeof(uint16_t), "linux_dirent64 d_reclen width");

static int OpenRetry(const char *path, int flags) {
    return SYS_Retry([&] { return open(path, flags | O_CLOEXEC); });
}

bool ProcDirOpen(ProcDir *dir, const char *path) {
    dir->fd = OpenRetry(path, O_RDONLY | O_DIRECTORY);
    dir->pos = 0;
    dir->len = 0;
    return dir->fd >= 0;
}

const char *ProcDirNext(ProcDir *dir) {
    if (dir->pos >= dir->len) {
        ssize_t n = SYS_Retry([&] { return getdents64(dir->fd, dir->buf, sizeof dir->buf); });
        if (n <= 0) return nullptr;
        dir->pos = 0;
        dir->len = static_cast<size_t>(n);
    }
    const unsigned char *rec = dir->buf + dir->pos;
    uint16_t reclen;
    memcpy(&reclen, rec + kDirentRecLenOffset, sizeof reclen);
    dir->pos += reclen;
    return reinterpret_cast<const char *>(rec + kDirentNameOffset);
}

void ProcDirClose(ProcDir *dir) {
    close(dir->fd);
    dir->fd = -1;
}

ssize_t ReadFileHead(const char *path, void *buf, size_t size) {
    int fd = OpenRetry(path, O_RDONLY);
    if (fd < 0) return -1;
    // A stat file arrives whole in one read; the loop is for files that
    // hand out less per call.
    size_t got = 0;
    while (got < size) {
        unsigned char *at = static_cast<unsigned char *>(buf) + got;
        ssize_t n = SYS_Retry([&] { return read(fd, at, size - got); });
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return static_cast<ssize_t>(got);
}

bool FormatStatPath(char *buf, size_t size, const char *dir, int pid) {
    char digits[12];  // "-2147483648"
    size_t nd = 0;
    unsigned magnitude = pid < 0 ? 0u - static_cast<unsigned>(pid) : static_cast<unsigned>(pid);
    do {
        digits[nd++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (pid < 0) digits[nd++] = '-';
    static const char kTail[] = "/stat";
    size_t dirLen = strlen(dir);
    if (dirLen + 1 + nd + sizeof kTail > size) return false;
    char *at = buf;
    memcpy(at, dir, dirLen);
    at += dirLen;
    *at++ = '/';
    while (nd > 0) *at++ = digits[--nd];
    memcpy(at, kTail, sizeof kTail);
    return true;
}
