// SPDX-License-Identifier: MIT
// vigild's command line, read with getopt_long so that the usual forms
// (abbreviations such as --vers, "--" before operands) behave as elsewhere.
#include "cmdline.h"

#include <getopt.h>
#include <stdio.h>

#include "vigil/version.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr const char *kUsage = "usage: vigild [--help | --version]\n";

enum Option { kOptionHelp = 'h', kOptionVersion = 'V' };

const struct option kOptions[] = {
    {"help", no_argument, nullptr, kOptionHelp},
    {"version", no_argument, nullptr, kOptionVersion},
    {nullptr, 0, nullptr, 0},
};

void PrintHelp() {
    fputs(kUsage, stdout);
    fputs("\n"
          "The supervisor of the device, started once at boot (/etc/init.d/S50vigild).\n"
          "It sets the system clock from the hardware clock or the saved time file,\n"
          "launches /appfs/sh/fosk_start.sh, serves fosk over the message queues\n"
          "0x19876 and 0x19875, reboots the device when fosk's heartbeats stop, and\n"
          "records in /appfs/flog/runlog when fosk is missing.\n"
          "\n"
          "It takes no other arguments. Run it only on the device: it sets the clocks,\n"
          "formats the SD card on request and runs reboot.\n"
          "\n"
          "  --help     print this help and exit\n"
          "  --version  print the version and exit\n",
          stdout);
}

int UsageError() {
    fprintf(stderr, "%svigild takes no other arguments; see 'vigild --help'\n", kUsage);
    return kExitUsage;
}

}  // namespace

int HandleCommandLine(int argc, char **argv) {
    if (argc <= 1) return kCmdLineStart;
    bool help = false;
    bool version = false;
    // No short options. getopt_long prints what it could not take, naming
    // the program by argv[0]: the short name, whatever path started it.
    static char shortName[] = "vigild";
    argv[0] = shortName;
    for (int opt; (opt = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
        switch (opt) {
        case kOptionHelp:
            help = true;
            break;
        case kOptionVersion:
            version = true;
            break;
        default:
            return UsageError();
        }
    }
    if (optind < argc) {
        fprintf(stderr, "vigild: unexpected argument '%s'\n", argv[optind]);
        return UsageError();
    }
    if (help) {
        PrintHelp();
    } else if (version) {
        printf("vigild %s\n", VIGIL_VERSION);
    } else {
        return kCmdLineStart;  // only "--"
    }
    // What was asked for must have been printed (not so on a full disk).
    if (fflush(stdout) != 0) {
        perror("vigild: standard output");
        return kExitFailure;
    }
    return kExitOk;
}
