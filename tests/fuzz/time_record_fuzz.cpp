// SPDX-License-Identifier: MIT
// Fuzz target: the time record and the whole read of a time-parameter file
// (read, unscramble, decode, the system-clock seconds). Nothing here sets
// a clock: the seconds are computed, not applied.
//
// Input: 8 bytes of "now" (the clock the seconds are computed against),
// then the file's content, any length.
#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "fuzz_check.h"
#include "vigil/timeex.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The seconds a record stands for in UTC, from the rules: month 0 is
// December of the year before, day 0 the last day of the month before
// (and days past a month's end roll on), hour, minute and second cut.
int64_t ExpectedUtcSeconds(const MY_TIMEEX_S &rec) {
    int64_t year = 2000 + rec.year;
    int monthIndex = (static_cast<int>(rec.month) - 1) % 12;  // truncating: -1..11
    if (monthIndex < 0) {
        monthIndex += 12;
        year -= 1;
    }
    const int64_t days = DaysFromCivil(year, monthIndex + 1, 1) + rec.day - 1;
    return days * kSecondsPerDay + (rec.hour % 24) * 3600 + (rec.min % 60) * 60 + rec.sec % 60;
}

void CheckImageRoundTrip(const uint8_t *image) {
    MY_TIMEEX_S rec;
    M_TimeEx_Decode(image, &rec);
    uint8_t again[MY_TIMEEX_IMAGE_BYTES];
    M_TimeEx_Encode(&rec, again);
    FUZZ_REQUIRE(std::memcmp(image, again, MY_TIMEEX_IMAGE_BYTES) == 0, "encode(decode(image)) == image");
}

// Fields beyond their widths keep only their low bits; nothing spills into
// a neighbour.
void CheckRecordRoundTrip(const uint8_t *raw) {
    MY_TIMEEX_S rec;
    std::memcpy(&rec.reserved, raw, sizeof rec.reserved);
    rec.sec = raw[4];
    rec.min = raw[5];
    rec.hour = raw[6];
    rec.day = raw[7];
    rec.month = raw[4] ^ raw[7];
    rec.year = raw[5] ^ raw[6];
    uint8_t image[MY_TIMEEX_IMAGE_BYTES];
    M_TimeEx_Encode(&rec, image);
    MY_TIMEEX_S back;
    M_TimeEx_Decode(image, &back);
    FUZZ_REQUIRE(back.reserved == rec.reserved, "reserved survives");
    FUZZ_REQUIRE(back.sec == (rec.sec & 0x3F) && back.min == (rec.min & 0x3F), "sec, min cut to 6 bits");
    FUZZ_REQUIRE(back.hour == (rec.hour & 0x1F) && back.day == (rec.day & 0x1F), "hour, day cut to 5 bits");
    FUZZ_REQUIRE(back.month == (rec.month & 0x0F) && back.year == (rec.year & 0x3F), "month 4, year 6 bits");
}

// The file as the boot synchronisation reads it: over the image of the
// zeroed working record, then all eight bytes unscrambled.
void CheckFileRead(const uint8_t *content, size_t size, time_t now) {
    uint8_t image[MY_TIMEEX_IMAGE_BYTES] = {};
    size_t got = 0;
    // fmemopen refuses an empty buffer; an empty file reads nothing anyway.
    if (size > 0) {
        FILE *file = fmemopen(const_cast<uint8_t *>(content), size, "rb");
        FUZZ_REQUIRE(file != nullptr, "fmemopen");
        got = M_TimeParam_Read(file, image);
        fclose(file);
    }
    const size_t want = size < MY_TIMEEX_IMAGE_BYTES ? size : MY_TIMEEX_IMAGE_BYTES;
    FUZZ_REQUIRE(got == want, "the read takes the first 8 bytes, or all of a shorter file");
    FUZZ_REQUIRE(std::memcmp(image, content, got) == 0, "the bytes read are the file's");
    for (size_t i = got; i < MY_TIMEEX_IMAGE_BYTES; ++i) {
        FUZZ_REQUIRE(image[i] == 0, "bytes past a short file keep the working record's");
    }

    uint8_t scrambled[MY_TIMEEX_IMAGE_BYTES];
    std::memcpy(scrambled, image, sizeof image);
    FUZZ_REQUIRE(M_dataEncypt_Datafile(reinterpret_cast<char *>(image), MY_TIMEEX_IMAGE_BYTES) ==
                     MY_TIMEEX_IMAGE_BYTES,
                 "the unscrambler takes all 8 bytes");
    uint8_t twice[MY_TIMEEX_IMAGE_BYTES];
    std::memcpy(twice, image, sizeof image);
    M_dataEncypt_Datafile(reinterpret_cast<char *>(twice), MY_TIMEEX_IMAGE_BYTES);
    FUZZ_REQUIRE(std::memcmp(twice, scrambled, sizeof twice) == 0, "scrambling is its own inverse");

    MY_TIMEEX_S rec;
    M_TimeEx_Decode(image, &rec);
    time_t seconds = 12345;
    if (M_Pub_SysTimeSeconds(&rec, now, &seconds) != 0) {
        FUZZ_REQUIRE(seconds == 12345, "no local time for now: seconds untouched");
        return;
    }
    FUZZ_REQUIRE(static_cast<int64_t>(seconds) == ExpectedUtcSeconds(rec), "the seconds of the record");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    (void)argc;
    (void)argv;
    // The record is local time; pin the zone so the seconds have one answer.
    setenv("TZ", "UTC0", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size) {
    if (size < sizeof(int64_t)) return 0;
    int64_t now64;
    std::memcpy(&now64, in, sizeof now64);
    const uint8_t *content = in + sizeof now64;
    const size_t contentSize = size - sizeof now64;
    if (contentSize >= MY_TIMEEX_IMAGE_BYTES) {
        CheckImageRoundTrip(content);
        CheckRecordRoundTrip(content);
    }
    CheckFileRead(content, contentSize, static_cast<time_t>(now64));
    return 0;
}
