// SPDX-License-Identifier: MIT
/* The packed local-time record of the clock bootstrap, MY_TIMEEX_S (the
 * 8 bytes of the time-parameter files), its fields as numbers,
 * MY_TIMEEX_FIELDS_S, and the clock calls built on it. Compiles as C (C11)
 * and as C++.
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

#include "vigil/settings.h" /* the time files of this build */
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MY_TIMEEX_IMAGE_BYTES 8
#define MY_TIMEEX_WORD_BYTES 4

/* The record as stored: the 8-byte image itself, each 32-bit word kept as
 * its four little-endian bytes. Made of bytes only, it has no padding and
 * no host byte order, so writing it whole (fwrite(&rec, sizeof rec, 1, f))
 * writes the file's format on any host. Build and read it through
 * M_TimeEx_Pack and M_TimeEx_Unpack, never by a cast. */
typedef struct {
    uint8_t reserved[MY_TIMEEX_WORD_BYTES]; /* carried along, never interpreted */
    uint8_t time[MY_TIMEEX_WORD_BYTES];     /* the time word */
} MY_TIMEEX_S;

/* The record's fields as numbers. Each time field holds only as many bits
 * as its place in the time word; M_TimeEx_Pack drops anything above that. */
typedef struct {
    uint32_t reserved;
    uint8_t sec;
    uint8_t min;
    uint8_t hour;
    uint8_t day;
    uint8_t month;
    uint8_t year; /* years since 2000 */
} MY_TIMEEX_FIELDS_S;

static_assert(sizeof(MY_TIMEEX_S) == MY_TIMEEX_IMAGE_BYTES, "the record is its 8-byte image");

/* The record reaches 2063 and its seconds are handed over as time_t: a
 * 32-bit time_t ends in 2038 (on 32-bit ARM build with _TIME_BITS=64 and
 * _FILE_OFFSET_BITS=64, as the library itself is). */
static_assert(sizeof(time_t) == 8, "time_t must be 64-bit");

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
static_assert(MY_TIMEEX_IMAGE_BYTES == MY_TIMEEX_WORD_BYTES * 2, "reserved word + time word");

/* The time-parameter files: the main copy and its backup. */
#define M_TIMEPARAM_PATH VIGIL_TIME_FILE
#define M_TIMEPARAM_BACKUP_PATH VIGIL_TIME_FILE_BACKUP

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

/* The fields into a record. */
static inline void M_TimeEx_Pack(const MY_TIMEEX_FIELDS_S *fields, MY_TIMEEX_S *rec) {
    uint32_t word = M_TimeEx_Place(fields->sec, MY_TIMEEX_SEC_SHIFT, MY_TIMEEX_SEC_BITS) |
                    M_TimeEx_Place(fields->min, MY_TIMEEX_MIN_SHIFT, MY_TIMEEX_MIN_BITS) |
                    M_TimeEx_Place(fields->hour, MY_TIMEEX_HOUR_SHIFT, MY_TIMEEX_HOUR_BITS) |
                    M_TimeEx_Place(fields->day, MY_TIMEEX_DAY_SHIFT, MY_TIMEEX_DAY_BITS) |
                    M_TimeEx_Place(fields->month, MY_TIMEEX_MONTH_SHIFT, MY_TIMEEX_MONTH_BITS) |
                    M_TimeEx_Place(fields->year, MY_TIMEEX_YEAR_SHIFT, MY_TIMEEX_YEAR_BITS);
    M_TimeEx_PutLe32(rec->reserved, fields->reserved);
    M_TimeEx_PutLe32(rec->time, word);
}

/* A record's fields. */
static inline void M_TimeEx_Unpack(const MY_TIMEEX_S *rec, MY_TIMEEX_FIELDS_S *fields) {
    uint32_t word = M_TimeEx_GetLe32(rec->time);
    fields->reserved = M_TimeEx_GetLe32(rec->reserved);
    fields->sec = (uint8_t)M_TimeEx_Field(word, MY_TIMEEX_SEC_SHIFT, MY_TIMEEX_SEC_BITS);
    fields->min = (uint8_t)M_TimeEx_Field(word, MY_TIMEEX_MIN_SHIFT, MY_TIMEEX_MIN_BITS);
    fields->hour = (uint8_t)M_TimeEx_Field(word, MY_TIMEEX_HOUR_SHIFT, MY_TIMEEX_HOUR_BITS);
    fields->day = (uint8_t)M_TimeEx_Field(word, MY_TIMEEX_DAY_SHIFT, MY_TIMEEX_DAY_BITS);
    fields->month = (uint8_t)M_TimeEx_Field(word, MY_TIMEEX_MONTH_SHIFT, MY_TIMEEX_MONTH_BITS);
    fields->year = (uint8_t)M_TimeEx_Field(word, MY_TIMEEX_YEAR_SHIFT, MY_TIMEEX_YEAR_BITS);
}

