// SPDX-License-Identifier: MIT
/* The run log: the one logging call of vigil, shared by the daemon and
 * vigilctl. Compiles as C and as C++. */
#ifndef VIGIL_LOG_H
#define VIGIL_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Switches the run log from the console to the file "/appfs/flog/runlog"
 * with the level limit 3. Call once, before any other thread exists.
 * Returns 0. */
int LOG_Init(void);

/* Formats one message printf-style and, after LOG_Init, appends it as one
 * stamped line to the run log when level <= 3; before LOG_Init it prints
 * the bare message on standard output. Synchronous, never fails visibly,
 * adds no newline of its own. Safe from any thread. */
void LOG_Write(int level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* LOG_Write for a caller that must know whether its line landed, such as
 * a shell script through "vigilctl log": returns 0 when the line was
 * written whole (or printed, before LOG_Init), -1 when its level dropped it
 * or the file refused it (no folder, a full file system, not a regular
 * file). */
int LOG_WriteChecked(int level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* vigild with --syslog, after LOG_Init and before any other thread: every
 * line written to the run log from then on is also sent to the local
 * syslog collector (/dev/log) as facility daemon, the level mapped to a
 * severity (LOG_SyslogSeverity). Never waits for the collector: a line it
 * cannot take at once is dropped, and the number dropped is sent ahead of
 * the next line it takes. */
void LOG_MirrorToSyslog(void);

/* The syslog severity of a run-log level: 0 warning, 1 notice, 2 info,
 * 3 and above debug. Never an emergency, alert or critical message: the
 * run log's lines are the daemon's account, not a call to every terminal. */
int LOG_SyslogSeverity(int level);

#ifdef __cplusplus
}
#endif

#endif
