// SPDX-License-Identifier: MIT
// FindProcess over fake process tables, where every entry is chosen: which
// entries it opens, the 31-byte window, vanished processes, an unreadable
// table, and that every handle is closed again.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "procdir.h"
#include "run.h"
#include "scan_support.h"

namespace {

using scantest::Entry;
using scantest::StatOf;

std::string Padded(size_t width, const std::string &tail) { return std::string(width, 'x') + tail; }

TEST(FindProcessUnder, Table) {
    const std::string fosk = StatOf(42, "fosk");
    const std::string lookalike = StatOf(7, "xfoskx");
    const std::string init = StatOf(1, "init");
    const std::string shell = StatOf(2, "sh");
    // "fosk" in bytes 27..30 is inside the 31-byte window; one byte later
    // its last letter falls on byte 31, which is never searched.
    const std::string edgeIn = Padded(27, "fosk");
    const std::string edgeOut = Padded(28, "fosk");
    struct Row {
        const char *what;
        std::vector<Entry> entries;
        int want;
        // Stat files opened, relative to the root, in any order; checked
        // for every row without a match (a match may stop the scan early).
        std::vector<std::string> opens;
    };
    const std::vector<Row> rows = {
        {"command name is the name", {{"1", init.c_str()}, {"42", fosk.c_str()}}, 1, {}},
        {"command name contains the name", {{"7", lookalike.c_str()}}, 1, {}},
        {"no such process", {{"1", init.c_str()}, {"2", shell.c_str()}}, 0, {"1", "2"}},
        {"empty table", {}, 0, {}},
        {"entries not starting with a digit are never opened",
         {{"self", fosk.c_str()},
          {"net", fosk.c_str()},
          {"fosk", fosk.c_str()},
          {"x9", fosk.c_str()},
          {"3", init.c_str()}},
         0,
         {"3"}},
        {"name ends on byte 30", {{"5", edgeIn.c_str()}}, 1, {}},
        {"name ends on byte 31", {{"5", edgeOut.c_str()}}, 0, {"5"}},
        {"process gone mid-scan, another found", {{"5", nullptr}, {"42", fosk.c_str()}}, 1, {}},
        {"process gone mid-scan", {{"5", nullptr}, {"1", init.c_str()}}, 0, {"5", "1"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        scantest::FakeTable table(row.entries);
        ASSERT_TRUE(table.ok);
        int fdsBefore = scantest::OpenDescriptors();
        scantest::StartRecordingOpens();
        int lastFoundPid = 0;
        EXPECT_EQ(FindProcessUnder(table.root.c_str(), "fosk", &lastFoundPid), row.want);
        std::vector<std::string> opened = scantest::StopRecordingOpens();
        EXPECT_EQ(scantest::OpenDescriptors(), fdsBefore) << "a handle was left open";

        // The table itself is opened first; every other open is a stat file.
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(opened.front(), table.root);
        if (row.want == 1) continue;
        std::vector<std::string> want;
        for (const std::string &pid : row.opens) want.push_back(table.root + "/" + pid + "/stat");
        opened.erase(opened.begin());
        std::sort(opened.begin(), opened.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(opened, want);
    }
}

// The PID where the name was last found is read first; only when its stat
// file no longer holds the name is the table scanned, and the answer is the
// scan's.
TEST(FindProcessUnder, RemembersWhereItFound) {
    const std::string fosk42 = StatOf(42, "fosk");
    const std::string fosk99 = StatOf(99, "fosk");
    const std::string sh42 = StatOf(42, "sh");
    const std::string init = StatOf(1, "init");
    struct Row {
        const char *what;
        std::vector<Entry> entries;
        int lastIn;
        int want;
        int lastOut;
        bool scanned;  // the table itself was opened
    };
    const std::vector<Row> rows = {
        {"first check: scan, remember", {{"1", init.c_str()}, {"42", fosk42.c_str()}}, 0, 1, 42, true},
        {"still running: one stat file is the check", {{"1", init.c_str()}, {"42", fosk42.c_str()}}, 42, 1, 42, false},
        {"PID taken by another program", {{"1", init.c_str()}, {"42", sh42.c_str()}}, 42, 0, 0, true},
        {"gone, started again at a new PID", {{"1", init.c_str()}, {"99", fosk99.c_str()}}, 42, 1, 99, true},
        {"gone, nothing else", {{"1", init.c_str()}}, 42, 0, 0, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        scantest::FakeTable table(row.entries);
        ASSERT_TRUE(table.ok);
        int fdsBefore = scantest::OpenDescriptors();
        int lastFoundPid = row.lastIn;
        scantest::StartRecordingOpens();
        EXPECT_EQ(FindProcessUnder(table.root.c_str(), "fosk", &lastFoundPid), row.want);
        std::vector<std::string> opened = scantest::StopRecordingOpens();
        EXPECT_EQ(scantest::OpenDescriptors(), fdsBefore) << "a handle was left open";
        EXPECT_EQ(lastFoundPid, row.lastOut);

        ASSERT_FALSE(opened.empty());
        size_t scanAt = 0;
        if (row.lastIn > 0) {
            EXPECT_EQ(opened.front(), table.root + "/" + std::to_string(row.lastIn) + "/stat");
            scanAt = 1;
        }
        if (row.scanned) {
            ASSERT_GT(opened.size(), scanAt);
            EXPECT_EQ(opened[scanAt], table.root);
        } else {
            EXPECT_EQ(opened.size(), scanAt) << "more than the remembered stat file was read";
        }
    }
}

struct Scan {
    const char *root;
    int found;
};

TEST(FindProcessUnder, UnreadableTableCountsAsFound) {
    Scan scan = {"/tmp/no-such-proc", -1};
    int fdsBefore = scantest::OpenDescriptors();
    // The scan runs in a child; its result comes back on the same stdout.
    std::string out = vigiltest::CaptureStdout(
        [](void *arg) {
            Scan *s = static_cast<Scan *>(arg);
            int lastFoundPid = 0;
            s->found = FindProcessUnder(s->root, "fosk", &lastFoundPid);
            printf("found=%d\n", s->found);
        },
        &scan);
    EXPECT_EQ(out, "Can't open /proc \nfound=1\n");
    EXPECT_EQ(scantest::OpenDescriptors(), fdsBefore);
}

TEST(FormatStatPath, AsSnprintf) {
    const struct {
        const char *dir;
        int pid;
    } rows[] = {{"/proc", 0},        {"/proc", 7},  {"/proc", 42},       {"/proc", 4194304},
                {"/proc", INT_MAX}, {"/proc", -1}, {"/proc", INT_MIN}, {"", 1},
                {"/tmp/proc.a1b2", 31}};
    for (const auto &row : rows) {
        char want[64], got[64];
        snprintf(want, sizeof want, "%s/%d/stat", row.dir, row.pid);
        ASSERT_TRUE(FormatStatPath(got, sizeof got, row.dir, row.pid)) << want;
        EXPECT_STREQ(got, want);
        size_t len = strlen(want);
        EXPECT_TRUE(FormatStatPath(got, len + 1, row.dir, row.pid)) << want << ": exact fit";
        EXPECT_FALSE(FormatStatPath(got, len, row.dir, row.pid)) << want << ": one byte short";
    }
}

}  // namespace
