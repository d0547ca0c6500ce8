// SPDX-License-Identifier: MIT
// vigilctl entry point: its own options, then the subcommand, which gets
// the rest of the command line with its name as argv[0].
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>

#include "vigil/settings.h"
#include "vigil/version.h"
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
    {"time", CTL_Time, "time save [--force] | time show [FILE]", "vigilctl time save"},
    {"heartbeat", CTL_Heartbeat, "heartbeat [--every SECONDS]", "vigilctl heartbeat --every 5"},
    {"reboot", CTL_Reboot, "reboot", "vigilctl reboot"},
    {"format", CTL_Format, "format DEVICE [--timeout SECONDS]", "vigilctl format " VIGIL_SD_DEVICE " --timeout 120"},
    {"status", CTL_Status, "status [--format=human|keyvalue]", "vigilctl status --format=keyvalue"},
};

constexpr const char *kUsage = "usage: vigilctl [--help | --version] COMMAND [ARGS]";

int PrintHelp(FILE *out, int status) {
    fprintf(out,
            "%s\n\n"
            "commands:\n",
            kUsage);
    for (const Subcommand &s : kSubcommands) fprintf(out, "  %-36s e.g. %s\n", s.usage, s.example);
    fprintf(out,
            "\n'vigilctl COMMAND --help' tells more about each.\n"
            "Exit status: 0 done, 1 failed, 2 usage error.\n");
    return status;
}

}  // namespace

int CTL_Fail(int status, const char *problem, const char *advice) {
    fprintf(stderr, "vigilctl: %s: %s\n", problem, advice);
    return status;
}

namespace {

int Run(int argc, char **argv) {
    static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, 'V'},
                                      {nullptr, 0, nullptr, 0}};
    CTL_OptionsBegin();
    // '+': the options end at the command; what follows is the command's.
    for (int c; (c = getopt_long(argc, argv, "+:hV", kOptions, nullptr)) != -1;) {
        if (c == 'h') return PrintHelp(stdout, 0);
        if (c == 'V') {
            printf("vigilctl %s\n", VIGIL_VERSION);
            return 0;
        }
        return CTL_OptionError(c, argv, "run 'vigilctl --help' for the commands");
    }
    if (optind >= argc) return PrintHelp(stderr, 2);
    const char *name = argv[optind];
    if (strcmp(name, "help") == 0) return PrintHelp(stdout, 0);
    for (const Subcommand &s : kSubcommands) {
        if (strcmp(name, s.name) == 0) return s.run(argc - optind, argv + optind);
    }
    fprintf(stderr, "vigilctl: unknown command '%s': run 'vigilctl --help' for the list\n", name);
    return 2;
}

// What was asked for must have been printed: a help, a version or an
// answer that went nowhere (a full disk, /dev/full) is a failure.
int CheckedOutput(int status) {
    errno = 0;
    if (fflush(stdout) == 0 && !ferror(stdout)) return status;
    const char *why = errno != 0 ? strerror(errno) : "write error";
    fprintf(stderr, "vigilctl: cannot write to standard output: %s\n", why);
    return status == 0 ? 1 : status;
}

}  // namespace

int main(int argc, char **argv) { return CheckedOutput(Run(argc, argv)); }
