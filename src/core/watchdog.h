// SPDX-License-Identifier: MIT
// Who watches vigild: the hardware watchdog device and the service
// manager's watchdog (the notify socket). The main thread feeds both from
// its pauses, and only while every part of vigild makes progress.
#pragma once

// The watchdog asked for on the command line: no device, no watchdog.
struct WatchdogOptions {
    const char *device;
    unsigned timeoutS;
};

constexpr unsigned kWatchdogDefaultTimeoutS = 60;

// Opens and arms the device, with the timeout the driver accepts, and
// reads the notify socket from the environment (taking it out of the
// environment the application inherits). Each setting that cannot be used
// gets one run-log line and one line on standard output, and vigild runs
// on without it. Call after LOG_Init, while the process has one thread.
void WD_Open(const WatchdogOptions *options);

// One line in the run log and the same on standard output, for a setting
// that is not used as asked.
void WD_Report(const char *format, ...) __attribute__((format(printf, 1, 2)));
// "WHAT NAME not used: WHY, errno ERR", reported so.
void WD_ReportUnused(const char *what, const char *name, const char *why, int err);

// Tells the service manager that start-up is over ("READY=1").
void WD_Ready();

// The main thread's pauses: sleeps the given seconds, feeding the
// watchdogs on the way while the worker threads make progress, and
// creating again a worker thread whose creation failed.
void WD_Pause(unsigned seconds);

// For the handler of the stop signals: disarms the device with the magic
// close when the driver has one and no reboot is decided, then ends the
// process with status 0. Async-signal-safe.
[[noreturn]] void WD_StopFromSignal();
