// SPDX-License-Identifier: MIT
// The supervisor's main thread after start-up: the application monitor and
// the process-table scan it is built on.
#pragma once

// Checks every five seconds, forever, that a process whose command name
// contains name exists, and writes each absence to the run log. Runs
// "ifconfig &" once, after the first check and its pause. Each pause is
// pause(5): the daemon's keeps its watchdogs fed meanwhile. Never returns.
void MonitorApp(const char *name, void (*pause)(unsigned seconds));

// 1 when the first 31 bytes of some "/proc/<pid>/stat" contain name, and
// also when "/proc" cannot be opened (after printing "Can't open /proc ");
// 0 when the whole table was scanned without a match. The PID of the last
// match is tried first: while it still holds name, that one stat file is
// the whole check. Allocates nothing. Main thread only.
int FindProcess(const char *name);

// FindProcess over another process-table root laid out like "/proc" (its
// numeric entries hold a "stat" file; the root is at most 100 characters),
// with the remembered PID in *lastFoundPid (0: none; updated by each scan).
// For tests and benchmarks.
int FindProcessUnder(const char *procDir, const char *name, int *lastFoundPid);
