// SPDX-License-Identifier: MIT
// vigilctl time: writes and reads the time-parameter files that vigild sets
// the clocks from at boot when the hardware clock has lost its time.
//   time save [--force]  the system time, scrambled, into the main file,
//                     then into the backup; a saved time later than the
//                     system time is kept unless --force
//   time show [FILE]  decodes a file (default: the main file)
// Each file is replaced power-safely (replace_file.cpp): a power cut leaves
// every copy either old or new and never short, and the main copy is
// durable before the backup is touched.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "rundir.h"
#include "vigil/timeex.h"
#include "vigilctl.h"

namespace {

constexpr int kRecordFirstYear = 2000;  // the record counts years from here
constexpr int kFirstTmYear = 100;       // struct tm years count from 1900: 2000
constexpr int kLastTmYear = 163;        // 2063, the last year the record holds

constexpr const char *kUsage = "usage: vigilctl time save [--force] | time show [FILE]";
constexpr const char *kHelp =
    "usage: vigilctl time save [--force] | time show [FILE]\n"
    "  save       writes the system time, scrambled, into the time file\n"
    "             " M_TIMEPARAM_PATH ",\n"
    "             then into its backup; vigild sets the clocks from them at boot\n"
    "             when the hardware clock has lost its time. A saved time later\n"
    "             than the system time is kept, and save fails (exit 1)\n"
    "  -f, --force  with save: replace a later saved time all the same\n"
    "  show FILE  decodes a time file (default: the main one)\n"
    "  -h, --help show this help\n";

// "vigilctl: <problem>: <advice>" with a printf-style problem.
__attribute__((format(printf, 3, 4))) int Fail(int status, const char *advice, const char *format, ...) {
    char problem[256];
    va_list args;
    va_start(args, format);
    vsnprintf(problem, sizeof problem, format, args);
    va_end(args);
    return CTL_Fail(status, problem, advice);
}

// The current local time as a record; -1 when it cannot be held in one.
int RecordOfNow(MY_TIMEEX_FIELDS_S *rec, struct tm *tm) {
    time_t now = time(nullptr);
    if (localtime_r(&now, tm) == nullptr) return -1;
    if (tm->tm_year < kFirstTmYear || tm->tm_year > kLastTmYear) return -1;
    rec->reserved = 0;
    rec->year = static_cast<uint8_t>(tm->tm_year - kFirstTmYear);
    rec->month = static_cast<uint8_t>(tm->tm_mon + 1);
    rec->day = static_cast<uint8_t>(tm->tm_mday);
    rec->hour = static_cast<uint8_t>(tm->tm_hour);
    rec->min = static_cast<uint8_t>(tm->tm_min);
    rec->sec = static_cast<uint8_t>(tm->tm_sec);
    return 0;
}

// "YYYY-MM-DD hh:mm:ss" of a record's fields.
void FormatRecord(const MY_TIMEEX_FIELDS_S &rec, char *out, size_t size) {
    snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d", kRecordFirstYear + rec.year, rec.month, rec.day,
             rec.hour, rec.min, rec.sec);
}

// A clock that lost its time (a reset hardware clock at boot) must not
// overwrite the time saved at the last power-off with an earlier one: the
// saved time is what the next boot would recover the clock from. The
// record the boot would read counts: the main copy, else the backup.
bool SavedTimeIsLater(const MY_TIMEEX_FIELDS_S &now, MY_TIMEEX_FIELDS_S *saved) {
    MY_TIMEEX_S savedRec, nowRec;
    if (!M_TimeParam_Load(M_TIMEPARAM_PATH, &savedRec) && !M_TimeParam_Load(M_TIMEPARAM_BACKUP_PATH, &savedRec)) {
        return false;
    }
    M_TimeEx_Pack(&now, &nowRec);
    M_TimeEx_Unpack(&savedRec, saved);
    return M_TimeEx_Compare(&savedRec, &nowRec) > 0;
}

