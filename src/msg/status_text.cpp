// SPDX-License-Identifier: MIT
// vigild's status file (status.h): its text, read and written alike by
// vigild and vigilctl.
#include "status.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

// A line and its terminator must fit here, so NextLine treats a line of 64 characters or more as
// cut; the longest accepted line is 63 characters.
constexpr size_t kLineBytes = 64;
// The process start time is field 22 of /proc/<pid>/stat, counting the pid as field 1.
constexpr int kStartField = 22;
// STATUS_ProcessIdentity reads at most 1023 bytes of the stat file, keeping the last byte for the
// terminator.
constexpr size_t kStatBytes = 1024;
// Negative numbers are written as this mark, and TakeNumber reads it back as -1.
constexpr const char *kNone = "-";

// Order of the keys in the file; the parser insists on it.
enum Key { kPid, kPidStart, kStartedAt, kClock, kKeepAlive, kMisses, kHeartbeat, kAbsences,
           // Each key's index in kKeys: STATUS_Format writes the keys in this order, and
           // STATUS_Parse expects key k on the k-th line after the magic.
           kFormatAt, kFormatAnswer, kWatchdog, kKeyCount };
const char *const kKeys[kKeyCount] = {"pid", "pid-start", "started-at", "clock", "keepalive",
                                      "keepalive-misses", "heartbeat-seen", "monitor-absences",
                                      "format-at", "format-answer", "watchdog"};

// Accepts "-" as -1 only when min is negative. Otherwise the text must be all decimal digits, must
// not overflow, and must be at least min. For example, "-" with min 0 is false, and "12x" fails on
// *end.
bool TakeNumber(const char *text, int64_t min, int64_t *out) {
    if (strcmp(text, kNone) == 0) {
        *out = -1;
        return min < 0;
    }
    // Requires a leading digit, which rejects "+5", " 5" and "-5"; strtoll would accept all three.
    if (text[0] < '0' || text[0] > '9') return false;
    char *end = nullptr;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    // ERANGE from strtoll catches overflow, and *end must be the terminator, so trailing text
    // fails.
    if (errno != 0 || *end != '\0' || value < min) return false;
    *out = value;
    return true;
}

// A word is 1 to kStatusWordBytes-1 lowercase letters or '-'; it is copied with its terminator.
bool TakeWord(const char *text, char (&out)[kStatusWordBytes]) {
    size_t len = strlen(text);
    if (len == 0 || len >= sizeof out) return false;
    for (const char *p = text; *p != '\0'; ++p) {
        if ((*p < 'a' || *p > 'z') && *p != '-') return false;
    }
    memcpy(out, text, len + 1);
    return true;
}

// Sets one field per key with that key's lower bound. pid must be at least 1. heartbeat-seen and
// format-at may be "-". pid-start goes through int64_t, so values above INT64_MAX fail.
bool TakeValue(Key key, const char *value, VigilStatus *st) {
    int64_t number = 0;
    switch (key) {
    case kPid:
        return TakeNumber(value, 1, &st->pid);
    case kPidStart:
        if (!TakeNumber(value, 0, &number)) return false;
        st->pidStart = static_cast<uint64_t>(number);
        return true;
    case kStartedAt:
        return TakeNumber(value, 0, &st->startedAt);
    case kClock:
        return TakeWord(value, st->clock);
    case kKeepAlive:
        return TakeWord(value, st->keepAlive);
    case kMisses:
        return TakeNumber(value, 0, &st->keepAliveMisses);
    case kHeartbeat:
        return TakeNumber(value, -1, &st->heartbeatSeen);
    case kAbsences:
        return TakeNumber(value, 0, &st->monitorAbsences);
    case kFormatAt:
        return TakeNumber(value, -1, &st->formatAt);
    case kFormatAnswer:
        return TakeWord(value, st->formatAnswer);
    case kWatchdog:
        st->watchdogArmed = strcmp(value, "yes") == 0;
        // Only "yes" or "no" are accepted; any other text returns false.
        return st->watchdogArmed || strcmp(value, "no") == 0;
    case kKeyCount:
        break;
    }
    return false;
}

