// SPDX-License-Identifier: MIT
// vigilctl: the device's command-line companion to vigild.
// Each subcommand lives in a file of its own and gets the arguments after
// its name. It returns the process exit status: 0 success, 1 the operation
// failed, 2 a usage error. Errors go to standard error as
// "vigilctl: <what went wrong>: <what to do>".
#pragma once

int CTL_Log(int argc, char **argv);        // cmd_log.cpp
int CTL_Time(int argc, char **argv);       // cmd_time.cpp
int CTL_Heartbeat(int argc, char **argv);  // cmd_queue.cpp
int CTL_Reboot(int argc, char **argv);     // cmd_queue.cpp
int CTL_Format(int argc, char **argv);     // cmd_queue.cpp

// Prints "vigilctl: <problem>: <advice>" on standard error; returns status.
int CTL_Fail(int status, const char *problem, const char *advice);
