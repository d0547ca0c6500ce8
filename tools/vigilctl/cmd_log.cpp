// SPDX-License-Identifier: MIT
// vigilctl log MESSAGE: the device's shell scripts append to the run log
// through the same code as vigild, so they share its format, cap and lock.
#include <cstdio>
#include <cstring>
#include <string>

#include "vigil/log.h"
#include "vigilctl.h"

namespace {

constexpr const char *kUsage = "usage: vigilctl log MESSAGE";
constexpr const char *kHelp =
    "usage: vigilctl log MESSAGE\n"
    "Appends MESSAGE as one stamped line to the run log /appfs/flog/runlog.\n"
    "A MESSAGE that begins with '-' follows '--': vigilctl log -- \"-5 C\"\n"
    "Control characters in it become blanks and \"</br>\" becomes \"[/br]\",\n"
    "so that it stays one line.\n"
    "  -h, --help  show this help\n";

// The run log's own line separator; lines are also read line by line.
constexpr const char *kSeparator = "</br>";
constexpr const char *kSeparatorStandIn = "[/br]";

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A script's message must not be able to end its line and forge another
// (a fake "KEEPLIVE fail reboot" one, say): no newline or other control
// character, and no separator, reaches the run log from here.
std::string OneLine(const char *message) {
    std::string line;
    const size_t separatorChars = std::strlen(kSeparator);
    for (const char *p = message; *p != '\0';) {
        if (std::strncmp(p, kSeparator, separatorChars) == 0) {
            line += kSeparatorStandIn;
            p += separatorChars;
            continue;
        }
        line += IsControl(static_cast<unsigned char>(*p)) ? ' ' : *p;
        ++p;
    }
    return line;
}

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
    if (LOG_WriteChecked(0, "%s\n", OneLine(argv[0]).c_str()) != 0) {
        return CTL_Fail(1, "the line was not written to /appfs/flog/runlog",
                        "check that /appfs/flog exists, is writable and has space");
    }
    return 0;
}
