// SPDX-License-Identifier: MIT
// vigilctl heartbeat | reboot | format: the application's commands to
// vigild, for scripts and for trying the device by hand.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "vigil/client.h"
#include "vigilctl.h"

namespace {

constexpr unsigned kMaxSeconds = 86400;
// Formatting a large card takes a while; the daemon answers only when
// mkdosfs has finished.
constexpr unsigned kDefaultFormatTimeoutS = 120;

constexpr const char *kHeartbeatUsage = "usage: vigilctl heartbeat [--every SECONDS]";
constexpr const char *kRebootUsage = "usage: vigilctl reboot";
constexpr const char *kFormatUsage = "usage: vigilctl format DEVICE [--timeout SECONDS]";

// A whole number of seconds from min to kMaxSeconds, digits only.
bool ParseSeconds(const char *text, unsigned min, unsigned *seconds) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char *end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > kMaxSeconds) return false;
    *seconds = static_cast<unsigned>(value);
    return true;
}

// Parses "OPTION SECONDS" at argv[0]; returns false (after printing why)
// when argv does not hold exactly that.
bool ParseSecondsOption(int argc, char **argv, const char *option, unsigned min, unsigned *seconds,
                        const char *usage) {
    char problem[160];
    if (std::strcmp(argv[0], option) != 0) {
        std::snprintf(problem, sizeof problem, "unknown argument '%.64s'", argv[0]);
    } else if (argc < 2) {
        std::snprintf(problem, sizeof problem, "%s needs a number of seconds", option);
    } else if (!ParseSeconds(argv[1], min, seconds)) {
        std::snprintf(problem, sizeof problem, "%s takes whole seconds from %u to %u, not '%.64s'", option, min,
                      kMaxSeconds, argv[1]);
    } else if (argc > 2) {
        std::snprintf(problem, sizeof problem, "unexpected argument '%.64s'", argv[2]);
    } else {
        return true;
    }
    CTL_Fail(2, problem, usage);
    return false;
}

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
            return CTL_Fail(1, problem, "a queue was removed: restart vigild so that it creates it again");
        default:
            return CTL_Fail(1, problem, "check that System V message queues are available (ipcs -q)");
    }
}

bool OpenQueues(VGC_QUEUES_S *queues) {
    if (VGC_Open(queues) == 0) return true;
    if (errno == ECONNREFUSED) {
        CTL_Fail(1, "vigild is not running: its command queue does not exist or nobody takes commands from it",
                 "start vigild first; nothing was sent");
    } else {
        FailQueueCall("cannot open the command queues");
    }
    return false;
}

// One heartbeat per period until the process is ended. A beat that cannot
// be sent is reported and the loop goes on: vigild may catch up.
int HeartbeatEvery(const VGC_QUEUES_S &queues, unsigned periodS) {
    for (;;) {
        if (VGC_Heartbeat(&queues) != 0) FailQueueCall("cannot send a heartbeat");
        sleep(periodS);
    }
}

}  // namespace

int CTL_Heartbeat(int argc, char **argv) {
    unsigned periodS = 0;
    if (argc > 0 && !ParseSecondsOption(argc, argv, "--every", 1, &periodS, kHeartbeatUsage)) return 2;
    VGC_QUEUES_S queues;
    if (!OpenQueues(&queues)) return 1;
    if (periodS > 0) return HeartbeatEvery(queues, periodS);
    return VGC_Heartbeat(&queues) == 0 ? 0 : FailQueueCall("cannot send a heartbeat");
}

int CTL_Reboot(int argc, char **argv) {
    if (argc > 0) {
        char problem[160];
        std::snprintf(problem, sizeof problem, "unexpected argument '%.64s'", argv[0]);
        return CTL_Fail(2, problem, kRebootUsage);
    }
    VGC_QUEUES_S queues;
    if (!OpenQueues(&queues)) return 1;
    return VGC_Reboot(&queues) == 0 ? 0 : FailQueueCall("cannot send the reboot request");
}

int CTL_Format(int argc, char **argv) {
    if (argc < 1 || argv[0][0] == '-') return CTL_Fail(2, "format needs a DEVICE", kFormatUsage);
    const char *device = argv[0];
    char problem[160];
    if (std::strlen(device) > VGC_DEVICE_MAX_LEN) {
        std::snprintf(problem, sizeof problem, "device path '%.64s' is longer than %d characters", device,
                      VGC_DEVICE_MAX_LEN);
        return CTL_Fail(2, problem, "give the device's own path, e.g. /dev/mmcblk0");
    }
    unsigned timeoutS = kDefaultFormatTimeoutS;
    if (argc > 1 && !ParseSecondsOption(argc - 1, argv + 1, "--timeout", 0, &timeoutS, kFormatUsage)) return 2;
    VGC_QUEUES_S queues;
    if (!OpenQueues(&queues)) return 1;
    char reply[MSG_DATA_LEN];
    int result = VGC_Format(&queues, device, timeoutS * 1000u, reply);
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
                        "nothing was sent: it must be a plain file; remove whatever is there");
    }
    if (result < 0) return FailQueueCall("the format request failed");
    std::printf("%s\n", reply);
    if (result == VGC_REPLY_OK) return 0;
    std::snprintf(problem, sizeof problem, "vigild could not format %s", device);
    return CTL_Fail(1, problem, "see the run log /appfs/flog/runlog for the reason");
}
