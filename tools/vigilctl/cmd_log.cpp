// SPDX-License-Identifier: MIT
// vigilctl log MESSAGE: the device's shell scripts append to the run log
// through the same code as vigild, so they share its format, cap and lock.
#include <cstdio>

#include "vigil/log.h"
#include "vigilctl.h"

namespace {

constexpr const char *kUsage = "usage: vigilctl log MESSAGE";
constexpr const char *kHelp =
    "usage: vigilctl log MESSAGE\n"
    "Appends MESSAGE as one stamped line to the run log /appfs/flog/runlog.\n"
    "A MESSAGE that begins with '-' follows '--': vigilctl log -- \"-5 C\"\n"
    "  -h, --help  show this help\n";

}  // namespace

int CTL_Log(int argc, char **argv) {
    int status = CTL_OperandsOnly(&argc, &argv, kHelp, kUsage);
    if (status >= 0) return status;
    if (argc != 1) {
        return CTL_Fail(2, argc == 0 ? "log needs a MESSAGE" : "log takes exactly one MESSAGE",
                        "quote it as one argument, e.g. vigilctl log \"update finished\"");
    }
    LOG_Init();
    // The run log adds no newline of its own; a line ends in one.
    if (LOG_WriteChecked(0, "%s\n", argv[0]) != 0) {
        return CTL_Fail(1, "the line was not written to /appfs/flog/runlog",
                        "check that /appfs/flog exists, is writable and has space");
    }
    return 0;
}
