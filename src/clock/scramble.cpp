// SPDX-License-Identifier: MIT
// The scrambler of the time-parameter files: XOR with the build's key.
#include <stdio.h>

#include "scramble_key.h"
#include "vigil/timeex.h"

int M_dataEncypt_Datafile(char *buf, int len) {
    if (buf == nullptr || len <= 0) {
        printf("##%s, %d data error, len %d\n", __func__, __LINE__, len);
        return -1;
    }
    // The key restarts after its last character, not after its NUL.
    const char *key = kScrambleKey;
    for (int i = 0; i < len; ++i) {
        buf[i] = static_cast<char>(buf[i] ^ *key);
        if (*++key == '\0') key = kScrambleKey;
    }
    return len;
}
