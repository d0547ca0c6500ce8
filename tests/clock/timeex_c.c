// SPDX-License-Identifier: MIT
/* The record header compiled as C: the C++ tests compare its results with
 * those of the same header compiled as C++. */
#include "vigil/timeex.h"

void TimeExEncodeAsC(const MY_TIMEEX_FIELDS_S *fields, uint8_t out[MY_TIMEEX_IMAGE_BYTES]);
void TimeExDecodeAsC(const uint8_t in[MY_TIMEEX_IMAGE_BYTES], MY_TIMEEX_FIELDS_S *fields);

void TimeExEncodeAsC(const MY_TIMEEX_FIELDS_S *fields, uint8_t out[MY_TIMEEX_IMAGE_BYTES]) {
    M_TimeEx_Encode(fields, out);
}

void TimeExDecodeAsC(const uint8_t in[MY_TIMEEX_IMAGE_BYTES], MY_TIMEEX_FIELDS_S *fields) {
    M_TimeEx_Decode(in, fields);
}
