// SPDX-License-Identifier: MIT
/* The application's side of vigild's command channel: heartbeats, reboot
 * and format requests on the command queue, format replies on the reply
 * queue. For the main application and for scripts (through vigilctl).
 * Compiles as C (C11) and as C++.
 *
 * Every call returns 0 on success and -1 with errno set on failure, except
 * VGC_Format, which also tells the two replies apart. No call allocates
 * memory or keeps state of its own between calls; they may be used from any
 * thread, on one VGC_QUEUES_S shared by all.
 *
 * Reopen and retry: every call that fails on a queue with EIDRM or EINVAL
 * (the queue was removed: an operator's ipcrm, or vigild making a queue
 * afresh that another user had created) opens the queue under its key
 * again, stores the new id in the caller's VGC_QUEUES_S and makes the call
 * once more. vigild makes a removed queue again at once, so a long-running
 * application keeps working; only when the second attempt fails too does
 * the call fail. */
#ifndef VIGIL_CLIENT_H
#define VIGIL_CLIENT_H

#include <stdint.h>

#include "vigil/msg.h"
#include "vigil/version.h" /* VIGIL_VERSION, VIGIL_RUNTIME_DIR */

#ifdef __cplusplus
extern "C" {
#endif

/* Longest device path a format request carries: the daemon reads the
 * path up to the first NUL of the 32-byte data field. */
#define VGC_DEVICE_MAX_LEN (MSG_DATA_LEN - 1)

/* Format requests take turns through an advisory lock on this file, held
 * from the request to its reply. It lives in vigil's runtime folder, which
 * vigild makes for root and the queue group alone, so no other user can
 * hold, replace or plant it; it must be a plain file, not a link. */
#define VGC_FORMAT_LOCK_PATH VIGIL_RUNTIME_DIR "/format.lock"

/* Results of VGC_Format besides -1. */
#define VGC_REPLY_OK 0   /* the daemon answered "ok": the card was formatted */
#define VGC_REPLY_FAIL 1 /* it answered "fail" (or anything but "ok") */

typedef struct VGC_QUEUES_S {
    int32_t cmdQueueId; /* under MSG_KEY_CMD: application -> vigild */
    int32_t ackQueueId; /* under MSG_KEY_ACK: vigild -> application */
} VGC_QUEUES_S;

/* Obtains the queues by their keys. Only vigild creates them, so a command
 * is never left waiting for a daemon that is not there.
 *
 * Fails with errno ECONNREFUSED when vigild is not serving them: the
 * command queue does not exist yet (vigild not started, or still
 * starting), or the process that last took a message from it is not a
 * running vigild (vigild stopped and its queue left, or its pid since
 * reused by another process; vigild takes a message of its own as soon as
 * it opens the queue). Nothing is sent then. The application should retry
 * every second or so until vigild is up; its own start script runs before
 * vigild opens the queues.
 *
 * The reply queue is not needed for heartbeats and reboots: when it is
 * missing, ackQueueId is -1 and VGC_Format waits for vigild to make it.
 *
 * Other failures: EACCES (not allowed to use the queues), and whatever
 * msgget reports. On failure both ids are set to -1. */
int VGC_Open(VGC_QUEUES_S *queues);

/* One keep-alive heartbeat; send one every few seconds. From the first
 * heartbeat on, vigild checks every 20 seconds whether one came, counts a
 * miss when none did, and reboots the device at the tenth miss and at
 * every miss after it. Misses add up over the device's whole uptime and
 * are never forgiven: ten short silences spread over days reboot it as
 * surely as one long one. While vigild runs a format, heartbeats wait in
 * the queue behind it and the count pauses, so a long format is not
 * counted as silence.
 *
 * The command sends never wait: a full command queue (vigild not taking
 * commands) fails with EAGAIN instead of stalling the application. */
int VGC_Heartbeat(VGC_QUEUES_S *queues);

/* Asks vigild to reboot the device. No reply comes. */
int VGC_Reboot(VGC_QUEUES_S *queues);

/* Asks vigild to unmount /sd and format `device` (an absolute path of at
 * most VGC_DEVICE_MAX_LEN characters; a longer one fails with ENAMETOOLONG
 * and nothing is sent, since vigild would cut it to another path), then
 * waits up to timeoutMs milliseconds for the reply (give more than 0).
 *
 * Replies carry no request number, so format requests take turns: two
 * calls at once, from threads of one process or from different processes,
 * are served one after the other, each waiting its turn within its own
 * timeout (the lock at VGC_FORMAT_LOCK_PATH), and each gets the answer to
 * its own request. Replies left on the reply queue by earlier requests
 * (one that timed out, say) are discarded before the request is sent. A
 * reply that is still to come for a request that timed out cannot be told
 * apart: do not time out a format that is still running.
 *
 * Returns VGC_REPLY_OK or VGC_REPLY_FAIL, copying the reply text into
 * `reply` (MSG_DATA_LEN bytes, NUL-terminated) when `reply` is not null;
 * -1 with errno
 *   ETIMEDOUT  no reply came within timeoutMs, counted from the call
 *              (however many other messages arrive meanwhile);
 *   EBUSY      another format request was still waiting for its reply
 *              when timeoutMs ran out; nothing was sent;
 *   ENOLCK     the lock file cannot be used (no runtime folder, one that
 *              is not root's, or something other than a plain file at
 *              the lock's path); nothing sent;
 *   ECONNREFUSED  the reply queue was still missing at the deadline;
 *   or another errno when a queue call failed. */
int VGC_Format(VGC_QUEUES_S *queues, const char *device, uint32_t timeoutMs, char *reply);

#ifdef __cplusplus
}
#endif

#endif
