// SPDX-License-Identifier: MIT
// vigilctl: the device's command-line companion to vigild.
// Each subcommand lives in a file of its own and gets its own argv, its
// name in argv[0], to parse with getopt_long. It returns the process exit
// status: 0 success, 1 the operation failed, 2 a usage error. Errors go to
// standard error as "vigilctl: <what went wrong>: <what to do>".
#pragma once

#include <stddef.h>
#include <stdint.h>

int CTL_Log(int argc, char **argv);        // cmd_log.cpp
int CTL_Time(int argc, char **argv);       // cmd_time.cpp
int CTL_Heartbeat(int argc, char **argv);  // cmd_queue.cpp
int CTL_Reboot(int argc, char **argv);     // cmd_queue.cpp
int CTL_Format(int argc, char **argv);     // cmd_queue.cpp
int CTL_Status(int argc, char **argv);     // cmd_status.cpp

// Prints "vigilctl: <problem>: <advice>" on standard error; returns status.
int CTL_Fail(int status, const char *problem, const char *advice);

// Option parsing (options.cpp). A subcommand calls CTL_OptionsBegin, then
// getopt_long with an option string that starts with ':'.
void CTL_OptionsBegin();
// Reports the ':' (value missing) or '?' (unknown option) of getopt_long; 2.
int CTL_OptionError(int code, char **argv, const char *usage);
// Reports an operand too many; 2.
int CTL_Unexpected(const char *operand, const char *usage);
// Prints a subcommand's help on standard output; 0.
int CTL_Help(const char *help);
// For a command whose only option is --help: leaves argc and argv holding
// the operands and returns -1, or returns the exit status (help, usage).
int CTL_OperandsOnly(int *argc, char ***argv, const char *help, const char *usage);
// A whole number of seconds from min to one day, digits only; false after
// reporting the usage error.
bool CTL_ParseSeconds(const char *option, const char *text, unsigned min, unsigned *seconds, const char *usage);

// Power-safe replacement of the files of one folder (replace_file.cpp).
// Takes the savers' lock in vigil's runtime folder, waiting at most a few
// seconds (then EWOULDBLOCK); returns the descriptor that holds it, or -1
// (ENOLCK: the lock cannot be used).
int CTL_LockSavers();
// Opens the folder of path for the *at calls; its descriptor or -1.
int CTL_OpenFolderOf(const char *path);
// Replaces path (a file of that folder) with len bytes, durably: when it
// returns 0 the new content survives a power cut. -1 with errno on failure,
// and the old file is left as it was unless the failure came after the rename.
int CTL_ReplaceFile(int folderFd, const char *path, const uint8_t *buf, size_t len);
