// SPDX-License-Identifier: MIT
// The run log allocates no memory: a written line, an emptying and a
// dropped line all leave the heap alone.
#include <gtest/gtest.h>

#include <string>

#include "count_malloc.h"
#include "log_test_util.h"
#include "vigil/log.h"

namespace {

using vigiltest::kRunLog;

TEST(LogAlloc, NoHeapAllocationPerLine) {
    logtest::ResetLog();
    std::string longMessage(3000, 'x');
    LOG_Init();
    struct Row {
        const char *name;
        int level;
        const char *text;
        int lines;
    };
    const Row rows[] = {
        {"first line after LOG_Init", 0, "first", 1},
        {"short lines", 0, "short", 200},
        {"long lines that empty the file", 0, longMessage.c_str(), 40},
        {"dropped lines", 7, "trace", 200},
    };
    for (const Row &row : rows) {
        long before = HeapAllocations();
        for (int i = 0; i < row.lines; ++i) LOG_Write(row.level, "[%s, %d] %s %d\n", "run", __LINE__, row.text, i);
        EXPECT_EQ(HeapAllocations() - before, 0) << row.name;
    }
    EXPECT_GT(logtest::FileSize(kRunLog), 0);
    logtest::ResetLog();
}

}  // namespace
