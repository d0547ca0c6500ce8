// SPDX-License-Identifier: MIT
// What the rest of vigild uses of the command channel: its start, the
// health of its two worker threads for the watchdog's feeder, the reboot
// decision, and the monotonic deadlines that the feeder's pauses run to.
#pragma once

#include <time.h>

#include <cstdint>

// At start, before the application is launched: the commands waiting now
// were queued before vigild started.
void MSG_NoteWaitingCommands();
int32_t MSG_Init();
// Both worker threads exist.
bool MSG_WorkersRunning();
// Tries again to create a worker thread whose creation failed; silent (the
// first failure was logged). Main thread only.
void MSG_RetryWorkers();
// nullptr while both worker threads run and each has finished a round
// within its period plus a margin (the receiver may be held by a format up
// to VIGIL_FORMAT_MAX_S); otherwise what is missing or stalled, as a phrase
// for a log line ("CheckProcess_T stalled").
const char *MSG_StalledThread(uint32_t nowS);
// True from the moment vigild has decided to reboot the device (a reboot
// command, the tenth miss); never cleared.
bool MSG_RebootDecided();

uint32_t MSG_MonotonicS();
// The monotonic clock that many seconds from now; whether a is before b.
struct timespec MSG_After(unsigned seconds);
bool MSG_Before(const struct timespec &a, const struct timespec &b);
// Sleeps until the monotonic clock reaches the deadline, however many
// caught signals interrupt the sleep.
void MSG_SleepUntil(const struct timespec &deadline);
