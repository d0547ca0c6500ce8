// SPDX-License-Identifier: MIT
// The byte image of the time record: the external format of the
// time-parameter files, the same on every host.
#include <gtest/gtest.h>

#include "records.h"

extern "C" void TimeExEncodeAsC(const MY_TIMEEX_S *rec, uint8_t out[MY_TIMEEX_IMAGE_BYTES]);
extern "C" void TimeExDecodeAsC(const uint8_t in[MY_TIMEEX_IMAGE_BYTES], MY_TIMEEX_S *rec);

namespace {

using clocktest::Hex;
using clocktest::Image;
using clocktest::Rec;
using clocktest::Show;

struct ImageRow {
    const char *name;
    MY_TIMEEX_S rec;
    const char *image;  // all eight bytes, as written to the file
};

const ImageRow kImageRows[] = {
    {"5 March 2024 07:08:09", Rec(24, 3, 5, 7, 8, 9), "00 00 00 00 09 72 ca 60"},
    {"1 January 2000 00:00:00", Rec(0, 1, 1, 0, 0, 0), "00 00 00 00 00 00 42 00"},
    {"reserved little-endian", Rec(0, 0, 0, 0, 0, 0, 0x11223344u), "44 33 22 11 00 00 00 00"},
    {"all zero", Rec(0, 0, 0, 0, 0, 0), "00 00 00 00 00 00 00 00"},
    // Each field alone at its largest value shows where its bits lie.
    {"sec 63", Rec(0, 0, 0, 0, 0, 63), "00 00 00 00 3f 00 00 00"},
    {"min 63", Rec(0, 0, 0, 0, 63, 0), "00 00 00 00 c0 0f 00 00"},
    {"hour 31", Rec(0, 0, 0, 31, 0, 0), "00 00 00 00 00 f0 01 00"},
    {"day 31", Rec(0, 0, 31, 0, 0, 0), "00 00 00 00 00 00 3e 00"},
    {"month 15", Rec(0, 15, 0, 0, 0, 0), "00 00 00 00 00 00 c0 03"},
    {"year 63", Rec(63, 0, 0, 0, 0, 0), "00 00 00 00 00 00 00 fc"},
    {"every bit", Rec(63, 15, 31, 31, 63, 63, 0xffffffffu), "ff ff ff ff ff ff ff ff"},
};

TEST(TimeRecord, ImageOfEachRow) {
    for (const ImageRow &row : kImageRows) {
        EXPECT_EQ(row.image, Image(row.rec)) << row.name;
        uint8_t image[MY_TIMEEX_IMAGE_BYTES];
        TimeExEncodeAsC(&row.rec, image);
        EXPECT_EQ(row.image, Hex(image, sizeof image)) << row.name << " (header compiled as C)";
    }
}

TEST(TimeRecord, DecodeGivesBackEveryField) {
    for (const ImageRow &row : kImageRows) {
        uint8_t image[MY_TIMEEX_IMAGE_BYTES];
        M_TimeEx_Encode(&row.rec, image);
        MY_TIMEEX_S back = Rec(1, 2, 3, 4, 5, 6, 7);
        M_TimeEx_Decode(image, &back);
        EXPECT_EQ(Show(row.rec), Show(back)) << row.name;
        MY_TIMEEX_S backAsC = Rec(1, 2, 3, 4, 5, 6, 7);
        TimeExDecodeAsC(image, &backAsC);
        EXPECT_EQ(Show(row.rec), Show(backAsC)) << row.name << " (header compiled as C)";
    }
}

// A value too wide for its field loses its high bits and never reaches the
// neighbouring field.
TEST(TimeRecord, ValueWiderThanItsFieldStaysInIt) {
    const ImageRow rows[] = {
        {"sec 64", Rec(0, 0, 0, 0, 0, 64), "00 00 00 00 00 00 00 00"},
        {"hour 33", Rec(0, 0, 0, 33, 0, 0), "00 00 00 00 00 10 00 00"},
        {"month 17", Rec(0, 17, 0, 0, 0, 0), "00 00 00 00 00 00 40 00"},
        {"year 64", Rec(64, 0, 0, 0, 0, 0), "00 00 00 00 00 00 00 00"},
    };
    for (const ImageRow &row : rows) EXPECT_EQ(row.image, Image(row.rec)) << row.name;
}

}  // namespace
