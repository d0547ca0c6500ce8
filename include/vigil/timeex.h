// SPDX-License-Identifier: MIT
/* The packed local-time record of the clock bootstrap, its 8-byte image (the
 * content of the time-parameter files), and the clock calls built on it.
 * Compiles as C (C11) and as C++.
 *
 * The image is an external format written by other components of the
 * device, so it is produced here byte by byte: bytes 0..3 hold `reserved`
 * little-endian, bytes 4..7 hold the time word little-endian, whose bit 0 is
 * the lowest bit of byte 4:
 *
 *   bits  0-5 sec   6-11 min   12-16 hour   17-21 day   22-25 month   26-31 year
 *
 * `year` counts years since 2000 (0..63), `month` starts at 1 = January.
 * The fields hold local time as localtime/mktime see it. */
#ifndef VIGIL_TIMEEX_H
#define VIGIL_TIMEEX_H

#include <assert.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The decoded record. Each field holds only as many bits as its place in
 * the time word; M_TimeEx_Encode drops anything above that. */
typedef struct {
    uint32_t reserved; /* carried along, never interpreted */
    uint8_t sec;
    uint8_t min;
    uint8_t hour;
    uint8_t day;
    uint8_t month;
    uint8_t year; /* years since 2000 */
} MY_TIMEEX_S;

#define MY_TIMEEX_IMAGE_BYTES 8

/* Place of each field in the time word: shift and width in bits. */
#define MY_TIMEEX_SEC_SHIFT 0
#define MY_TIMEEX_SEC_BITS 6
#define MY_TIMEEX_MIN_SHIFT 6
#define MY_TIMEEX_MIN_BITS 6
#define MY_TIMEEX_HOUR_SHIFT 12
#define MY_TIMEEX_HOUR_BITS 5
#define MY_TIMEEX_DAY_SHIFT 17
#define MY_TIMEEX_DAY_BITS 5
#define MY_TIMEEX_MONTH_SHIFT 22
#define MY_TIMEEX_MONTH_BITS 4
#define MY_TIMEEX_YEAR_SHIFT 26
#define MY_TIMEEX_YEAR_BITS 6

#define MY_TIMEEX_MASK(bits) ((1u << (bits)) - 1u)

/* The six fields tile the time word exactly, in order. */
static_assert(MY_TIMEEX_YEAR_SHIFT + MY_TIMEEX_YEAR_BITS == 32, "time word is 32 bits");
static_assert(MY_TIMEEX_MONTH_SHIFT + MY_TIMEEX_MONTH_BITS == MY_TIMEEX_YEAR_SHIFT, "month/year");
static_assert(MY_TIMEEX_DAY_SHIFT + MY_TIMEEX_DAY_BITS == MY_TIMEEX_MONTH_SHIFT, "day/month");
static_assert(MY_TIMEEX_HOUR_SHIFT + MY_TIMEEX_HOUR_BITS == MY_TIMEEX_DAY_SHIFT, "hour/day");
static_assert(MY_TIMEEX_MIN_SHIFT + MY_TIMEEX_MIN_BITS == MY_TIMEEX_HOUR_SHIFT, "min/hour");
static_assert(MY_TIMEEX_SEC_SHIFT + MY_TIMEEX_SEC_BITS == MY_TIMEEX_MIN_SHIFT, "sec/min");
static_assert(MY_TIMEEX_IMAGE_BYTES == sizeof(uint32_t) * 2, "reserved word + time word");

/* The time-parameter files: the main copy and its backup. */
#define M_TIMEPARAM_PATH "/appfs/fconfigs/param/timesparam"
#define M_TIMEPARAM_BACKUP_PATH "/appfs/fconfigs/param/.timesparam-bak"

static inline void M_TimeEx_PutLe32(uint8_t *out, uint32_t word) {
    out[0] = (uint8_t)(word & 0xFFu);
    out[1] = (uint8_t)((word >> 8) & 0xFFu);
    out[2] = (uint8_t)((word >> 16) & 0xFFu);
    out[3] = (uint8_t)((word >> 24) & 0xFFu);
}

static inline uint32_t M_TimeEx_GetLe32(const uint8_t *in) {
    return (uint32_t)in[0] | ((uint32_t)in[1] << 8) | ((uint32_t)in[2] << 16) |
           ((uint32_t)in[3] << 24);
}

static inline uint32_t M_TimeEx_Field(uint32_t word, unsigned shift, unsigned bits) {
    return (word >> shift) & MY_TIMEEX_MASK(bits);
}

static inline uint32_t M_TimeEx_Place(uint32_t value, unsigned shift, unsigned bits) {
    return (value & MY_TIMEEX_MASK(bits)) << shift;
}

