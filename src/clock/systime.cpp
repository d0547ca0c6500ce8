// SPDX-License-Identifier: MIT
// Sets the system clock from a time record.
#include <sys/time.h>
#include <time.h>

#include "vigil/timeex.h"

void M_Pub_SetSysTime(const MY_TIMEEX_S *rec) {
    time_t seconds;
    if (M_Pub_SysTimeSeconds(rec, time(nullptr), &seconds) != 0) return;
    struct timeval tv;
    tv.tv_sec = seconds;
    tv.tv_usec = 0;
    // No time zone: the C library refuses (EINVAL, clock untouched) a call
    // that sets the time and the kernel's time zone together, and passing
    // none leaves that zone as it is.
    (void)settimeofday(&tv, nullptr);
}
