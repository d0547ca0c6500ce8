// SPDX-License-Identifier: MIT
// vigild's status file as text: what vigild writes reads back the same,
// and a file that is cut short, damaged or someone else's is told apart
// from a status, never shown as one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "status.h"

namespace {

// Every field is set away from its starting value, positionally in VigilStatus's field order: the
// key-value test below expects pid 4321, clock backup, 3 keep-alive misses, 2 monitor absences,
// format answer fail and watchdog no from it.
VigilStatus Sample() {
    VigilStatus st = {4321, 987654, 1765868400, "backup", STATUS_KEEPALIVE_MISSED, 3, 5000, 2, 1765868460, "fail",
                      false};
    return st;
}

// Formats into a 512-byte buffer. A zero length fails the test but still returns an empty string,
// which the parser takes as foreign rather than as a status.
std::string Text(const VigilStatus &st) {
    char text[512];
    size_t len = STATUS_Format(&st, text, sizeof text);
    EXPECT_GT(len, 0u);
    return std::string(text, len);
}

// Passes the string's own size, so text holding NUL bytes reaches the parser whole instead of
// ending at the first one.
StatusParse Parse(const std::string &text, VigilStatus *st) { return STATUS_Parse(text.data(), text.size(), st); }

// open_memstream grows buf as STATUS_Print writes; only fclose fixes the final buf and len, so the
// string is built after it, and buf is then the caller's to free.
std::string Printed(const VigilStatus &st, StatusStyle style, int64_t age) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    STATUS_Print(&st, style, age, out);
    fclose(out);
    std::string text(buf, len);
    free(buf);
    return text;
}

TEST(StatusText, ReadsBackWhatWasWritten) {
    // A just-started daemon: -1 stands for no heartbeat and no format yet, as the print tests
    // below show. With the sample and an armed sample, both watchdog values make the round trip.
    VigilStatus fresh = {17, 5, 1, "none", STATUS_KEEPALIVE_WAITING, 0, -1, 0, -1, "-", false};
    VigilStatus armed = Sample();
    armed.watchdogArmed = true;
    for (const VigilStatus &want : {fresh, Sample(), armed}) {
        VigilStatus got;
        ASSERT_EQ(kStatusOk, Parse(Text(want), &got)) << Text(want);
        // One check per field, so a failure names the field that did not survive formatting and
        // parsing.
        EXPECT_EQ(want.pid, got.pid);
        EXPECT_EQ(want.pidStart, got.pidStart);
        EXPECT_EQ(want.startedAt, got.startedAt);
        EXPECT_STREQ(want.clock, got.clock);
        EXPECT_STREQ(want.keepAlive, got.keepAlive);
        EXPECT_EQ(want.keepAliveMisses, got.keepAliveMisses);
        EXPECT_EQ(want.heartbeatSeen, got.heartbeatSeen);
        EXPECT_EQ(want.monitorAbsences, got.monitorAbsences);
        EXPECT_EQ(want.formatAt, got.formatAt);
        EXPECT_STREQ(want.formatAnswer, got.formatAnswer);
        EXPECT_EQ(want.watchdogArmed, got.watchdogArmed);
    }
}

// A writer that died mid-file, or a copy cut short: every proper prefix
// of a status is partial, none reads as a status.
TEST(StatusText, EveryCutIsPartial) {
    const std::string whole = Text(Sample());
    VigilStatus st;
    // The empty text is foreign, not partial, so the loop starts at length 1. With a status of N
    // bytes, it checks each of the N-1 shorter prefixes.
    EXPECT_EQ(kStatusForeign, Parse("", &st));
    for (size_t len = 1; len < whole.size(); ++len) {
        EXPECT_EQ(kStatusPartial, Parse(whole.substr(0, len), &st)) << len;
    }
}

// Changes the first occurrence of from in the sample's text. If from is absent, the test fails,
// and replace at npos throws std::out_of_range, which ends the test.
std::string Replaced(const std::string &from, const std::string &to) {
    std::string text = Text(Sample());
    size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return text.replace(at, from.size(), to);
}