/* Writes the 8-byte image of rec into out. */
static inline void M_TimeEx_Encode(const MY_TIMEEX_S *rec, uint8_t out[MY_TIMEEX_IMAGE_BYTES]) {
    uint32_t word = M_TimeEx_Place(rec->sec, MY_TIMEEX_SEC_SHIFT, MY_TIMEEX_SEC_BITS) |
                    M_TimeEx_Place(rec->min, MY_TIMEEX_MIN_SHIFT, MY_TIMEEX_MIN_BITS) |
                    M_TimeEx_Place(rec->hour, MY_TIMEEX_HOUR_SHIFT, MY_TIMEEX_HOUR_BITS) |
                    M_TimeEx_Place(rec->day, MY_TIMEEX_DAY_SHIFT, MY_TIMEEX_DAY_BITS) |
                    M_TimeEx_Place(rec->month, MY_TIMEEX_MONTH_SHIFT, MY_TIMEEX_MONTH_BITS) |
                    M_TimeEx_Place(rec->year, MY_TIMEEX_YEAR_SHIFT, MY_TIMEEX_YEAR_BITS);
    M_TimeEx_PutLe32(out, rec->reserved);
    M_TimeEx_PutLe32(out + 4, word);
}

/* Fills rec from an 8-byte image. */
static inline void M_TimeEx_Decode(const uint8_t in[MY_TIMEEX_IMAGE_BYTES], MY_TIMEEX_S *rec) {
    uint32_t word = M_TimeEx_GetLe32(in + 4);
    rec->reserved = M_TimeEx_GetLe32(in);
    rec->sec = (uint8_t)M_TimeEx_Field(word, MY_TIMEEX_SEC_SHIFT, MY_TIMEEX_SEC_BITS);
    rec->min = (uint8_t)M_TimeEx_Field(word, MY_TIMEEX_MIN_SHIFT, MY_TIMEEX_MIN_BITS);
    rec->hour = (uint8_t)M_TimeEx_Field(word, MY_TIMEEX_HOUR_SHIFT, MY_TIMEEX_HOUR_BITS);
    rec->day = (uint8_t)M_TimeEx_Field(word, MY_TIMEEX_DAY_SHIFT, MY_TIMEEX_DAY_BITS);
    rec->month = (uint8_t)M_TimeEx_Field(word, MY_TIMEEX_MONTH_SHIFT, MY_TIMEEX_MONTH_BITS);
    rec->year = (uint8_t)M_TimeEx_Field(word, MY_TIMEEX_YEAR_SHIFT, MY_TIMEEX_YEAR_BITS);
}

/* Hardware clock "/dev/rtc0" into the time fields of rec (reserved is left
 * alone). 1: clock read and in or after 2000; -1: not opened, not read or
 * before 2000, rec untouched. Prints its diagnostics on standard output. */
int M_Pub_GetRTCTime(MY_TIMEEX_S *rec);

/* rec into the hardware clock. 0: set; -1: not opened, not read or the
 * device refused the time. Prints its diagnostics on standard output. */
int M_Pub_SetRTCTime(const MY_TIMEEX_S *rec);

/* The system-clock seconds that rec stands for, taken as local time with
 * the daylight-saving flag of now and these normalisations: month 0 is
 * December of the year before, day 0 the last day of the month before,
 * hour, min and sec are cut to 24, 60 and 60. -1 when now has no local
 * time (seconds untouched), else 0. Touches no clock. */
int M_Pub_SysTimeSeconds(const MY_TIMEEX_S *rec, time_t now, time_t *seconds);

/* Sets the system clock to M_Pub_SysTimeSeconds(rec, now), microseconds 0.
 * Prints nothing; leaves the clock alone when now has no local time. */
void M_Pub_SetSysTime(const MY_TIMEEX_S *rec);

/* Boot synchronisation: once the main time-parameter file (attempts 0..4)
 * or its backup (5..9) opens, sets the system clock from the hardware clock
 * when that is valid, else both clocks from the file's record. When no file
 * opens in ten attempts 50 ms apart, a valid hardware clock still sets the
 * system clock. 0: a time was applied; -1: no valid hardware clock and no
 * full record, and no clock was touched. Prints its diagnostics on standard
 * output. */
int M_Pub_SyncTime(void);

/* Reads up to the 8 bytes of a record image from a time-parameter file into
 * image, retrying reads a signal interrupts. Returns the number of bytes
 * read: fewer than 8 only at the end of the file or on a read error. */
size_t M_TimeParam_Read(FILE *file, uint8_t image[MY_TIMEEX_IMAGE_BYTES]);

/* XORs len bytes of buf in place with the build's scramble key, restarting
 * the key after its 23rd character; the same call unscrambles. Returns len,
 * or -1 (with a line on standard output) for a null buf or len <= 0. */
int M_dataEncypt_Datafile(char *buf, int len);

#ifdef __cplusplus
}
#endif

#endif
