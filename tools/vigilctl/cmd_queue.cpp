// SPDX-License-Identifier: MIT
// vigilctl heartbeat | reboot | format: the application's commands to
// vigild, for scripts and for trying the device by hand.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <getopt.h>
#include <unistd.h>

#include "vigil/client.h"
#include "vigilctl.h"

namespace {

// Formatting a large card takes a while; the daemon answers only when
// mkdosfs has finished.
constexpr unsigned kDefaultFormatTimeoutS = 120;

// The one-line usages are printed with option and operand errors; the help texts below answer -h.
constexpr const char *kHeartbeatUsage = "usage: vigilctl heartbeat [--every SECONDS]";
constexpr const char *kRebootUsage = "usage: vigilctl reboot";
constexpr const char *kFormatUsage = "usage: vigilctl format DEVICE [--timeout SECONDS]";

constexpr const char *kHeartbeatHelp =
    "usage: vigilctl heartbeat [--every SECONDS]\n"
    "Sends one keep-alive heartbeat to vigild, as the application does.\n"
    "  -e, --every SECONDS  keep sending one every SECONDS (1 to 86400) until ended\n"
    "  -h, --help           show this help\n";
constexpr const char *kRebootHelp =
    "usage: vigilctl reboot\n"
    "Asks vigild to reboot the device. No answer comes.\n"
    "  -h, --help  show this help\n";
constexpr const char *kFormatHelp =
    "usage: vigilctl format DEVICE [--timeout SECONDS]\n"
    "Asks vigild to unmount " VIGIL_SD_MOUNT " and format DEVICE (an absolute path of at most\n"
    "31 characters) as FAT32, and prints its answer, ok or fail.\n"
    "  -t, --timeout SECONDS  wait at most SECONDS (1 to 86400) for the answer;\n"
    "                         default 120\n"
    "  -h, --help             show this help\n";

// Turns errno from the failed queue call into a hint. It always fails with status 1, and the
// problem text is cut to 160 bytes.
int FailQueueCall(const char *what) {
    char problem[160];
    std::snprintf(problem, sizeof problem, "%s: %s", what, std::strerror(errno));
    switch (errno) {
        case EACCES:
            return CTL_Fail(1, problem, "run vigilctl as root or as a member of the queues' group");
        case EAGAIN:
            return CTL_Fail(1, problem, "the command queue is full: check that vigild is running");
        case EIDRM:
        case EINVAL:
            return CTL_Fail(1, problem, "a queue was removed and not made again: check that vigild is running");
        case ECONNREFUSED:
            return CTL_Fail(1, problem, "vigild does not serve the queues: check that it is running");
        default:
            return CTL_Fail(1, problem, "check that System V message queues are available (ipcs -q)");
    }
}

constexpr const char *kNotRunning =
    "vigild is not running: its command queue does not exist or nobody takes commands from it";

bool OpenQueues(VGC_QUEUES_S *queues) {
    // ECONNREFUSED from VGC_Open is reported as vigild not running; any other errno gets
    // FailQueueCall's hints. Each failure is reported here, so callers just return 1.
    if (VGC_Open(queues) == 0) return true;
    if (errno == ECONNREFUSED) {
        CTL_Fail(1, kNotRunning, "start vigild first; nothing was sent");
    } else {
        FailQueueCall("cannot open the command queues");
    }
    return false;
}

// --every runs until it is ended, so a vigild that is not up yet (both
// started at boot) is waited for, one try per period, said once.
bool WaitForQueues(VGC_QUEUES_S *queues, unsigned periodS) {
    // Retries only while the open is refused. Any other error goes to OpenQueues, which opens once
    // more and reports. said limits the message to the first refusal.
    bool said = false;
    while (VGC_Open(queues) != 0) {
        if (errno != ECONNREFUSED) return OpenQueues(queues);
        if (!said) CTL_Fail(1, kNotRunning, "waiting for it to start");
        said = true;
        sleep(periodS);
    }
    return true;
}

// One heartbeat per period until the process is ended. A beat that cannot
// be sent is reported and the loop goes on: vigild may catch up.
int HeartbeatEvery(VGC_QUEUES_S &queues, unsigned periodS) {
    // Never returns; the int type lets CTL_Heartbeat return its call.
    for (;;) {
        if (VGC_Heartbeat(&queues) != 0) FailQueueCall("cannot send a heartbeat");
        sleep(periodS);
    }
}

}  // namespace

