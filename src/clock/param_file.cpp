// SPDX-License-Identifier: MIT
// Opening and reading a time-parameter file: shared by the boot
// synchronisation and vigilctl, so that both accept exactly the same files.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys_call.h"
#include "vigil/timeex.h"

namespace {

bool IsRegularFile(const struct stat &st) { return S_ISREG(st.st_mode); }

}  // namespace

FILE *M_TimeParam_Open(const char *path) {
    // Anything but a regular file is refused before it is opened: opening a
    // device node can act on the device, and a FIFO waits for a writer.
    struct stat st;
    if (stat(path, &st) != 0) return nullptr;
    if (!IsRegularFile(st)) {
        errno = EINVAL;
        return nullptr;
    }
    // Non-blocking all the same: the path may have been replaced by a FIFO
    // since, and the boot must not wait for a writer that never comes. It
    // changes nothing for reading a regular file.
    int fd = SYS_Retry([&] { return open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) return nullptr;
    if (fstat(fd, &st) != 0 || !IsRegularFile(st)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    FILE *file = fdopen(fd, "rb");
    if (file == nullptr) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return file;
}

size_t M_TimeParam_Read(FILE *file, uint8_t image[MY_TIMEEX_IMAGE_BYTES]) {
    size_t got = 0;
    while (got < MY_TIMEEX_IMAGE_BYTES) {
        size_t n = fread(image + got, 1, MY_TIMEEX_IMAGE_BYTES - got, file);
        got += n;
        if (n > 0) continue;
        if (!ferror(file) || errno != EINTR) break;
        clearerr(file);
    }
    return got;
}

int M_TimeParam_Load(const char *path, MY_TIMEEX_S *rec) {
    FILE *file = M_TimeParam_Open(path);
    if (file == nullptr) return 0;
    uint8_t image[MY_TIMEEX_IMAGE_BYTES];
    size_t got = M_TimeParam_Read(file, image);
    fclose(file);
    if (got < MY_TIMEEX_IMAGE_BYTES) return 0;
    M_dataEncypt_Datafile(reinterpret_cast<char *>(image), MY_TIMEEX_IMAGE_BYTES);
    MY_TIMEEX_FIELDS_S fields;
    M_TimeEx_Decode(image, &fields);
    if (!M_TimeEx_InRange(&fields)) return 0;
    M_TimeEx_Load(image, rec);
    return 1;
}
