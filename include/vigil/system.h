// SPDX-License-Identifier: MIT
/* The shell command runner of the command channel. */
#ifndef VIGIL_SYSTEM_H
#define VIGIL_SYSTEM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs "/bin/sh -c command" to its end and returns the raw wait status;
 * -1 for a null command, when 20 process creations failed, or when the
 * wait failed. Safe to call from several threads at once. */
int32_t MSG_System(const char *command);

#ifdef __cplusplus
}
#endif

#endif
