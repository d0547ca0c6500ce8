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

#include "vigil/settings.h"
#include "vigil/version.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr const char *kUsage =
    "usage: vigild [--help | --version] [--syslog] [--watchdog=DEVICE [--watchdog-timeout=S]]\n";
// A day: longer than any driver offers, and a typo's tell-tale.
constexpr unsigned long kWatchdogMaxTimeoutS = 86400;

enum Option {
    kOptionHelp = 'h',
    kOptionVersion = 'V',
    kOptionWatchdog = 256,
    kOptionWatchdogTimeout,
    kOptionSyslog,
};

const struct option kOptions[] = {
    {"help", no_argument, nullptr, kOptionHelp},
    {"version", no_argument, nullptr, kOptionVersion},
    {"watchdog", required_argument, nullptr, kOptionWatchdog},
    {"watchdog-timeout", required_argument, nullptr, kOptionWatchdogTimeout},
    {"syslog", no_argument, nullptr, kOptionSyslog},
    {nullptr, 0, nullptr, 0},
};

void PrintHelp() {
    fputs(kUsage, stdout);
    fputs("\n"
          "The supervisor of the device, started once at boot (/etc/init.d/vigild).\n"
          "It sets the system clock from the hardware clock or the saved time file,\n"
          "launches " VIGIL_APP_START ", serves " VIGIL_APP_NAME " over the message queues\n"
          VIGIL_QUEUE_KEY_CMD_TEXT " and " VIGIL_QUEUE_KEY_ACK_TEXT ", reboots the device when " VIGIL_APP_NAME "'s heartbeats stop, and\n"
          "records in " VIGIL_RUNLOG_PATH " when " VIGIL_APP_NAME " is missing.\n"
          "\n"
          "Run it only on the device: it sets the clocks, formats the SD card on\n"
          "request and runs reboot.\n"
          "\n"
          "  --help             print this help and exit\n"
          "  --version          print the version and exit\n"
          "  --syslog           also send every run-log line to syslog\n"
          "  --watchdog=DEVICE  feed this watchdog, see vigild(8)\n",
          stdout);
}

void Warn(const char *what, const char *arg) {
    fprintf(stderr, "vigild: warning: %s '%s'\n", what, arg);
}

bool Malformed(const char *arg) {
    Warn("no watchdog: bad option", arg);
    return true;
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

bool g_syslog = false;

}  // namespace

bool CmdLineSyslog() { return g_syslog; }

int HandleCommandLine(int argc, char **argv, WatchdogOptions *options) {
    options->device = nullptr;
    options->timeoutS = kWatchdogDefaultTimeoutS;
    if (argc <= 1) return kCmdLineStart;
    bool help = false;
    bool version = false;
    bool watchdogMalformed = false;
    const char *timeoutArg = nullptr;
    int warnedAt = 0;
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
            options->device = optarg;
            if (optarg[0] == '\0') watchdogMalformed = Malformed(argv[optind - 1]);
            break;
        case kOptionWatchdogTimeout:
            timeoutArg = argv[optind - 1];
            options->timeoutS = ParseTimeout(optarg);
            if (options->timeoutS == 0) watchdogMalformed = Malformed(timeoutArg);
            break;
        case kOptionSyslog:
            g_syslog = true;
            break;
        case ':':
            watchdogMalformed = Malformed(argv[optind - 1]);
            break;
        default:
            // Once per argument: a cluster of short options ("-xy") is
            // one, and optind passes it with its last letter.
            if (optind - 1 > warnedAt) {
                warnedAt = optind - 1;
                Warn("ignoring argument", argv[warnedAt]);
            }
            break;
        }
    }
    for (int i = optind; i < argc; ++i) Warn("ignoring argument", argv[i]);
    // A timeout alone sets up nothing: it is an argument not taken.
    if (options->device == nullptr && timeoutArg != nullptr && !watchdogMalformed) {
        Warn("ignoring argument", timeoutArg);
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
