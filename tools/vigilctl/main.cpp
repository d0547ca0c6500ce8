// SPDX-License-Identifier: MIT
// vigilctl entry point: finds the subcommand and hands it its arguments.
#include <cstdio>
#include <cstring>

#include "vigilctl.h"

namespace {

struct Subcommand {
    const char *name;
    int (*run)(int argc, char **argv);
    const char *usage;
    const char *example;
};

const Subcommand kSubcommands[] = {
    {"log", CTL_Log, "log MESSAGE", "vigilctl log \"update finished\""},
    {"time", CTL_Time, "time save | time show [FILE]", "vigilctl time save"},
    {"heartbeat", CTL_Heartbeat, "heartbeat [--every SECONDS]", "vigilctl heartbeat --every 5"},
    {"reboot", CTL_Reboot, "reboot", "vigilctl reboot"},
    {"format", CTL_Format, "format DEVICE [--timeout SECONDS]", "vigilctl format /dev/mmcblk0 --timeout 120"},
};

void PrintHelp(FILE *out) {
    std::fprintf(out, "usage: vigilctl COMMAND [ARGS]\n\ncommands:\n");
    for (const Subcommand &s : kSubcommands) {
        std::fprintf(out, "  %-36s e.g. %s\n", s.usage, s.example);
    }
}

}  // namespace

int CTL_Fail(int status, const char *problem, const char *advice) {
    std::fprintf(stderr, "vigilctl: %s: %s\n", problem, advice);
    return status;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        PrintHelp(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        PrintHelp(stdout);
        return 0;
    }
    for (const Subcommand &s : kSubcommands) {
        if (std::strcmp(argv[1], s.name) == 0) {
            return s.run(argc - 2, argv + 2);
        }
    }
    std::fprintf(stderr, "vigilctl: unknown command '%s': run 'vigilctl --help' for the list\n", argv[1]);
    return 2;
}
