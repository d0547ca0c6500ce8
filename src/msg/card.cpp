// SPDX-License-Identifier: MIT
// The card a format names, held from the check to the end of the format.
// The path is looked up once: what mkdosfs is given is the node checked
// here, so a link repointed while the format waits cannot turn it onto a
// file or another device.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "msg_internal.h"

namespace {

bool IsMissing(int err) { return err == ENOENT || err == ENOTDIR; }

void SayWhy(char *why, size_t whyBytes, const char *path, int err) {
    if (IsMissing(err)) {
        std::snprintf(why, whyBytes, "no such device %s", path);
    } else {
        std::snprintf(why, whyBytes, "cannot open %s: %s", path, std::strerror(err));
    }
}

}  // namespace

int32_t MSG_OpenCard(const char *path, char *why, size_t whyBytes) {
    // O_PATH: a lookup that does not open the node's driver, so naming a
    // character device (a watchdog, a tape) has no effect on it.
    int held = open(path, O_PATH | O_CLOEXEC);
    if (held < 0) {
        SayWhy(why, whyBytes, path, errno);
        return -1;
    }
    struct stat info;
    if (fstat(held, &info) != 0 || !S_ISBLK(info.st_mode)) {
        close(held);
        std::snprintf(why, whyBytes, "not a block device %s", path);
        return -1;
    }
    return held;
}
