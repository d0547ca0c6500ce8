// SPDX-License-Identifier: MIT
// vigild's command line: --help and --version print and end the program
// before anything is touched; --syslog and the watchdog options are taken; anything else
// is warned about and ignored, since a supervisor never refuses to start.
#pragma once

#include "watchdog.h"

// What main does after reading its command line.
constexpr int kCmdLineStart = -1;  // run the daemon

// Reads argv into *options (no device unless --watchdog was given and every
// watchdog option was well formed). Returns kCmdLineStart to run the
// daemon; otherwise the exit status, having printed what was asked: 0 after
// --help (usage on standard output) or --version ("vigild VERSION"), 1 when
// that could not be written. Each argument that is not taken gets one
// warning line on standard error. Touches nothing else.
int HandleCommandLine(int argc, char **argv, WatchdogOptions *options);

// After HandleCommandLine: whether --syslog was given.
bool CmdLineSyslog();
