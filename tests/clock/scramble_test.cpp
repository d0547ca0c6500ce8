// SPDX-License-Identifier: MIT
// The scrambler of the time-parameter files. The key is a build setting,
// so the tests learn it the way anyone could: by scrambling zero bytes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "capture.h"
#include "records.h"
#include "vigil/timeex.h"

namespace {

constexpr int kKeyLength = 23;

std::vector<char> Scrambled(std::vector<char> bytes) {
    EXPECT_EQ(static_cast<int>(bytes.size()),
              M_dataEncypt_Datafile(bytes.data(), static_cast<int>(bytes.size())));
    return bytes;
}

TEST(Scrambler, TwiceGivesBackTheBytes) {
    std::vector<char> original;
    for (int i = 0; i < 30; ++i) original.push_back(static_cast<char>(i * 37));
    std::vector<char> once = Scrambled(original);
    EXPECT_NE(original, once);
    EXPECT_EQ(original, Scrambled(once));
}

// Thirty bytes use key characters 0..22 and then 0..6 again: the key wraps
// after its 23rd character, never at its NUL.
TEST(Scrambler, KeyOf23PrintableCharactersWraps) {
    std::vector<char> key = Scrambled(std::vector<char>(30, 0));
    for (int j = 0; j < kKeyLength; ++j) {
        EXPECT_TRUE(key[j] >= ' ' && key[j] <= '~') << "key character " << j << " is "
                                                    << static_cast<int>(key[j]);
    }
    for (int j = kKeyLength; j < 30; ++j) {
        EXPECT_EQ(key[j - kKeyLength], key[j]) << "byte " << j;
    }
}

TEST(Scrambler, RefusesNullBufferAndLengthsBelowOne) {
    struct Row {
        const char *name;
        bool null;
        int len;
    };
    const Row rows[] = {{"null buffer", true, 8}, {"length 0", false, 0}, {"length -5", false, -5}};
    for (const Row &row : rows) {
        char buf[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
        int result = 0;
        std::string out = clocktest::CaptureStdout(
            [&] { result = M_dataEncypt_Datafile(row.null ? nullptr : buf, row.len); });
        EXPECT_EQ(-1, result) << row.name;
        // The number in the middle is the source line of the print.
        std::regex line("##M_dataEncypt_Datafile, [1-9][0-9]* data error, len " +
                        std::to_string(row.len) + "\n");
        EXPECT_TRUE(std::regex_match(out, line)) << row.name << ": printed '" << out << "'";
        EXPECT_EQ("abcdefgh", std::string(buf, sizeof buf)) << row.name;
    }
}

// ---- known answers of the time file ----------------------------------------

// The build's key, from its hex digits.
std::vector<uint8_t> BuildKey() {
    const std::string hex = VIGIL_TEST_KEY_HEX;
    std::vector<uint8_t> key;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        key.push_back(static_cast<uint8_t>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return key;
}

std::vector<uint8_t> FromHex(const char *pairs) {
    std::vector<uint8_t> bytes;
    for (const char *p = pairs; *p;) {
        char *end = nullptr;
        bytes.push_back(static_cast<uint8_t>(strtoul(p, &end, 16)));
        p = end;
    }
    return bytes;
}

// File byte j = image byte j XOR key character j: what another component
// holding the key writes, worked out here without the scrambler.
std::vector<uint8_t> FileBytes(const std::vector<uint8_t> &image) {
    std::vector<uint8_t> key = BuildKey();
    std::vector<uint8_t> file(image.size());
    for (size_t j = 0; j < image.size(); ++j) file[j] = static_cast<uint8_t>(image[j] ^ key[j % key.size()]);
    return file;
}

struct KnownRecord {
    const char *name;
    MY_TIMEEX_FIELDS_S fields;
    const char *image;  // the record's bytes, worked out by hand from the bit layout
};

const KnownRecord kKnownRecords[] = {
    {"5 March 2024 07:08:09", {0, 9, 8, 7, 5, 3, 24}, "00 00 00 00 09 72 ca 60"},
    {"31 December 2063 23:59:59, reserved all ones", {0xffffffffu, 59, 59, 23, 31, 12, 63},
     "ff ff ff ff fb 7e 3f ff"},
    {"1 January 2000 00:00:00", {0, 0, 0, 0, 1, 1, 0}, "00 00 00 00 00 00 42 00"},
};

TEST(TimeFile, KnownAnswerForTheBuildKey) {
    ASSERT_EQ(BuildKey().size(), static_cast<size_t>(kKeyLength));
    for (const KnownRecord &row : kKnownRecords) {
        uint8_t image[MY_TIMEEX_IMAGE_BYTES];
        M_TimeEx_Encode(&row.fields, image);
        ASSERT_EQ(clocktest::Hex(image, sizeof image), row.image) << row.name;
        M_dataEncypt_Datafile(reinterpret_cast<char *>(image), MY_TIMEEX_IMAGE_BYTES);
        std::vector<uint8_t> expected = FileBytes(FromHex(row.image));
        EXPECT_EQ(clocktest::Hex(image, sizeof image), clocktest::Hex(expected.data(), expected.size())) << row.name;
    }
}

// With the default key the file is also known byte for byte, with no
// arithmetic of the test's own in between.
TEST(TimeFile, KnownAnswerForTheDefaultKey) {
    const std::string defaultKeyHex = "7667374b7132234c6d397854217052347357387a4e3565";
    if (VIGIL_TEST_KEY_HEX != defaultKeyHex) GTEST_SKIP() << "built with a key of its own";
    uint8_t image[MY_TIMEEX_IMAGE_BYTES];
    M_TimeEx_Encode(&kKnownRecords[0].fields, image);
    M_dataEncypt_Datafile(reinterpret_cast<char *>(image), MY_TIMEEX_IMAGE_BYTES);
    EXPECT_EQ(clocktest::Hex(image, sizeof image), "76 67 37 4b 78 40 e9 2c");
}

// Reading: a file holding those bytes is that record, as the boot reads it.
TEST(TimeFile, FileOfKnownBytesLoadsAsItsRecord) {
    for (const KnownRecord &row : kKnownRecords) {
        char path[] = "/tmp/clock_known_XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> file = FileBytes(FromHex(row.image));
        ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
        close(fd);
        MY_TIMEEX_S rec;
        EXPECT_EQ(M_TimeParam_Load(path, &rec), 1) << row.name;
        unlink(path);
        EXPECT_EQ(clocktest::Image(rec), row.image) << row.name;
    }
}

}  // namespace
