// SPDX-License-Identifier: MIT
/* Internals of the run log, shared by its two source files and reachable
 * from the tests and the benchmark. Compiles as C and as C++. */
#ifndef VIGIL_LOG_INTERNAL_H
#define VIGIL_LOG_INTERNAL_H

#include <pthread.h>
#include <stddef.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One line: 19-character timestamp, a blank, the 8-character tag, at most
 * 8190 characters of message, the 5-character suffix and a terminator. */
#define LOG_LINE_BYTES 8224
#define LOG_MESSAGE_OFFSET 28
#define LOG_MESSAGE_MAX_CHARS 8190

/* 0 until LOG_Init: messages go to standard output. Written once by
 * LOG_Init before any thread exists, read by every LOG_Write. */
extern int g_logToFile;
/* Level limit: a line reaches the file when its level is <= this. */
extern int g_logLevel;
/* The single line buffer of the process; guarded by g_logLock. */
extern char g_logLine[LOG_LINE_BYTES];
/* Held by LOG_Write from formatting to the end of the print or append. */
extern pthread_mutex_t g_logLock;

/* Set by LOG_MirrorToSyslog: called with g_logLock held for each line
 * the run log was given, with the bare message and its length. Written
 * before any thread exists. */
extern void (*g_logMirror)(int level, const char *message, size_t chars);

/* Local-time conversion used for the timestamp (localtime_r). A test may
 * point it at a stand-in to pin the time or to make the conversion fail;
 * NULL means the local time cannot be obtained. */
extern struct tm *(*g_logLocalTime)(const time_t *now, struct tm *out);

/* Prints the local time as "%04d/%02d/%02d %02d:%02d:%02d" (year + 1900,
 * month + 1) into exactly 19 characters at stamp, no terminator. Fields
 * that print wider are cut to their first 19 characters. */
void LOG_PrintStamp(const struct tm *local, char *stamp);

/* Stamps the message that stands formatted at byte 28 of g_logLine,
 * frames it with the tag and the suffix, and appends the finished line.
 * Call with g_logLock held. Returns 1 when the line landed in the file
 * whole, 0 when it was lost. */
int LOG_FileLine(void);

/* Appends one finished line of the given length to "/appfs/flog/runlog"
 * (or through a symlink there owned by root or by this process's user)
 * under the byte-0 write lock, emptying the file first when the line would
 * take it past 24576 bytes. When a peer holds the lock for more than a
 * second the line is appended unlocked, and then never empties the file
 * nor cuts back a part. Returns 1 when the line landed whole, 0 when it
 * was lost; nothing is ever reported. */
int LOG_AppendFile(const char *line, size_t chars);

/* Up to five back-to-back attempts of open(path, flags | O_NONBLOCK, 0600).
 * Returns the first descriptor obtained, or -1 when all five fail or one
 * fails with ELOOP (a link that O_NOFOLLOW refused). */
int LOG_OpenRetry(const char *path, int flags);

#ifdef __cplusplus
}
#endif

#endif