/* A record into its 8 image bytes (out), and back: field by field. */
static inline void M_TimeEx_Store(const MY_TIMEEX_S *rec, uint8_t out[MY_TIMEEX_IMAGE_BYTES]) {
    unsigned i;
    for (i = 0; i < MY_TIMEEX_WORD_BYTES; ++i) {
        out[i] = rec->reserved[i];
        out[MY_TIMEEX_WORD_BYTES + i] = rec->time[i];
    }
}

static inline void M_TimeEx_Load(const uint8_t in[MY_TIMEEX_IMAGE_BYTES], MY_TIMEEX_S *rec) {
    unsigned i;
    for (i = 0; i < MY_TIMEEX_WORD_BYTES; ++i) {
        rec->reserved[i] = in[i];
        rec->time[i] = in[MY_TIMEEX_WORD_BYTES + i];
    }
}

/* The fields straight into the 8 image bytes, and back. */
static inline void M_TimeEx_Encode(const MY_TIMEEX_FIELDS_S *fields,
                                   uint8_t out[MY_TIMEEX_IMAGE_BYTES]) {
    MY_TIMEEX_S rec;
    M_TimeEx_Pack(fields, &rec);
    M_TimeEx_Store(&rec, out);
}

static inline void M_TimeEx_Decode(const uint8_t in[MY_TIMEEX_IMAGE_BYTES],
                                   MY_TIMEEX_FIELDS_S *fields) {
    MY_TIMEEX_S rec;
    M_TimeEx_Load(in, &rec);
    M_TimeEx_Unpack(&rec, fields);
}

/* Whether the fields are a time of day on a date: month 1..12, day 1..31,
 * hour 0..23, min and sec 0..59 (every year 0..63 is one). A record
 * outside these ranges is damaged, not a time: a clock set from it would
 * land wherever normalising the fields took it. 1 yes, 0 no. */
static inline int M_TimeEx_InRange(const MY_TIMEEX_FIELDS_S *f) {
    return f->month >= 1 && f->month <= 12 && f->day >= 1 && f->day <= 31 && f->hour <= 23 &&
           f->min <= 59 && f->sec <= 59;
}

/* Orders two records by their time fields, the reserved word aside:
 * negative when a is earlier than b, 0 when they are the same second,
 * positive when a is later. */
static inline int M_TimeEx_Compare(const MY_TIMEEX_S *a, const MY_TIMEEX_S *b) {
    MY_TIMEEX_FIELDS_S x, y;
    M_TimeEx_Unpack(a, &x);
    M_TimeEx_Unpack(b, &y);
    const int order[2][6] = {{x.year, x.month, x.day, x.hour, x.min, x.sec},
                             {y.year, y.month, y.day, y.hour, y.min, y.sec}};
    unsigned i;
    for (i = 0; i < 6; ++i) {
        if (order[0][i] != order[1][i]) return order[0][i] - order[1][i];
    }
    return 0;
}

/* Hardware clock "/dev/rtc0" into the time word of rec (bytes 0..3 are left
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
 * when that is valid and not earlier than the saved record, else both
 * clocks from the file's record. A record with a field out of range is not
 * used: the backup is tried next. When no file gives a time in ten attempts
 * 50 ms apart, a valid hardware clock still sets the system clock. 0: a
 * time was applied; -1: no valid hardware clock and no usable record, and
 * no clock was touched. Prints its diagnostics on standard output. */
int M_Pub_SyncTime(void);

/* Where the last M_Pub_SyncTime took the time from: "rtc" (the hardware
 * clock), "file" (the time-parameter file), "backup" (its backup copy) or
 * "none" (no clock was set, or no sync ran). */
const char *M_Pub_SyncTimeSource(void);

/* Opens a time-parameter file for reading ("rb", close-on-exec). Only a
 * regular file is accepted, and opening never waits (a FIFO at the path
 * would): NULL with errno EINVAL for anything else, or the open's errno. */
FILE *M_TimeParam_Open(const char *path);

/* Reads up to the 8 bytes of a record image from a time-parameter file into
 * image, retrying reads a signal interrupts. Returns the number of bytes
 * read: fewer than 8 only at the end of the file or on a read error. */
size_t M_TimeParam_Read(FILE *file, uint8_t image[MY_TIMEEX_IMAGE_BYTES]);

/* The record a time-parameter file holds, unscrambled: 1 when the file
 * (path, opened and closed as M_TimeParam_Open does) gives a full record
 * whose fields are in range (M_TimeEx_InRange), rec set; 0 for a missing,
 * short or damaged file, rec untouched. Prints nothing. */
int M_TimeParam_Load(const char *path, MY_TIMEEX_S *rec);

/* XORs len bytes of buf in place with the build's scramble key, restarting
 * the key after its 23rd character; the same call unscrambles. Returns len,
 * or -1 (with a line on standard output) for a null buf or len <= 0. */
int M_dataEncypt_Datafile(char *buf, int len);

#ifdef __cplusplus
}
#endif

#endif
