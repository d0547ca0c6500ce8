// SPDX-License-Identifier: MIT
// vigilctl: the device's command-line companion to vigild.
// Each subcommand lives in a file of its own and gets the arguments after
// its name. It returns the process exit status: 0 success, 1 the operation
// failed, 2 a usage error. Errors go to standard error as
// "vigilctl: <what went wrong>: <what to do>".
#pragma once

#include <stddef.h>
#include <stdint.h>

int CTL_Log(int argc, char **argv);        // cmd_log.cpp
int CTL_Time(int argc, char **argv);       // cmd_time.cpp
int CTL_Heartbeat(int argc, char **argv);  // cmd_queue.cpp
int CTL_Reboot(int argc, char **argv);     // cmd_queue.cpp
int CTL_Format(int argc, char **argv);     // cmd_queue.cpp

// Prints "vigilctl: <problem>: <advice>" on standard error; returns status.
int CTL_Fail(int status, const char *problem, const char *advice);

// Power-safe replacement of the files of one folder (replace_file.cpp).
// Opens the folder of path and takes the savers' lock on it, waiting at most
// a few seconds (then EWOULDBLOCK); returns its descriptor or -1.
int CTL_LockFolderOf(const char *path);
// Replaces path (a file of that folder) with len bytes, durably: when it
// returns 0 the new content survives a power cut. -1 with errno on failure,
// and the old file is left as it was unless the failure came after the rename.
int CTL_ReplaceFile(int folderFd, const char *path, const uint8_t *buf, size_t len);
