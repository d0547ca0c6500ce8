// SPDX-License-Identifier: MIT
// Shared fixture pieces of the run-log tests: put the process back in the
// state of program load, and pin or break the time conversion.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "device.h"
#include "log_internal.h"

namespace logtest {

// The time every pinned line carries: 2031/02/03 04:05:06.
inline struct tm *PinnedLocalTime(const time_t *, struct tm *out) {
    std::memset(out, 0, sizeof *out);
    out->tm_year = 2031 - 1900;
    out->tm_mon = 1;
    out->tm_mday = 3;
    out->tm_hour = 4;
    out->tm_min = 5;
    out->tm_sec = 6;
    return out;
}
constexpr const char *kPinnedStamp = "2031/02/03 04:05:06 ";

inline struct tm *FailingLocalTime(const time_t *, struct tm *) { return nullptr; }

// Console mode, level limit 0, real time conversion, no run-log file.
inline void ResetLog() {
    g_logToFile = 0;
    g_logLevel = 0;
    g_logLocalTime = localtime_r;
    unlink(vigiltest::kRunLog);
}

inline off_t FileSize(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? st.st_size : -1;
}

}  // namespace logtest
