// SPDX-License-Identifier: MIT
// vigild's status file in its runtime folder: what `vigilctl status` shows.
// vigild rewrites it whole (another name first, then a rename) when
// something in it changes, from the thread whose state changed; readers
// see the old file or the new one, never a mix.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define STATUS_FILE_NAME "status"
// The first line of the file; anything else is not vigild's status.
#define STATUS_MAGIC "vigil-status 1"

// Keep-alive states: no heartbeat yet, the last check saw one, the last
// check counted a miss, the last check fell into a format.
#define STATUS_KEEPALIVE_WAITING "waiting"
#define STATUS_KEEPALIVE_ALIVE "alive"
#define STATUS_KEEPALIVE_MISSED "missed"
#define STATUS_KEEPALIVE_HELD "held"

constexpr size_t kStatusWordBytes = 16;

struct VigilStatus {
    int64_t pid;
    // Field 22 of /proc/<pid>/stat (start time in clock ticks since boot):
    // with the pid it names one process, not whoever gets the pid next.
    uint64_t pidStart;
    int64_t startedAt;  // wall clock, seconds since the epoch
    char clock[kStatusWordBytes];  // where the clock came from at boot
    char keepAlive[kStatusWordBytes];
    int64_t keepAliveMisses;
    // CLOCK_BOOTTIME seconds at the last check that saw a heartbeat, -1 for
    // none: a clock set since does not change the age.
    int64_t heartbeatSeen;
    int64_t monitorAbsences;
    int64_t formatAt;  // wall clock of the last format's answer, -1 for none
    char formatAnswer[kStatusWordBytes];  // "ok", "fail" or "-"
    bool watchdogArmed;
};

// Why a status text was not taken.
enum StatusParse {
    kStatusOk = 0,
    kStatusForeign,  // not vigild's status file at all
    kStatusPartial,  // vigild's, but cut short
    kStatusBadValue  // a line that is not what its place says
};

// The file's text: "key value" lines in a fixed order, ended by "end".
// Returns the length, or 0 when it did not fit in bytes.
size_t STATUS_Format(const VigilStatus *status, char *text, size_t bytes);
// Reads a whole file's text (len bytes, no terminator needed).
StatusParse STATUS_Parse(const char *text, size_t len, VigilStatus *status);

// How STATUS_Print shows a status: for people, or one "key=value" a line
// for scripts and collectors.
enum StatusStyle { kStatusHuman, kStatusKeyValue };

// Prints a status that names a running vigild. heartbeatAge: seconds since
// the last heartbeat a check saw, -1 for none. Returns what fprintf did.
int STATUS_Print(const VigilStatus *status, StatusStyle style, int64_t heartbeatAge, FILE *out);

// Start time (field 22) of /proc/<pid>/stat and its command name; false
// when there is no such process.
bool STATUS_ProcessIdentity(int64_t pid, uint64_t *start, char *comm, size_t commBytes);

// vigild. Begin records who and what at start-up (main thread, before the
// worker threads); Publish writes the file. The others note a change of
// their own thread's state and write the file when it changed.
void STATUS_Begin(const char *clockSource);
void STATUS_Publish();
void STATUS_MonitorAbsences(int64_t count);                             // main thread
void STATUS_KeepAlive(const char *state, int64_t misses, bool heartbeat);  // CheckProcess_T
void STATUS_FormatAnswer(bool ok);                                      // DataDeal_T
void STATUS_WatchdogArmed(bool armed);                                  // main thread, at arming
