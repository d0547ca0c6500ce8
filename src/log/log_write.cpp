// SPDX-License-Identifier: MIT
// LOG_Init and LOG_Write: builds one line in the shared buffer and hands it
// to the file (or, before LOG_Init, prints the bare message).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "log_internal.h"
#include "vigil/log.h"

namespace {

constexpr int kFileLevelLimit = 3;
constexpr size_t kStampChars = 19;      // "YYYY/MM/DD hh:mm:ss"
constexpr size_t kStampFieldChars = 20;  // the stamp and its blank
constexpr char kTag[] = "[LRUN]: ";
constexpr size_t kTagChars = sizeof kTag - 1;
constexpr char kSuffix[] = "</br>";
constexpr size_t kSuffixChars = sizeof kSuffix - 1;
// vsnprintf size: room for the longest message and its terminator.
constexpr size_t kMessageBytes = LOG_MESSAGE_MAX_CHARS + 1;

static_assert(kStampFieldChars + kTagChars == LOG_MESSAGE_OFFSET, "message starts after stamp and tag");
static_assert(LOG_MESSAGE_OFFSET + LOG_MESSAGE_MAX_CHARS + kSuffixChars + 1 == LOG_LINE_BYTES,
              "the longest line and its terminator fill the buffer exactly");

// The stamp field: local time and a blank, or 20 blanks when the local
// time cannot be obtained.
void PutStamp(char *field) {
    time_t now = time(nullptr);
    struct tm local;
    if (g_logLocalTime(&now, &local) == nullptr) {
        memset(field, ' ', kStampFieldChars);
        return;
    }
    LOG_PrintStamp(&local, field);
    field[kStampChars] = ' ';
}

// The settings are written before any thread exists, so they are read
// without the lock.
inline bool Dropped(int level) { return g_logToFile && level > g_logLevel; }

// Formats the message into the shared buffer and prints it (console mode)
// or stamps and appends it. Returns 0 when the line landed, -1 when not.
int WriteV(int level, const char *format, va_list args) {
    pthread_mutex_lock(&g_logLock);
    char *message = g_logLine + LOG_MESSAGE_OFFSET;
    if (vsnprintf(message, kMessageBytes, format, args) < 0) {
        message[0] = '\0';  // an encoding error leaves the buffer undefined
    }
    size_t chars = strlen(message);
    int landed = g_logToFile ? LOG_FileLine() : printf("%s", message) >= 0;
    // After the file has it; the mirror never waits, so the lock is held
    // no longer for a collector that stalls.
    if (g_logToFile && g_logMirror != nullptr) g_logMirror(level, message, chars);
    pthread_mutex_unlock(&g_logLock);
    return landed ? 0 : -1;
}

}  // namespace

extern "C" {

int g_logToFile = 0;
int g_logLevel = 0;
void (*g_logMirror)(int, const char *, size_t) = nullptr;
char g_logLine[LOG_LINE_BYTES];
pthread_mutex_t g_logLock = PTHREAD_MUTEX_INITIALIZER;
struct tm *(*g_logLocalTime)(const time_t *, struct tm *) = localtime_r;

int LOG_Init(void) {
    // Loads the time-zone rules now, so that the first stamped line does not
    // allocate them on the line path.
    tzset();
    g_logToFile = 1;
    g_logLevel = kFileLevelLimit;
    return 0;
}

int LOG_FileLine(void) {
    char *message = g_logLine + LOG_MESSAGE_OFFSET;
    size_t messageChars = strlen(message);
    PutStamp(g_logLine);
    memcpy(g_logLine + kStampFieldChars, kTag, kTagChars);
    memcpy(message + messageChars, kSuffix, kSuffixChars + 1);
    return LOG_AppendFile(g_logLine, LOG_MESSAGE_OFFSET + messageChars + kSuffixChars);
}

void LOG_Write(int level, const char *format, ...) {
    // A line its level keeps out of the file is neither formatted nor
    // stamped: three traces go by per heartbeat.
    if (Dropped(level)) return;
    va_list args;
    va_start(args, format);
    WriteV(level, format, args);
    va_end(args);
}

int LOG_WriteChecked(int level, const char *format, ...) {
    if (Dropped(level)) return -1;
    va_list args;
    va_start(args, format);
    int result = WriteV(level, format, args);
    va_end(args);
    return result;
}

}  // extern "C"
