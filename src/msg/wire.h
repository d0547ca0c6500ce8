// SPDX-License-Identifier: MIT
// The 44-byte record on a System V message queue, as vigild and the client
// library both put it there and take it off: type = head, text = the 40
// bytes from cmd to tail.
//
// Where `long` is 32 bits (the device) that is exactly the record's layout,
// and the record is handed to the kernel as it is. Where `long` is 64 bits
// the type word is 8 bytes wide, so each send and receive converts through
// a buffer of its own; the bytes on the queue are the same either way.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "vigil/msg.h"

// The kernel's message buffer: a long type word, then the text.
struct WireMessage {
    long mtype;
    unsigned char mtext[MSG_TEXT_SIZE];
};

// The text bytes of a record of size bytes: size less the type word, at
// most the record's 40.
size_t WIRE_TextSize(int32_t size);

// One message onto the queue without waiting for room: -1 with EAGAIN
// while the queue is full, and the caller decides how long to try again.
// A caught signal does not end the send.
int WIRE_SendMessage(int32_t queueId, const void *message, size_t textSize);

// The first message of the type (0: of any type) off the queue without
// waiting: its text length, or -1 (ENOMSG when there is none). A longer
// text is cut to textSize bytes (MSG_NOERROR) instead of failing with E2BIG
// and staying at the head of the queue, where it would hold back every
// later message. A caught signal does not end the receive.
ssize_t WIRE_ReceiveMessage(int32_t queueId, void *message, size_t textSize, long type);

// The record as one message of type head with textSize bytes of text.
int WIRE_Send(int32_t queueId, const MSG_DATA_S *record, size_t textSize);

// The first message of any type into the record: the type into head, up to
// textSize bytes of text behind it; bytes the text does not reach keep what
// they held. Returns the text length, or -1: ENOMSG for an empty queue, and
// EBADMSG for a message that was taken off and dropped because its type
// does not fit head (only where the type word is wider than 32 bits). Cut
// to head such a type could pass for the record's (0x100001122 does), and
// no sender on the device can have sent it.
ssize_t WIRE_Receive(int32_t queueId, MSG_DATA_S *record, size_t textSize);