int CTL_Heartbeat(int argc, char **argv) {
    static const option kOptions[] = {{"every", required_argument, nullptr, 'e'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    // 0 means no --every and one beat; CTL_ParseSeconds with minimum 1 cannot give 0.
    unsigned periodS = 0;
    CTL_OptionsBegin();
    // The leading ':' makes getopt_long return ':' for a missing argument, and not print its own
    // message; CTL_OptionError handles that.
    for (int c; (c = getopt_long(argc, argv, ":e:h", kOptions, nullptr)) != -1;) {
        if (c == 'h') return CTL_Help(kHeartbeatHelp);
        if (c != 'e') return CTL_OptionError(c, argv, kHeartbeatUsage);
        if (!CTL_ParseSeconds("--every", optarg, 1, &periodS, kHeartbeatUsage)) return 2;
    }
    if (optind < argc) return CTL_Unexpected(argv[optind], kHeartbeatUsage);
    VGC_QUEUES_S queues;
    // With --every, the call returns 1 only when waiting for the queues hit an error other than
    // refusal.
    if (periodS > 0) return WaitForQueues(&queues, periodS) ? HeartbeatEvery(queues, periodS) : 1;
    if (!OpenQueues(&queues)) return 1;
    return VGC_Heartbeat(&queues) == 0 ? 0 : FailQueueCall("cannot send a heartbeat");
}

int CTL_Reboot(int argc, char **argv) {
    // A value of 0 or more means help or an error was already handled. Otherwise argc and argv are
    // left holding only the operands.
    int status = CTL_OperandsOnly(&argc, &argv, kRebootHelp, kRebootUsage);
    if (status >= 0) return status;
    if (argc > 0) return CTL_Unexpected(argv[0], kRebootUsage);
    VGC_QUEUES_S queues;
    if (!OpenQueues(&queues)) return 1;
    return VGC_Reboot(&queues) == 0 ? 0 : FailQueueCall("cannot send the reboot request");
}

int CTL_Format(int argc, char **argv) {
    static const option kOptions[] = {{"timeout", required_argument, nullptr, 't'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    unsigned timeoutS = kDefaultFormatTimeoutS;
    CTL_OptionsBegin();
    for (int c; (c = getopt_long(argc, argv, ":t:h", kOptions, nullptr)) != -1;) {
        if (c == 'h') return CTL_Help(kFormatHelp);
        if (c != 't') return CTL_OptionError(c, argv, kFormatUsage);
        // No zero: the card would be formatted with nobody waiting for the answer.
        if (!CTL_ParseSeconds("--timeout", optarg, 1, &timeoutS, kFormatUsage)) return 2;
    }
    // Exactly one DEVICE operand; a second one is named as unexpected.
    if (optind >= argc) return CTL_Fail(2, "format needs a DEVICE", kFormatUsage);
    if (optind + 1 < argc) return CTL_Unexpected(argv[optind + 1], kFormatUsage);
    const char *device = argv[optind];
    char problem[160];
    // The length is checked before anything is sent. %.64s keeps a long path from overrunning the
    // 160-byte problem text.
    if (std::strlen(device) > VGC_DEVICE_MAX_LEN) {
        std::snprintf(problem, sizeof problem, "device path '%.64s' is longer than %d characters", device,
                      VGC_DEVICE_MAX_LEN);
        return CTL_Fail(2, problem, "give the device's own path, e.g. " VIGIL_SD_DEVICE);
    }
    VGC_QUEUES_S queues;
    if (!OpenQueues(&queues)) return 1;
    char reply[MSG_DATA_LEN];
    // The timeout is passed in milliseconds: 120 s gives 120000. The 86400 s maximum gives
    // 86400000, which fits in unsigned.
    int result = VGC_Format(&queues, device, timeoutS * 1000u, reply);
    // Each errno names a different failure: no answer in time, the format lock held by another
    // request, an unusable lock file, or the queue call itself.
    if (result < 0 && errno == ETIMEDOUT) {
        std::snprintf(problem, sizeof problem, "no reply to the format of %s within %u seconds", device, timeoutS);
        return CTL_Fail(1, problem, "check that vigild is running; a large card takes longer: raise --timeout");
    }
    if (result < 0 && errno == EBUSY) {
        std::snprintf(problem, sizeof problem, "another format request held the turn for %u seconds", timeoutS);
        return CTL_Fail(1, problem, "nothing was sent: try again when it has its answer, or raise --timeout");
    }
    if (result < 0 && errno == ENOLCK) {
        return CTL_Fail(1, "cannot use the format lock " VGC_FORMAT_LOCK_PATH,
                        "nothing was sent: vigild makes its folder; it must be a plain file");
    }
    if (result < 0) return FailQueueCall("the format request failed");
    // Both ok and fail answers are printed; only VGC_REPLY_OK exits 0.
    std::printf("%s\n", reply);
    if (result == VGC_REPLY_OK) return 0;
    std::snprintf(problem, sizeof problem, "vigild could not format %s", device);
    return CTL_Fail(1, problem, "see the run log " VIGIL_RUNLOG_PATH " for the reason");
}
