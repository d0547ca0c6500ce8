// SPDX-License-Identifier: MIT
// vigild's signal dispositions beyond SIGPIPE's (main.cpp).
#pragma once

// Catches signo with handler, restarting the calls it interrupts.
void CatchSignal(int signo, void (*handler)(int));

// Catches, with a handler that does nothing, the signals whose default
// would end vigild although nobody sends them to stop it (a log-rotation
// habit's SIGHUP, a stray timer's SIGALRM, ...). Caught, not ignored: exec
// resets a caught signal, so every command vigild starts gets the default.
void CatchStraySignals();

// SIGTERM and SIGINT end vigild in order: the watchdog disarmed, status 0.
void CatchStopSignals();
