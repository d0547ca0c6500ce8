// SPDX-License-Identifier: MIT
// The byte image of the time record: the external format of the
// time-parameter files, the same on every host.
#include <gtest/gtest.h>

#include "records.h"

extern "C" void TimeExEncodeAsC(const MY_TIMEEX_FIELDS_S *fields,
                                uint8_t out[MY_TIMEEX_IMAGE_BYTES]);
extern "C" void TimeExDecodeAsC(const uint8_t in[MY_TIMEEX_IMAGE_BYTES],
                                MY_TIMEEX_FIELDS_S *fields);

namespace {

using clocktest::Fields;
using clocktest::Hex;
using clocktest::Image;
using clocktest::Show;

struct ImageRow {
    const char *name;
    MY_TIMEEX_FIELDS_S fields;
    const char *image;  // all eight bytes, as written to the file
};

std::string EncodedImage(const MY_TIMEEX_FIELDS_S &fields) {
    uint8_t image[MY_TIMEEX_IMAGE_BYTES];
    M_TimeEx_Encode(&fields, image);
    return Hex(image, sizeof image);
}

// What a peer that writes the record whole, as it lies in memory, puts in
// the file.
std::string WrittenWhole(const MY_TIMEEX_S &rec) {
    FILE *file = tmpfile();
    if (file == nullptr) return "<tmpfile failed>";
    fwrite(&rec, sizeof rec, 1, file);
    rewind(file);
    uint8_t bytes[2 * MY_TIMEEX_IMAGE_BYTES];
    size_t n = fread(bytes, 1, sizeof bytes, file);
    fclose(file);
    return Hex(bytes, n);
}

const ImageRow kImageRows[] = {
    {"5 March 2024 07:08:09", Fields(24, 3, 5, 7, 8, 9), "00 00 00 00 09 72 ca 60"},
    {"1 January 2000 00:00:00", Fields(0, 1, 1, 0, 0, 0), "00 00 00 00 00 00 42 00"},
    {"reserved little-endian", Fields(0, 0, 0, 0, 0, 0, 0x11223344u), "44 33 22 11 00 00 00 00"},
    {"all zero", Fields(0, 0, 0, 0, 0, 0), "00 00 00 00 00 00 00 00"},
    // Each field alone at its largest value shows where its bits lie.
    {"sec 63", Fields(0, 0, 0, 0, 0, 63), "00 00 00 00 3f 00 00 00"},
    {"min 63", Fields(0, 0, 0, 0, 63, 0), "00 00 00 00 c0 0f 00 00"},
    {"hour 31", Fields(0, 0, 0, 31, 0, 0), "00 00 00 00 00 f0 01 00"},
    {"day 31", Fields(0, 0, 31, 0, 0, 0), "00 00 00 00 00 00 3e 00"},
    {"month 15", Fields(0, 15, 0, 0, 0, 0), "00 00 00 00 00 00 c0 03"},
    {"year 63", Fields(63, 0, 0, 0, 0, 0), "00 00 00 00 00 00 00 fc"},
    {"every bit", Fields(63, 15, 31, 31, 63, 63, 0xffffffffu), "ff ff ff ff ff ff ff ff"},
};

TEST(TimeRecord, ImageOfEachRow) {
    for (const ImageRow &row : kImageRows) {
        EXPECT_EQ(row.image, EncodedImage(row.fields)) << row.name;
        uint8_t image[MY_TIMEEX_IMAGE_BYTES];
        TimeExEncodeAsC(&row.fields, image);
        EXPECT_EQ(row.image, Hex(image, sizeof image)) << row.name << " (header compiled as C)";
        MY_TIMEEX_S rec;
        M_TimeEx_Pack(&row.fields, &rec);
        EXPECT_EQ(row.image, Image(rec)) << row.name << " (packed record)";
        EXPECT_EQ(row.image, WrittenWhole(rec)) << row.name << " (record written whole)";
    }
}

TEST(TimeRecord, DecodeGivesBackEveryField) {
    for (const ImageRow &row : kImageRows) {
        uint8_t image[MY_TIMEEX_IMAGE_BYTES];
        M_TimeEx_Encode(&row.fields, image);
        MY_TIMEEX_FIELDS_S back = Fields(1, 2, 3, 4, 5, 6, 7);
        M_TimeEx_Decode(image, &back);
        EXPECT_EQ(Show(row.fields), Show(back)) << row.name;
        MY_TIMEEX_FIELDS_S backAsC = Fields(1, 2, 3, 4, 5, 6, 7);
        TimeExDecodeAsC(image, &backAsC);
        EXPECT_EQ(Show(row.fields), Show(backAsC)) << row.name << " (header compiled as C)";
        MY_TIMEEX_S rec;
        M_TimeEx_Load(image, &rec);
        EXPECT_EQ(Show(row.fields), Show(rec)) << row.name << " (loaded record)";
    }
}

// A value too wide for its field loses its high bits and never reaches the
// neighbouring field.
TEST(TimeRecord, ValueWiderThanItsFieldStaysInIt) {
    const ImageRow rows[] = {
        {"sec 64", Fields(0, 0, 0, 0, 0, 64), "00 00 00 00 00 00 00 00"},
        {"hour 33", Fields(0, 0, 0, 33, 0, 0), "00 00 00 00 00 10 00 00"},
        {"month 17", Fields(0, 17, 0, 0, 0, 0), "00 00 00 00 00 00 40 00"},
        {"year 64", Fields(64, 0, 0, 0, 0, 0), "00 00 00 00 00 00 00 00"},
    };
    for (const ImageRow &row : rows) EXPECT_EQ(row.image, EncodedImage(row.fields)) << row.name;
}

}  // namespace
