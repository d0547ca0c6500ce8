// SPDX-License-Identifier: MIT
// The scrambler of the time-parameter files. The key is a build setting,
// so the tests learn it the way anyone could: by scrambling zero bytes.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "capture.h"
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

}  // namespace