// The next line of text into line (without its newline). False at the end
// of the text, or for a line without a newline or too long to be ours.
bool NextLine(const char **pos, const char *end, char (&line)[kLineBytes], bool *cut) {
    *cut = false;
    if (*pos >= end) return false;
    const char *nl = static_cast<const char *>(memchr(*pos, '\n', static_cast<size_t>(end - *pos)));
    size_t len = static_cast<size_t>((nl != nullptr ? nl : end) - *pos);
    // A missing newline, an over-long line or an embedded NUL all count as cut. A NUL would make
    // strcmp see a shorter line than the bytes hold.
    if (nl == nullptr || len >= sizeof line || memchr(*pos, '\0', len) != nullptr) {
        *cut = true;
        return false;
    }
    memcpy(line, *pos, len);
    line[len] = '\0';
    *pos = nl + 1;
    return true;
}

// The counterpart of TakeNumber: a negative value becomes kNone, which parses back to -1.
void PrintNumber(char *out, size_t bytes, int64_t value) {
    if (value < 0) {
        snprintf(out, bytes, "%s", kNone);
    } else {
        snprintf(out, bytes, "%lld", static_cast<long long>(value));
    }
}

}  // namespace

// Writes the magic line, one "key value" line per key in kKeys order, then "end". Returns the
// length, or 0 when the text does not fit in bytes with its terminator.
size_t STATUS_Format(const VigilStatus *st, char *text, size_t bytes) {
    char hb[24];
    char fa[24];
    PrintNumber(hb, sizeof hb, st->heartbeatSeen);
    PrintNumber(fa, sizeof fa, st->formatAt);
    int len = snprintf(text, bytes,
                       STATUS_MAGIC "\n%s %lld\n%s %llu\n%s %lld\n%s %s\n%s %s\n%s %lld\n%s %s\n%s %lld\n"
                                    "%s %s\n%s %s\n%s %s\nend\n",
                       kKeys[kPid], static_cast<long long>(st->pid), kKeys[kPidStart],
                       static_cast<unsigned long long>(st->pidStart), kKeys[kStartedAt],
                       static_cast<long long>(st->startedAt), kKeys[kClock], st->clock, kKeys[kKeepAlive],
                       st->keepAlive, kKeys[kMisses], static_cast<long long>(st->keepAliveMisses),
                       kKeys[kHeartbeat], hb, kKeys[kAbsences], static_cast<long long>(st->monitorAbsences),
                       kKeys[kFormatAt], fa, kKeys[kFormatAnswer], st->formatAnswer, kKeys[kWatchdog],
                       st->watchdogArmed ? "yes" : "no");
    // snprintf returns the length it wanted to write, so len >= bytes means the text was
    // truncated.
    if (len < 0 || static_cast<size_t>(len) >= bytes) return 0;
    return static_cast<size_t>(len);
}

// Zeroes *st first, so on any failure st holds only the fields taken before the bad or missing
// line.
StatusParse STATUS_Parse(const char *text, size_t len, VigilStatus *st) {
    memset(st, 0, sizeof *st);
    const char *pos = text;
    const char *end = text + len;
    char line[kLineBytes];
    bool cut = false;
    if (!NextLine(&pos, end, line, &cut)) {
        // A first line cut short may still be the start of ours.
        size_t have = len < sizeof STATUS_MAGIC - 1 ? len : sizeof STATUS_MAGIC - 1;
        bool ours = have > 0 && memcmp(text, STATUS_MAGIC, have) == 0;
        return ours ? kStatusPartial : kStatusForeign;
    }
    if (strcmp(line, STATUS_MAGIC) != 0) return kStatusForeign;
    for (int k = 0; k < kKeyCount; ++k) {
        // Text that stops before a key line is reported as partial rather than bad.
        if (!NextLine(&pos, end, line, &cut)) return kStatusPartial;
        size_t keyLen = strlen(kKeys[k]);
        // The key must be followed by exactly one blank. While expecting "pid", the line
        // "pid-start 5" passes strncmp but fails on line[3] == '-'.
        if (strncmp(line, kKeys[k], keyLen) != 0 || line[keyLen] != ' ') return kStatusBadValue;
        if (!TakeValue(static_cast<Key>(k), line + keyLen + 1, st)) return kStatusBadValue;
    }
    if (!NextLine(&pos, end, line, &cut)) return kStatusPartial;
    // "end" must be the last line, with no bytes after it.
    if (strcmp(line, "end") != 0 || pos != end) return kStatusBadValue;
    return kStatusOk;
}

