// SPDX-License-Identifier: MIT
// vigild's command line, read with getopt_long so that the usual forms
// (abbreviations such as --vers, "--" before operands) behave as elsewhere.
// An init system may hand the daemon an argument it does not know ("start");
// vigild then warns and supervises all the same.
#include "cmdline.h"

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vigil/version.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr const char *kUsage =
    "usage: vigild [--help | --version] [--watchdog=DEVICE [--watchdog-timeout=SECONDS]]\n";
// A day: longer than any driver offers, and a typo's tell-tale.
constexpr unsigned long kWatchdogMaxTimeoutS = 86400;

enum Option {
    kOptionHelp = 'h',
    kOptionVersion = 'V',
    kOptionWatchdog = 256,
    kOptionWatchdogTimeout,
};

const struct option kOptions[] = {
    {"help", no_argument, nullptr, kOptionHelp},
    {"version", no_argument, nullptr, kOptionVersion},
    {"watchdog", required_argument, nullptr, kOptionWatchdog},
    {"watchdog-timeout", required_argument, nullptr, kOptionWatchdogTimeout},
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
          "Other arguments are ignored with a warning. Run it only on the device: it\n"
          "sets the clocks, formats the SD card on request and runs reboot.\n"
          "\n"
          "  --help                      print this help and exit\n"
          "  --version                   print the version and exit\n"
          "  --watchdog=DEVICE           feed the hardware watchdog DEVICE while vigild\n"
          "                              makes progress (SIGTERM or SIGINT disarm it)\n"
          "  --watchdog-timeout=SECONDS  its timeout, 1 to 86400 (default 60)\n",
          stdout);
}

void Warn(const char *what, const char *arg) {
    fprintf(stderr, "vigild: warning: %s '%s'\n", what, arg);
}

// SECONDS of --watchdog-timeout; 0 when it is not a whole number of
// seconds from 1 to a day.
unsigned ParseTimeout(const char *text) {
    if (text[0] < '0' || text[0] > '9') return 0;
    char *end = nullptr;
    errno = 0;
    unsigned long value = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > kWatchdogMaxTimeoutS) return 0;
    return static_cast<unsigned>(value);
}

// The argument getopt_long could not take: a long option in full, a short
// one as "-x".
void WarnUnknown(char **argv, int optindAfter) {
    const char *arg = argv[optindAfter - 1];
    if (strncmp(arg, "--", 2) == 0) {
        Warn("ignoring unknown option", arg);
        return;
    }
    char shortOption[3] = {'-', static_cast<char>(optopt), '\0'};
    Warn("ignoring unknown option", shortOption);
}

}  // namespace

int HandleCommandLine(int argc, char **argv, WatchdogOptions *options) {
    options->device = nullptr;
    options->timeoutS = kWatchdogDefaultTimeoutS;
    if (argc <= 1) return kCmdLineStart;
    bool help = false;
    bool version = false;
    bool watchdogMalformed = false;
    bool timeoutGiven = false;
    // No short options; the messages are vigild's own (opterr 0, and ':'
    // first tells a missing value from an unknown option).
    opterr = 0;
    for (int opt; (opt = getopt_long(argc, argv, ":", kOptions, nullptr)) != -1;) {
        switch (opt) {
        case kOptionHelp:
            help = true;
            break;
        case kOptionVersion:
            version = true;
            break;
        case kOptionWatchdog:
            if (optarg[0] == '\0') {
                Warn("no watchdog: --watchdog needs a device, not", optarg);
                watchdogMalformed = true;
            }
            options->device = optarg;
            break;
        case kOptionWatchdogTimeout:
            timeoutGiven = true;
            options->timeoutS = ParseTimeout(optarg);
            if (options->timeoutS == 0) {
                Warn("no watchdog: --watchdog-timeout takes 1 to 86400 seconds, not", optarg);
                watchdogMalformed = true;
            }
            break;
        case ':':
            Warn("no watchdog: no value given to", argv[optind - 1]);
            watchdogMalformed = true;
            break;
        default:
            WarnUnknown(argv, optind);
            break;
        }
    }
    for (int i = optind; i < argc; ++i) Warn("ignoring argument", argv[i]);
    if (options->device == nullptr && timeoutGiven && !watchdogMalformed) {
        fputs("vigild: warning: no watchdog: --watchdog-timeout without --watchdog\n", stderr);
    }
    if (watchdogMalformed) options->device = nullptr;
    if (help) {
        PrintHelp();
    } else if (version) {
        printf("vigild %s\n", VIGIL_VERSION);
    } else {
        return kCmdLineStart;
    }
    // What was asked for must have been printed (not so on a full disk).
    if (fflush(stdout) != 0) {
        perror("vigild: standard output");
        return kExitFailure;
    }
    return kExitOk;
}
