// SPDX-License-Identifier: MIT
// The line a LOG_Write call leaves in the run log: layout, cut, level
// filter, and the console mode before LOG_Init.
#include <gtest/gtest.h>

#include <climits>
#include <regex>
#include <string>

#include "log_test_util.h"
#include "vigil/log.h"

namespace {

using logtest::kPinnedStamp;
using vigiltest::kRunLog;
using vigiltest::ReadFile;

// Every test starts and ends with logtest::ResetLog, so a run log or logging state left by one
// test does not reach the next.
class LogLine : public ::testing::Test {
protected:
    void SetUp() override { logtest::ResetLog(); }
    void TearDown() override { logtest::ResetLog(); }
};

TEST_F(LogLine, StampTagMessageSuffixInThatOrder) {
    LOG_Init();
    // The pinned clock makes the stamp equal kPinnedStamp, so whole lines can be compared byte for
    // byte.
    g_logLocalTime = logtest::PinnedLocalTime;
    LOG_Write(0, "[%s, %d] started %s\n", "run", 42, "now");
    // The message keeps its own newline, and the "</br>" suffix comes after it.
    EXPECT_EQ(ReadFile(kRunLog), std::string(kPinnedStamp) + "[LRUN]: [run, 42] started now\n</br>");
}

TEST_F(LogLine, RealLocalTimeIsStampedAsDigits) {
    LOG_Init();
    LOG_Write(0, "x\n");
    std::string line = ReadFile(kRunLog);
    // A real stamp is 19 digits and separators plus a blank, 20 characters in all, the same width
    // as the blanks used when the clock fails.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[LRUN\]: x\n</br>)")))
        << "line: " << line;
}

TEST_F(LogLine, TwentyBlanksWhenLocalTimeFails) {
    LOG_Init();
    g_logLocalTime = logtest::FailingLocalTime;
    LOG_Write(0, "no clock\n");
    EXPECT_EQ(ReadFile(kRunLog), std::string(20, ' ') + "[LRUN]: no clock\n</br>");
}

TEST_F(LogLine, MessageLengthsAndTheCut) {
    struct Row {
        size_t messageChars;
        size_t keptChars;
        size_t lineChars;
    };
    // Each line carries 33 fixed characters: a 20-character stamp field, the 8 of "[LRUN]: " and
    // the 5 of "</br>". A message keeps at most 8190 characters, so a 8191-character message loses
    // its last character and the line stays at 8223.
    const Row rows[] = {
        {0, 0, 33},
        {1, 1, 34},
        {8189, 8189, 8222},
        {8190, 8190, 8223},
        {8191, 8190, 8223},
        {20000, 8190, 8223},
    };
    LOG_Init();
    g_logLocalTime = logtest::PinnedLocalTime;
    for (const Row &row : rows) {
        unlink(kRunLog);
        // Distinct last characters show which end was cut.
        std::string message(row.messageChars, 'm');
        // The cut drops characters from the end, so a cut message shows no 'Z'.
        if (!message.empty()) message.back() = 'Z';
        LOG_Write(0, "%s", message.c_str());
        std::string expected = std::string(kPinnedStamp) + "[LRUN]: " + message.substr(0, row.keptChars) + "</br>";
        std::string got = ReadFile(kRunLog);
        EXPECT_EQ(got.size(), row.lineChars) << "message of " << row.messageChars << " characters";
        EXPECT_EQ(got, expected) << "message of " << row.messageChars << " characters";
    }
}

TEST_F(LogLine, MessageWithoutNewlineRunsIntoTheNextStamp) {
    LOG_Init();
    g_logLocalTime = logtest::PinnedLocalTime;
    LOG_Write(0, "first");
    LOG_Write(0, "second\n");
    EXPECT_EQ(ReadFile(kRunLog), std::string(kPinnedStamp) + "[LRUN]: first</br>" + kPinnedStamp +
                                     "[LRUN]: second\n</br>");
}

TEST_F(LogLine, LevelsAboveThreeAreDroppedAfterInit) {
    struct Row {
        int level;
        bool written;
    };
    // Levels up to 3 are written, negatives and INT_MIN included; levels from 4 up are dropped,
    // which matches the limit of 3 that LOG_Init sets.
    const Row rows[] = {
        {INT_MIN, true}, {-1, true}, {0, true}, {1, true}, {2, true}, {3, true},
        {4, false},      {7, false}, {INT_MAX, false},
    };
    LOG_Init();
    for (const Row &row : rows) {
        unlink(kRunLog);
        LOG_Write(row.level, "level %d\n", row.level);
        std::string got = ReadFile(kRunLog);
        // The clock is real here, so the test searches for the message instead of comparing the
        // whole line.
        EXPECT_EQ(got.find("level " + std::to_string(row.level) + "\n</br>") != std::string::npos, row.written)
            << "level " << row.level << ", file: '" << got << "'";
    }
}

int g_conversions = 0;
struct tm *CountedLocalTime(const time_t *now, struct tm *out) {
    ++g_conversions;
    return logtest::PinnedLocalTime(now, out);
}

// The level is tested first: a dropped line leaves the line buffer and the
// clock alone, so it costs no formatting and no time conversion.
TEST_F(LogLine, DroppedLineIsNeitherFormattedNorStamped) {
    LOG_Init();
    g_logLocalTime = CountedLocalTime;
    g_conversions = 0;
    LOG_Write(0, "kept %d\n", 1);
    // This snapshot of the whole line buffer, taken after a kept line, shows whether a later
    // dropped line wrote into it.
    std::string before(g_logLine, sizeof g_logLine);
    LOG_Write(4, "dropped %s\n", "trace");
    // A dropped line is reported as -1 by the checked call.
    EXPECT_EQ(LOG_WriteChecked(7, "dropped %d\n", 7), -1);
    EXPECT_TRUE(std::string(g_logLine, sizeof g_logLine) == before) << "a dropped line was formatted";
    // There is one conversion, for the kept line only.
    EXPECT_EQ(g_conversions, 1);
    EXPECT_EQ(ReadFile(kRunLog), std::string(kPinnedStamp) + "[LRUN]: kept 1\n</br>");
}

// Before LOG_Init the bare message goes to standard output, whatever the
// level, and the run log is not touched.
TEST_F(LogLine, ConsoleModeBeforeInitPrintsBareMessage) {
    struct Row {
        int level;
        const char *format;
        const char *printed;
    };
    const Row rows[] = {
        {7, "trace %d\n", "trace 7\n"},
        {0, "[%s, %d] up\n", "[run, 0] up\n"},
        {100, "no newline", "no newline"},
        {-3, "", ""},
    };
    for (const Row &row : rows) {
        // The lambda captures nothing so that it can serve as a plain function, and the row
        // reaches it through the void pointer instead.
        struct Call {
            const Row *row;
        } call{&row};
        std::string out = vigiltest::CaptureStdout(
            [](void *arg) {
                const Row *r = static_cast<Call *>(arg)->row;
                // Formats that start with '[' take a string and an int, and the others take only
                // the level.
                if (r->format[0] == '[') {
                    LOG_Write(r->level, r->format, "run", 0);
                } else {
                    LOG_Write(r->level, r->format, r->level);
                }
            },
            &call);
        EXPECT_EQ(out, row.printed) << "level " << row.level << ", format '" << row.format << "'";
    }
    // A size of -1 here stands for no file at the run-log path.
    EXPECT_EQ(logtest::FileSize(kRunLog), -1) << "the run log was created in console mode";
}

TEST_F(LogLine, InitSetsFileModeAndLimitThree) {
    // LOG_Init returns 0, switches to file mode and sets the level limit to 3.
    EXPECT_EQ(LOG_Init(), 0);
    EXPECT_EQ(g_logToFile, 1);
    EXPECT_EQ(g_logLevel, 3);
}

}  // namespace