int Save(bool force) {
    MY_TIMEEX_FIELDS_S rec;
    struct tm tm;
    if (RecordOfNow(&rec, &tm) != 0) {
        return CTL_Fail(1,
                        "the system time is not a local time in 2000..2063, "
                        "which a time record cannot hold",
                        "set the system clock first");
    }
    MY_TIMEEX_FIELDS_S kept;
    if (!force && SavedTimeIsLater(rec, &kept)) {
        char savedText[32], nowText[32];
        FormatRecord(kept, savedText, sizeof savedText);
        FormatRecord(rec, nowText, sizeof nowText);
        return Fail(1, "set the system clock, or replace it all the same with 'vigilctl time save --force'",
                    "the time file holds %s, later than the system time %s: it was kept", savedText, nowText);
    }
    uint8_t image[MY_TIMEEX_IMAGE_BYTES];
    M_TimeEx_Encode(&rec, image);
    M_dataEncypt_Datafile(reinterpret_cast<char *>(image), MY_TIMEEX_IMAGE_BYTES);
    // Both copies share a folder; the backup is written only once the
    // main copy is durable, so a cut leaves at least one good copy.
    int lockFd = CTL_LockSavers();
    if (lockFd < 0) {
        int saved = errno;
        return Fail(1,
                    saved == EWOULDBLOCK ? "another 'vigilctl time save' holds the lock: try again"
                                         : "vigild makes its folder; run as root or a member of the queue group",
                    "cannot take the lock " VIGIL_RUNTIME_DIR "/" MSG_TIME_SAVE_LOCK_NAME ": %s", strerror(saved));
    }
    int folderFd = CTL_OpenFolderOf(M_TIMEPARAM_PATH);
    const char *failed = folderFd < 0 ? M_TIMEPARAM_PATH : nullptr;
    const char *const copies[] = {M_TIMEPARAM_PATH, M_TIMEPARAM_BACKUP_PATH};
    for (const char *path : copies) {
        if (failed == nullptr && CTL_ReplaceFile(folderFd, path, image, sizeof image) != 0) failed = path;
    }
    int saved = errno;
    if (folderFd >= 0) close(folderFd);
    close(lockFd);
    if (failed != nullptr) {
        const char *advice = saved == ELOOP ? "another user's link lies at its temporary name (.new): remove it"
                                            : "check that its folder exists and is writable";
        return Fail(1, advice, "cannot write %s: %s", failed, strerror(saved));
    }
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    printf("saved %s to %s and %s\n", when, M_TIMEPARAM_PATH, M_TIMEPARAM_BACKUP_PATH);
    return 0;
}

int Show(const char *path) {
    // The boot's own opener: a FIFO or a device node at the path is refused,
    // never waited on, and what is shown is what vigild would read.
    FILE *file = M_TimeParam_Open(path);
    if (file == nullptr) {
        if (errno == EINVAL) {
            return Fail(1, "vigild ignores it; remove it and run 'vigilctl time save'",
                        "%s is not a regular file", path);
        }
        return Fail(1, "write it with 'vigilctl time save'", "cannot open %s: %s", path, strerror(errno));
    }
    uint8_t image[MY_TIMEEX_IMAGE_BYTES];
    size_t got = M_TimeParam_Read(file, image);
    fclose(file);
    if (got < sizeof image) {
        return Fail(1, "vigild ignores it; rewrite it with 'vigilctl time save'",
                    "%s holds %zu bytes, a time record needs 8", path, got);
    }
    // Only the first 8 bytes count, as for vigild.
    M_dataEncypt_Datafile(reinterpret_cast<char *>(image), MY_TIMEEX_IMAGE_BYTES);
    MY_TIMEEX_FIELDS_S rec;
    M_TimeEx_Decode(image, &rec);
    // The fields as stored, out-of-range values included (month 0, hour 25).
    char when[32];
    FormatRecord(rec, when, sizeof when);
    printf("%s reserved 0x%08x\n", when, rec.reserved);
    return 0;
}

}  // namespace

int CTL_Time(int argc, char **argv) {
    static const option kOptions[] = {
        {"force", no_argument, nullptr, 'f'}, {"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    bool force = false;
    CTL_OptionsBegin();
    for (int c; (c = getopt_long(argc, argv, ":fh", kOptions, nullptr)) != -1;) {
        if (c == 'h') return CTL_Help(kHelp);
        if (c != 'f') return CTL_OptionError(c, argv, kUsage);
        force = true;
    }
    argc -= optind;
    argv += optind;
    if (argc == 1 && strcmp(argv[0], "save") == 0) return Save(force);
    if (force) return CTL_Fail(2, "--force goes with 'save' only", kUsage);
    if ((argc == 1 || argc == 2) && strcmp(argv[0], "show") == 0) {
        return Show(argc == 2 ? argv[1] : M_TIMEPARAM_PATH);
    }
    return CTL_Fail(2, "time takes 'save' or 'show [FILE]'",
                    "e.g. vigilctl time save; vigilctl time show " VIGIL_TIME_FILE_BACKUP);
}
