// SPDX-License-Identifier: MIT
// Building and showing time records in tests.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "vigil/timeex.h"

namespace clocktest {

// The fields; year counts from 2000, month from 1, as in the record.
inline MY_TIMEEX_FIELDS_S Fields(int year, int month, int day, int hour, int min, int sec,
                                 uint32_t reserved = 0) {
    MY_TIMEEX_FIELDS_S fields;
    fields.reserved = reserved;
    fields.year = static_cast<uint8_t>(year);
    fields.month = static_cast<uint8_t>(month);
    fields.day = static_cast<uint8_t>(day);
    fields.hour = static_cast<uint8_t>(hour);
    fields.min = static_cast<uint8_t>(min);
    fields.sec = static_cast<uint8_t>(sec);
    return fields;
}

// The record of those fields.
inline MY_TIMEEX_S Rec(int year, int month, int day, int hour, int min, int sec,
                       uint32_t reserved = 0) {
    MY_TIMEEX_FIELDS_S fields = Fields(year, month, day, hour, min, sec, reserved);
    MY_TIMEEX_S rec;
    M_TimeEx_Pack(&fields, &rec);
    return rec;
}

// "y/m/d h:m:s r" with every field as a number, for failure messages.
inline std::string Show(const MY_TIMEEX_FIELDS_S &fields) {
    char buf[96];
    snprintf(buf, sizeof buf, "%u/%u/%u %u:%u:%u reserved %08x", fields.year, fields.month,
             fields.day, fields.hour, fields.min, fields.sec, fields.reserved);
    return buf;
}

inline std::string Show(const MY_TIMEEX_S &rec) {
    MY_TIMEEX_FIELDS_S fields;
    M_TimeEx_Unpack(&rec, &fields);
    return Show(fields);
}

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

// A record's eight image bytes.
inline std::string Image(const MY_TIMEEX_S &rec) {
    uint8_t image[MY_TIMEEX_IMAGE_BYTES];
    M_TimeEx_Store(&rec, image);
    return Hex(image, sizeof image);
}

}  // namespace clocktest