namespace {

// Local time as "YYYY-MM-DD hh:mm:ss", or the number when it cannot be shown.
void PrintTime(char (&out)[32], int64_t when) {
    time_t t = static_cast<time_t>(when);
    struct tm local;
    // When the time cannot be converted or formatted, the raw number is printed instead.
    if (localtime_r(&t, &local) == nullptr || strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local) == 0) {
        snprintf(out, sizeof out, "%lld", static_cast<long long>(when));
    }
}

// A number for scripts: empty for none.
void KeyNumber(char (&out)[24], int64_t value) {
    // Negative values print as an empty string in the key=value style.
    out[0] = '\0';
    if (value >= 0) snprintf(out, sizeof out, "%lld", static_cast<long long>(value));
}

}  // namespace

// Prints either key=value lines or an indented summary and returns fprintf's result. heartbeatAge
// comes from the caller, and a negative value means no heartbeat. formatAt < 0 means no format was
// recorded, so formatAnswer is not shown.
int STATUS_Print(const VigilStatus *st, StatusStyle style, int64_t heartbeatAge, FILE *out) {
    const bool formatted = st->formatAt >= 0;
    if (style == kStatusKeyValue) {
        char age[24];
        char at[24];
        KeyNumber(age, heartbeatAge);
        KeyNumber(at, st->formatAt);
        return fprintf(out,
                       "running=yes\npid=%lld\nstarted_at=%lld\nclock=%s\nkeepalive=%s\nkeepalive_misses=%lld\n"
                       "heartbeat_age=%s\nmonitor_absences=%lld\nformat=%s\nformat_at=%s\nwatchdog=%s\n",
                       static_cast<long long>(st->pid), static_cast<long long>(st->startedAt), st->clock,
                       st->keepAlive, static_cast<long long>(st->keepAliveMisses), age,
                       static_cast<long long>(st->monitorAbsences), formatted ? st->formatAnswer : "none", at,
                       st->watchdogArmed ? "yes" : "no");
    }
    char started[32];
    PrintTime(started, st->startedAt);
    char heartbeat[32];
    if (heartbeatAge < 0) {
        snprintf(heartbeat, sizeof heartbeat, "none seen yet");
    } else {
        snprintf(heartbeat, sizeof heartbeat, "%lld s ago", static_cast<long long>(heartbeatAge));
    }
    // snprintf truncates the answer and time if they exceed 63 characters.
    char format[64] = "none since start";
    if (formatted) {
        char at[32];
        PrintTime(at, st->formatAt);
        snprintf(format, sizeof format, "%s at %s", st->formatAnswer, at);
    }
    return fprintf(out,
                   "vigild is running (pid %lld), started %s\n"
                   "  clock set from:    %s\n"
                   "  keep-alive:        %s, %lld missed\n"
                   "  last heartbeat:    %s\n"
                   "  monitor absences:  %lld\n"
                   "  last format:       %s\n"
                   "  watchdog:          %s\n",
                   static_cast<long long>(st->pid), started, st->clock, st->keepAlive,
                   static_cast<long long>(st->keepAliveMisses), heartbeat,
                   static_cast<long long>(st->monitorAbsences), format, st->watchdogArmed ? "armed" : "not armed");
}

// Reads /proc/<pid>/stat with one read and returns the command name and the start-time field.
// Returns false if the file cannot be opened or read, or has no parentheses.
bool STATUS_ProcessIdentity(int64_t pid, uint64_t *start, char *comm, size_t commBytes) {
    char path[48];
    snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char stat[kStatBytes];
    ssize_t got = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (got <= 0) return false;
    stat[got] = '\0';
    // "pid (comm) state ...": comm may hold blanks and parentheses, so it
    // ends at the last ')'.
    char *open = strchr(stat, '(');
    char *close = strrchr(stat, ')');
    if (open == nullptr || close == nullptr || close < open) return false;
    // The name between the parentheses, cut to commBytes-1 characters by snprintf.
    snprintf(comm, commBytes, "%.*s", static_cast<int>(close - open - 1), open + 1);
    // The blank after ')' comes before field 3; each blank further on, one
    // field more.
    char *field = close + 1;
    // The loop runs for n = 3..21, which is 19 steps, each moving field to the next blank. It ends
    // on the blank before field 22.
    for (int n = 3; n < kStartField && field != nullptr; ++n) field = strchr(field + 1, ' ');
    if (field == nullptr) return false;
    *start = strtoull(field + 1, nullptr, 10);
    return true;
}
