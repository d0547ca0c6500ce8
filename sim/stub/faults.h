// SPDX-License-Identifier: MIT
/* The stand-in's fault table: makes chosen calls of one program fail as a
 * device would under a full card, a flaky bus or a removed queue. Read once
 * from the environment:
 *
 *   SIM_FAULTS     rows "FUNC[@WHAT]:WHEN:ERROR" separated by ';'
 *   SIM_FAULTS_IN  the program name the rows apply to (default vigild);
 *                  every other program of the device runs untouched
 *
 * FUNC   open fcntl fstat write msgsnd msgrcv vfork statfs umount2 ioctl
 *        pthread_create
 * WHAT   open, statfs, umount2: the path; fcntl, fstat, write: the path of
 *        the descriptor; ioctl: RTC_RD_TIME or RTC_SET_TIME; absent: any
 * WHEN   N (the Nth matching call), N-M, N+ (the Nth and every later one),
 *        every
 * ERROR  an errno name (ENOSPC EIO EINTR EAGAIN EIDRM EBUSY EINVAL ENOMEM
 *        ENOLCK EACCES ENOENT), or "short" (write: only the first half of
 *        the bytes is written, and that count returned)
 *
 * Each injected fault adds "FUNC WHAT CALL ERROR" to /sim/faults.log.
 * With no SIM_FAULTS every call goes on as before. */
#ifndef VIGIL_SIM_FAULTS_H
#define VIGIL_SIM_FAULTS_H

/* What the caller of fault_check does: go on, fail, or write short. */
#define FAULT_NONE 0
#define FAULT_SHORT (-1)

/* The outcome for this call of func on what (NULL: no path or name): an
 * errno value to fail with, FAULT_SHORT, or FAULT_NONE. Counts the call. */
__attribute__((visibility("hidden"))) int fault_check(const char *func, const char *what);

/* As fault_check, with what the path the descriptor is open on. */
__attribute__((visibility("hidden"))) int fault_check_fd(const char *func, int fd);

#endif
