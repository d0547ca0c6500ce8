// SPDX-License-Identifier: MIT
// The 19-character timestamp of a run-log line, "%04d/%02d/%02d
// %02d:%02d:%02d" of the local time. Written digit by digit: printf's
// machinery cost more instructions than the rest of a line together, on a
// path every log call takes. Fields outside the usual ranges go through
// snprintf, so every stamp reads exactly as that format prints it.
#include <cstdio>
#include <cstring>

#include "log_internal.h"

namespace {

constexpr int kStampChars = 19;
constexpr int kTmYearBase = 1900;
constexpr int kLargestFourDigits = 9999;
constexpr int kLargestTwoDigits = 99;

// width decimal digits of a value known to fit them, zero-padded.
void PutDigits(char *at, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

bool FitsTwoDigits(int value) { return value >= 0 && value <= kLargestTwoDigits; }

bool FitsDigitByDigit(const struct tm *t) {
    return t->tm_year >= -kTmYearBase && t->tm_year <= kLargestFourDigits - kTmYearBase && t->tm_mon >= -1 &&
           t->tm_mon < kLargestTwoDigits && FitsTwoDigits(t->tm_mday) && FitsTwoDigits(t->tm_hour) &&
           FitsTwoDigits(t->tm_min) && FitsTwoDigits(t->tm_sec);
}

// Out-of-range fields print wider than 19 characters; only the first 19
// are kept. Year and month are widened so their offsets cannot overflow.
void PrintWide(const struct tm *t, char *stamp) {
    char wide[96];
    snprintf(wide, sizeof wide, "%04lld/%02lld/%02d %02d:%02d:%02d", t->tm_year + 1900LL, t->tm_mon + 1LL,
             t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
    memcpy(stamp, wide, kStampChars);
}

}  // namespace

extern "C" void LOG_PrintStamp(const struct tm *local, char *stamp) {
    if (!FitsDigitByDigit(local)) {
        PrintWide(local, stamp);
        return;
    }
    PutDigits(stamp, local->tm_year + kTmYearBase, 4);
    stamp[4] = '/';
    PutDigits(stamp + 5, local->tm_mon + 1, 2);
    stamp[7] = '/';
    PutDigits(stamp + 8, local->tm_mday, 2);
    stamp[10] = ' ';
    PutDigits(stamp + 11, local->tm_hour, 2);
    stamp[13] = ':';
    PutDigits(stamp + 14, local->tm_min, 2);
    stamp[16] = ':';
    PutDigits(stamp + 17, local->tm_sec, 2);
}
