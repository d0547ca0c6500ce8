// SPDX-License-Identifier: MIT
// Building and showing time records in tests.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "vigil/timeex.h"

namespace clocktest {

// year counts from 2000, month from 1, as in the record.
inline MY_TIMEEX_S Rec(int year, int month, int day, int hour, int min, int sec,
                       uint32_t reserved = 0) {
    MY_TIMEEX_S rec;
    rec.reserved = reserved;
    rec.year = static_cast<uint8_t>(year);
    rec.month = static_cast<uint8_t>(month);
    rec.day = static_cast<uint8_t>(day);
    rec.hour = static_cast<uint8_t>(hour);
    rec.min = static_cast<uint8_t>(min);
    rec.sec = static_cast<uint8_t>(sec);
    return rec;
}

// "y/m/d h:m:s r" with every field as a number, for failure messages.
inline std::string Show(const MY_TIMEEX_S &rec) {
    char buf[96];
    snprintf(buf, sizeof buf, "%u/%u/%u %u:%u:%u reserved %08x", rec.year, rec.month, rec.day,
             rec.hour, rec.min, rec.sec, rec.reserved);
    return buf;
}

inline bool Same(const MY_TIMEEX_S &a, const MY_TIMEEX_S &b) { return Show(a) == Show(b); }

// Bytes as lower-case hex pairs separated by blanks: "09 72 ca 60".
inline std::string Hex(const uint8_t *bytes, size_t n) {
    std::string out;
    char pair[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(pair, sizeof pair, i ? " %02x" : "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

inline std::string Image(const MY_TIMEEX_S &rec) {
    uint8_t image[MY_TIMEEX_IMAGE_BYTES];
    M_TimeEx_Encode(&rec, image);
    return Hex(image, sizeof image);
}

}  // namespace clocktest
