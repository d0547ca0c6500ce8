// SPDX-License-Identifier: MIT
/* The stand-in for the hardware watchdog "/dev/watchdog" (watchdog.c),
 * called from the stand-in's open, ioctl, write and close. */
#ifndef VIGIL_SIM_WATCHDOG_H
#define VIGIL_SIM_WATCHDOG_H

#include <stddef.h>
#include <sys/types.h>

#define WATCHDOG_PATH "/dev/watchdog"

/* open of WATCHDOG_PATH: a descriptor, or -1 with errno. */
__attribute__((visibility("hidden"))) int wd_open(void);
__attribute__((visibility("hidden"))) int wd_is_fd(int fd);
__attribute__((visibility("hidden"))) int wd_ioctl(int fd, unsigned long request, void *arg);
__attribute__((visibility("hidden"))) void wd_write(int fd, const void *buf, size_t n);
__attribute__((visibility("hidden"))) void wd_close(int fd);

#endif
