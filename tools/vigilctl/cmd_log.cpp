// SPDX-License-Identifier: MIT
// vigilctl log MESSAGE: the device's shell scripts append to the run log
// through the same code as vigild, so they share its format, cap and lock.
#include <cstdio>
#include <cstring>

#include "vigil/log.h"
#include "vigil/settings.h"
#include "vigilctl.h"

namespace {

constexpr const char *kUsage = "usage: vigilctl log MESSAGE";
constexpr const char *kHelp =
    "usage: vigilctl log MESSAGE\n"
    "Appends MESSAGE as one stamped line to the run log " VIGIL_RUNLOG_PATH ".\n"
    "A MESSAGE that begins with '-' follows '--': vigilctl log -- \"-5 C\"\n"
    "Control characters in it become blanks and \"</br>\" becomes \"[/br]\",\n"
    "so that it stays one line.\n"
    "  -h, --help  show this help\n";

// The run log's own line separator, and what stands for it in a message:
// as long, so that the message is mended where it lies.
constexpr char kSeparator[] = "</br>";
constexpr char kSeparatorStandIn[] = "[/br]";
static_assert(sizeof kSeparator == sizeof kSeparatorStandIn, "the stand-in is as long");

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A script's message must not be able to end its line and forge another
// (a fake "KEEPLIVE fail reboot" one, say): no newline or other control
// character, and no separator, reaches the run log from here.
void MakeOneLine(char *message) {
    for (char *p = message; *p != '\0'; ++p) {
        if (std::strncmp(p, kSeparator, sizeof kSeparator - 1) == 0) {
            std::memcpy(p, kSeparatorStandIn, sizeof kSeparatorStandIn - 1);
            p += sizeof kSeparator - 2;
        } else if (IsControl(static_cast<unsigned char>(*p))) {
            *p = ' ';
        }
    }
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
    MakeOneLine(argv[0]);
    if (LOG_WriteChecked(0, "%s\n", argv[0]) != 0) {
        return CTL_Fail(1, "the line was not written to " VIGIL_RUNLOG_PATH,
                        "check that " VIGIL_RUNLOG_DIR " exists, is writable and has space");
    }
    return 0;
}