TEST(StatusText, BadFilesAreNotStatuses) {
    struct Case {
        std::string text;
        StatusParse want;
    };
    // The foreign cases are not status texts at all: a bare pid, an unaccepted header line, zero
    // bytes. The bad-value cases are status texts with one line duplicated, dropped, misspelt, out
    // of range or malformed. An 80-blank pad on one line is expected to read as partial.
    const Case cases[] = {
        {"12345\n", kStatusForeign},  // a pid file
        {"vigil-status 2\npid 1\n", kStatusForeign},
        {std::string("\0\0\0\0\0\0\0\0", 8), kStatusForeign},
        {Text(Sample()) + "pid 1\n", kStatusBadValue},
        {Replaced("pid 4321\n", ""), kStatusBadValue},
        {Replaced("pid 4321", "pid -4"), kStatusBadValue},
        {Replaced("pid 4321", "pid 0"), kStatusBadValue},
        {Replaced("pid 4321", "pid 43x1"), kStatusBadValue},
        {Replaced("pid 4321", "pid 99999999999999999999"), kStatusBadValue},
        {Replaced("keepalive-misses 3", "keepalive-misses -"), kStatusBadValue},
        {Replaced("clock backup", "clock "), kStatusBadValue},
        {Replaced("clock backup", "clock back up"), kStatusBadValue},
        {Replaced("watchdog no", "watchdog maybe"), kStatusBadValue},
        {Replaced("monitor-absences", "monitor-absence"), kStatusBadValue},
        {Replaced("end\n", "end\nend\n"), kStatusBadValue},
        {Replaced("pid 4321", "pid 4321" + std::string(80, ' ')), kStatusPartial},
    };
    for (const Case &c : cases) {
        VigilStatus st;
        EXPECT_EQ(c.want, Parse(c.text, &st)) << c.text;
    }
}

TEST(StatusText, KeyValueForScripts) {
    // The age argument, not the status, gives heartbeat_age: 42 here.
    EXPECT_EQ("running=yes\npid=4321\nstarted_at=1765868400\nclock=backup\nkeepalive=missed\n"
              "keepalive_misses=3\nheartbeat_age=42\nmonitor_absences=2\nformat=fail\n"
              "format_at=1765868460\nwatchdog=no\n",
              Printed(Sample(), kStatusKeyValue, 42));
    VigilStatus fresh = Sample();
    fresh.formatAt = -1;
    // With age -1 and formatAt -1, the values are left empty and the format answer reads none.
    std::string text = Printed(fresh, kStatusKeyValue, -1);
    EXPECT_NE(std::string::npos, text.find("\nheartbeat_age=\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\nformat=none\nformat_at=\n")) << text;
}

TEST(StatusText, ForPeople) {
    std::string text = Printed(Sample(), kStatusHuman, 42);
    EXPECT_EQ(0u, text.find("vigild is running (pid 4321), started ")) << text;
    // The started and last-format lines are checked only up to their time text.
    for (const char *line : {"  clock set from:    backup\n", "  keep-alive:        missed, 3 missed\n",
                             "  last heartbeat:    42 s ago\n", "  monitor absences:  2\n", "  last format:       fail at ",
                             "  watchdog:          not armed\n"}) {
        EXPECT_NE(std::string::npos, text.find(line)) << line << " in\n" << text;
    }
    VigilStatus fresh = Sample();
    fresh.formatAt = -1;
    text = Printed(fresh, kStatusHuman, -1);
    EXPECT_NE(std::string::npos, text.find("  last heartbeat:    none seen yet\n")) << text;
    EXPECT_NE(std::string::npos, text.find("  last format:       none since start\n")) << text;
}

std::string ReadComm(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    std::getline(in, comm);
    // getline drops the newline, so it is put back to compare with /proc's own text. A pid with no
    // readable comm gives "\n".
    return comm + "\n";
}

// Field 22 of the stat line, counted here by words: the process's start.
uint64_t StartTick(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The name in parentheses may hold blanks or ')'. The rest is therefore taken after the last
    // ')', and +2 skips ") ". With "7 (a b) S 1 ...", rest starts at "S", which is field 3.
    // Reading fields 3 to 22 leaves field 22 in word.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string word;
    for (int field = 3; field <= 22; ++field) rest >> word;
    return std::stoull(word);
}

TEST(StatusText, ProcessIdentity) {
    // A child started later than this process, with another name: the
    // start tick and the name are those of the pid asked about.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child execs sleep 30. _exit(127) runs only if execl fails, and it skips the test
    // program's exit handlers in the forked copy.
    if (child == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Until the child has become sleep; a generous bound, not a measure.
    for (int i = 0; i < 1000 && ReadComm(child) != "sleep\n"; ++i) usleep(10000);
    ASSERT_EQ("sleep\n", ReadComm(child));
    // Checked both for this process and for the child, which differs in name and start.
    for (pid_t pid : {getpid(), child}) {
        uint64_t start = 0;
        char comm[32];
        ASSERT_TRUE(STATUS_ProcessIdentity(pid, &start, comm, sizeof comm));
        EXPECT_EQ(StartTick(pid), start);
        EXPECT_STREQ(pid == child ? "sleep" : "msg_status_text", comm);  // cut to 15 characters
    }
    kill(child, SIGKILL);
    // Reaping the killed child removes its /proc entry, so the identity lookup after it is
    // expected to fail.
    waitpid(child, nullptr, 0);
    uint64_t start = 0;
    char comm[32];
    EXPECT_FALSE(STATUS_ProcessIdentity(child, &start, comm, sizeof comm));
}

}  // namespace
