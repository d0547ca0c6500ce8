// SPDX-License-Identifier: MIT
// vigilctl status: how vigild is doing, from the status file it keeps in
// its runtime folder. The exit status follows the init script's status
// action: 0 running, 3 not running, 4 unknown (the file cannot be read or
// is not a whole status of vigild's).
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "rundir.h"
#include "status.h"
#include "vigilctl.h"

namespace {

constexpr const char *kUsage = "usage: vigilctl status [--format=human|keyvalue]";
constexpr const char *kHelp =
    "usage: vigilctl status [--format=human|keyvalue]\n"
    "Shows how vigild is doing, from the status file it keeps in " VIGIL_RUNTIME_DIR ":\n"
    "when it started, where the clock came from at boot, the keep-alive state\n"
    "and missed intervals, the age of the last heartbeat, the monitor's absence\n"
    "count, the last format and its answer, and whether the watchdog is armed.\n"
    "  --format=keyvalue  one key=value a line, for scripts and collectors\n"
    "  -h, --help         show this help\n"
    "Exit status: 0 running, 3 vigild is not running, 4 status unknown\n"
    "(the status file is missing, unreadable, cut short or not vigild's).\n";

constexpr int kRunning = 0;
constexpr int kNotRunning = 3;
constexpr int kUnknown = 4;
constexpr const char *kDaemonName = "vigild";
constexpr const char *kStatusPath = VIGIL_RUNTIME_DIR "/" STATUS_FILE_NAME;
constexpr const char *kChannelPath = VIGIL_RUNTIME_DIR "/" MSG_CHANNEL_FILE_NAME;
// Far more than a status takes: a bigger file is not one.
constexpr size_t kFileBytes = 2048;

// Reads a small file whole; its length, or -1 with errno.
ssize_t ReadSmallFile(const char *path, char *buf, size_t bytes) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t have = 0;
    ssize_t got = 0;
    while (have < bytes && (got = read(fd, buf + have, bytes - have)) > 0) have += static_cast<size_t>(got);
    int saved = errno;
    close(fd);
    errno = saved;
    return got < 0 ? -1 : static_cast<ssize_t>(have);
}

// A live process named vigild at pid; with start non-zero, the very one
// that started at that tick.
bool IsLiveVigild(int64_t pid, uint64_t start) {
    uint64_t actual = 0;
    char comm[32];
    if (pid <= 0 || !STATUS_ProcessIdentity(pid, &actual, comm, sizeof comm)) return false;
    return strcmp(comm, kDaemonName) == 0 && (start == 0 || actual == start);
}

// No status file: vigild is not running, unless the channel file names a
// live one (it has not written its status yet, or could not).
int NoStatusFile() {
    char line[32];
    ssize_t len = ReadSmallFile(kChannelPath, line, sizeof line - 1);
    long long pid = 0;
    if (len > 0) {
        line[len] = '\0';
        pid = atoll(line);
    }
    if (IsLiveVigild(pid, 0)) {
        fprintf(stderr, "vigilctl: vigild (pid %lld) is running but %s is missing\n", pid, kStatusPath);
        return kUnknown;
    }
    printf("vigild is not running\n");
    return kNotRunning;
}

int64_t BootSeconds() {
    struct timespec ts;
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec);
}

int Show(StatusStyle style) {
    char text[kFileBytes];
    ssize_t len = ReadSmallFile(kStatusPath, text, sizeof text);
    if (len < 0 && errno == ENOENT) return NoStatusFile();
    if (len < 0) {
        fprintf(stderr, "vigilctl: cannot read %s: %s\n", kStatusPath, strerror(errno));
        return kUnknown;
    }
    VigilStatus st;
    const char *problem = nullptr;
    switch (STATUS_Parse(text, static_cast<size_t>(len), &st)) {
    case kStatusOk:
        break;
    case kStatusForeign:
        problem = "is not a status file of vigild's";
        break;
    case kStatusPartial:
        problem = "is cut short";
        break;
    case kStatusBadValue:
        problem = "has a damaged line";
        break;
    }
    if (problem != nullptr) {
        fprintf(stderr, "vigilctl: %s %s; its status is unknown\n", kStatusPath, problem);
        return kUnknown;
    }
    // A file left by a vigild that has ended tells nothing about now.
    if (!IsLiveVigild(st.pid, st.pidStart)) {
        printf("vigild is not running (%s names pid %lld, which has ended)\n", kStatusPath,
               static_cast<long long>(st.pid));
        return kNotRunning;
    }
    int64_t age = -1;
    if (st.heartbeatSeen >= 0) {
        age = BootSeconds() - st.heartbeatSeen;
        if (age < 0) age = 0;
    }
    STATUS_Print(&st, style, age, stdout);
    return kRunning;
}

}  // namespace

int CTL_Status(int argc, char **argv) {
    static const option kOptions[] = {
        {"format", required_argument, nullptr, 'f'}, {"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    StatusStyle style = kStatusHuman;
    CTL_OptionsBegin();
    for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
        if (c == 'h') return CTL_Help(kHelp);
        if (c != 'f') return CTL_OptionError(c, argv, kUsage);
        if (strcmp(optarg, "keyvalue") == 0) {
            style = kStatusKeyValue;
        } else if (strcmp(optarg, "human") == 0) {
            style = kStatusHuman;
        } else {
            char problem[128];
            snprintf(problem, sizeof problem, "unknown format '%.32s'", optarg);
            return CTL_Fail(2, problem, kUsage);
        }
    }
    if (optind < argc) return CTL_Unexpected(argv[optind], kUsage);
    return Show(style);
}
