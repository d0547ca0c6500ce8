// SPDX-License-Identifier: MIT
// vigild's command line: the daemon takes no arguments, only --help and
// --version, which print and end the program before anything is touched.
#pragma once

// What main does after reading its command line.
constexpr int kCmdLineStart = -1;  // no arguments: run the daemon

// Reads argv. Returns kCmdLineStart for no arguments (or only "--");
// otherwise the exit status, having printed what was asked: 0 after --help
// (usage on standard output) or --version ("vigild VERSION"), 1 when that
// could not be written, 2 after any other argument (the problem and the
// usage on standard error). Touches nothing else.
int HandleCommandLine(int argc, char **argv);
