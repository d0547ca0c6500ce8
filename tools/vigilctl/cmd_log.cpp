// SPDX-License-Identifier: MIT
// vigilctl log MESSAGE: the device's shell scripts append to the run log
// through the same code as vigild, so they share its format, cap and lock.
#include <cstdio>
#include <cstring>

#include "vigil/log.h"
#include "vigilctl.h"

int CTL_Log(int argc, char **argv) {
    if (argc == 1 && (std::strcmp(argv[0], "--help") == 0 || std::strcmp(argv[0], "-h") == 0)) {
        std::printf("usage: vigilctl log MESSAGE\n"
                    "Appends MESSAGE as one stamped line to the run log /appfs/flog/runlog.\n");
        return 0;
    }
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
