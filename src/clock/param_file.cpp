// SPDX-License-Identifier: MIT
// Reading a time-parameter file: shared by the boot synchronisation and
// vigilctl, so that both accept exactly the same files.
#include <errno.h>
#include <stdio.h>

#include "vigil/timeex.h"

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
