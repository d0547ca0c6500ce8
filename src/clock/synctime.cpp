// SPDX-License-Identifier: MIT
// Boot clock synchronisation: M_Pub_SyncTime, the second step of start-up.
// The time-parameter files live on the application partition, which may not
// be mounted yet this early in the boot: hence the attempts 50 ms apart, and
// the hardware clock consulted only once a file has opened.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "sys_call.h"
#include "vigil/timeex.h"

namespace {

// Set by M_Pub_SyncTime on the main thread before any other thread exists.
const char *g_syncSource = "none";

const char *FileSource(const char *path) { return strcmp(path, M_TIMEPARAM_PATH) == 0 ? "file" : "backup"; }

constexpr int kAttempts = 10;
constexpr int kMainFileAttempts = 5;  // attempts 0..4: main file; 5..9: backup
constexpr long kRetryPauseUs = 50000;

void PauseUs(long us) {
    struct timespec left;
    left.tv_sec = us / 1000000;
    left.tv_nsec = (us % 1000000) * 1000;
    (void)SYS_Retry([&] { return nanosleep(&left, &left); });
}

// Reads the file over the working record and unscrambles all eight bytes,
// however many arrived. Returns the number of bytes read.
size_t ReadRecord(FILE *file, MY_TIMEEX_S *rec) {
    uint8_t image[MY_TIMEEX_IMAGE_BYTES];
    M_TimeEx_Store(rec, image);
    size_t got = M_TimeParam_Read(file, image);
    M_dataEncypt_Datafile(reinterpret_cast<char *>(image), MY_TIMEEX_IMAGE_BYTES);
    M_TimeEx_Load(image, rec);
    return got;
}

// Reads the hardware clock into rec; a valid one is announced and wins
// over any time file.
bool HardwareClockValid(MY_TIMEEX_S *rec) {
    if (M_Pub_GetRTCTime(rec) < 0) return false;
    puts("Get RTC Successful ");
    return true;
}

// Many clock chips restart at 2000-01-01 00:00 when their battery dies,
// which passes for a valid clock. A clock earlier than the saved record,
// which was written at the last power-off, has lost its time that way:
// the record is then the better time. The backup counts when the main
// file holds no usable record. Reads silently; true with saved set.
bool SavedRecordIsLater(const char *path, const MY_TIMEEX_S &clock, MY_TIMEEX_S *saved) {
    bool loaded = M_TimeParam_Load(path, saved) ||
                  (strcmp(path, M_TIMEPARAM_BACKUP_PATH) != 0 && M_TimeParam_Load(M_TIMEPARAM_BACKUP_PATH, saved));
    return loaded && M_TimeEx_Compare(&clock, saved) < 0;
}

// The record's date as stored, with bits 22..31 of the reserved word shown
// in place of the seconds.
void PrintRecord(const MY_TIMEEX_S &rec) {
    MY_TIMEEX_FIELDS_S fields;
    M_TimeEx_Unpack(&rec, &fields);
    printf("time %d/%d/%d-%d:%d:%d\n", fields.year, fields.month, fields.day, fields.hour,
           fields.min, static_cast<int>(fields.reserved >> 22));
}

// Both clocks from a record, as when the hardware clock is not valid. A
// refused hardware clock does not stop the system clock being set.
void ApplyRecord(const MY_TIMEEX_S &rec) {
    PrintRecord(rec);
    M_Pub_SetRTCTime(&rec);
    M_Pub_SetSysTime(&rec);
}

bool InRange(const MY_TIMEEX_S &rec) {
    MY_TIMEEX_FIELDS_S fields;
    M_TimeEx_Unpack(&rec, &fields);
    return M_TimeEx_InRange(&fields) != 0;
}

}  // namespace

int M_Pub_SyncTime(void) {
    MY_TIMEEX_S rec;
    memset(&rec, 0, sizeof rec);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const char *path = attempt < kMainFileAttempts ? M_TIMEPARAM_PATH : M_TIMEPARAM_BACKUP_PATH;
        // A path that is not a regular file counts as a file that did not open.
        FILE *file = M_TimeParam_Open(path);
        if (file == nullptr) {
            PauseUs(kRetryPauseUs);
            continue;
        }
        if (M_Pub_GetRTCTime(&rec) >= 0) {
            fclose(file);
            MY_TIMEEX_S saved;
            if (!SavedRecordIsLater(path, rec, &saved)) {
                puts("Get RTC Successful ");
                M_Pub_SetSysTime(&rec);
                g_syncSource = "rtc";
                return 0;
            }
            puts("Get RTC Unsuccessful ");
            ApplyRecord(saved);
            g_syncSource = FileSource(path);
            return 0;
        }
        puts("Get RTC Unsuccessful ");
        size_t got = ReadRecord(file, &rec);
        fclose(file);
        if (got < MY_TIMEEX_IMAGE_BYTES) {
            PauseUs(kRetryPauseUs);
            printf("len error sizeof(MY_TIMEEX_S)=%d filelen=%d\n", MY_TIMEEX_IMAGE_BYTES,
                   static_cast<int>(got));
            continue;
        }
        if (!InRange(rec)) {
            // Damaged, not a time: reading it again gives the same bytes, so
            // the backup is next, and after the backup there is no other file.
            PrintRecord(rec);
            if (attempt >= kMainFileAttempts) break;
            attempt = kMainFileAttempts - 1;
            continue;
        }
        ApplyRecord(rec);
        g_syncSource = FileSource(path);
        return 0;
    }
    // No file gave a time: a first boot, before any power-off has saved the
    // time, a partition that is not there, or damaged records. A hardware
    // clock that kept its time (its backup battery is good) still has the
    // answer.
    if (HardwareClockValid(&rec)) {
        M_Pub_SetSysTime(&rec);
        g_syncSource = "rtc";
        return 0;
    }
    g_syncSource = "none";
    return -1;
}

const char *M_Pub_SyncTimeSource(void) { return g_syncSource; }
