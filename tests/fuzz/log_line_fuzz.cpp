// SPDX-License-Identifier: MIT
// Fuzz target: the run-log line builder with any message text, any level
// and any broken-down local time (or none). The file append is replaced by
// a recorder. A line never passes the buffer, always ends in the
// separator, carries the message cut at 8190 characters, and its stamp
// reads exactly as printf prints the time.
//
// Input: level (1 byte, signed), a flag byte (bit 0: no local time), six
// 32-bit time fields (year, month, day, hour, minute, second as struct tm
// counts them), then the message text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "log_internal.h"
#include "vigil/log.h"

namespace {

constexpr size_t kHeaderBytes = 2 + 6 * 4;
constexpr size_t kStampChars = 19;
constexpr size_t kMaxMessageChars = 8190;
constexpr int kFileLevelLimit = 3;

struct tm g_fuzzTime;
bool g_noLocalTime = false;
int g_appends = 0;
std::string g_appended;

struct tm *FuzzLocalTime(const time_t *now, struct tm *out) {
    (void)now;
    if (g_noLocalTime) return nullptr;
    *out = g_fuzzTime;
    return out;
}

std::string ExpectedStampField() {
    if (g_noLocalTime) return std::string(kStampChars + 1, ' ');
    char wide[128];
    const struct tm &t = g_fuzzTime;
    std::snprintf(wide, sizeof wide, "%04lld/%02lld/%02d %02d:%02d:%02d", t.tm_year + 1900LL, t.tm_mon + 1LL,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return std::string(wide, kStampChars) + " ";
}

int32_t GetInt32(const uint8_t *at) {
    int32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

}  // namespace

extern "C" void LOG_AppendFile(const char *line) {
    ++g_appends;
    g_appended.assign(line);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    (void)argc;
    (void)argv;
    LOG_Init();
    g_logLocalTime = FuzzLocalTime;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size) {
    if (size < kHeaderBytes) return 0;
    const int level = static_cast<int8_t>(in[0]);
    g_noLocalTime = (in[1] & 1) != 0;
    std::memset(&g_fuzzTime, 0, sizeof g_fuzzTime);
    g_fuzzTime.tm_year = GetInt32(in + 2);
    g_fuzzTime.tm_mon = GetInt32(in + 6);
    g_fuzzTime.tm_mday = GetInt32(in + 10);
    g_fuzzTime.tm_hour = GetInt32(in + 14);
    g_fuzzTime.tm_min = GetInt32(in + 18);
    g_fuzzTime.tm_sec = GetInt32(in + 22);
    const std::string text(reinterpret_cast<const char *>(in + kHeaderBytes), size - kHeaderBytes);
    g_appends = 0;
    g_appended.clear();

    LOG_Write(level, "%s", text.c_str());

    if (level > kFileLevelLimit) {
        FUZZ_REQUIRE(g_appends == 0, "a line above the level limit is dropped");
        return 0;
    }
    FUZZ_REQUIRE(g_appends == 1, "a line within the level limit is appended once");
    const std::string &line = g_appended;
    const std::string message = std::string(text.c_str()).substr(0, kMaxMessageChars);
    FUZZ_REQUIRE(line.size() < LOG_LINE_BYTES, "a line never passes the buffer");
    FUZZ_REQUIRE(line.size() == LOG_MESSAGE_OFFSET + message.size() + 5, "stamp, tag, message, separator");
    FUZZ_REQUIRE(line.compare(line.size() - 5, 5, "</br>") == 0, "a line ends in the separator");
    FUZZ_REQUIRE(line.compare(0, kStampChars + 1, ExpectedStampField()) == 0, "the stamp reads as printf prints it");
    FUZZ_REQUIRE(line.compare(kStampChars + 1, 8, "[LRUN]: ") == 0, "the tag follows the stamp");
    FUZZ_REQUIRE(line.compare(LOG_MESSAGE_OFFSET, message.size(), message) == 0, "the message, cut at 8190");
    return 0;
}
