// SPDX-License-Identifier: MIT
/* The command record that the application and vigild exchange over the two
 * System V message queues. Compiles as C (C11) and as C++. */
#ifndef VIGIL_MSG_H
#define VIGIL_MSG_H

#include <stdint.h>

#include "vigil/settings.h" /* the queue keys of this build */

#ifdef __cplusplus
extern "C" {
#endif

#define MSG_HEAD_MAGIC 0x1122 /* also the System V message type */
#define MSG_TAIL_MAGIC 0x8899

#define MSG_KEY_CMD VIGIL_QUEUE_KEY_CMD /* application -> vigild */
#define MSG_KEY_ACK VIGIL_QUEUE_KEY_ACK /* vigild -> application (format replies) */

#define MSG_CMD_REBOOT 1
#define MSG_CMD_KEEPLIVE 2
#define MSG_CMD_FORMAT 3

#define MSG_DATA_LEN 32

/* 44 bytes, host byte order, no padding. On a queue the record is one
 * message: type = head, text = the 40 bytes from cmd to tail. */
typedef struct MSG_DATA_S {
    int32_t head;
    int32_t cmd;
    char data[MSG_DATA_LEN];
    int32_t tail;
} MSG_DATA_S;

#define MSG_DATA_SIZE 44
#define MSG_TEXT_SIZE (MSG_DATA_SIZE - 4)

#ifdef __cplusplus
static_assert(sizeof(MSG_DATA_S) == MSG_DATA_SIZE, "MSG_DATA_S is 44 bytes");
#else
_Static_assert(sizeof(MSG_DATA_S) == MSG_DATA_SIZE, "MSG_DATA_S is 44 bytes");
#endif

#ifdef __cplusplus
}
#endif

#endif
