// SPDX-License-Identifier: MIT
// Option parsing shared by the subcommands, on getopt_long: options and
// operands in any order, "--opt=value" and "--opt value", "--" ending the
// options. Errors are reported in vigilctl's own form, not getopt's.
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vigilctl.h"

namespace {

constexpr unsigned kMaxSeconds = 86400;

}  // namespace

void CTL_OptionsBegin() {
    opterr = 0;  // the messages below replace getopt's
    optind = 0;  // 0, not 1: starts the GNU parser afresh for another argv
}

int CTL_OptionError(int code, char **argv, const char *usage) {
    char problem[160];
    const char *given = argv[optind - 1];
    const char *value = strchr(given, '=');
    if (code == ':') {
        snprintf(problem, sizeof problem, "option '%.64s' needs a value", given);
    } else if (optopt != 0 && strncmp(given, "--", 2) == 0 && value != nullptr) {
        // A known long option given a value it does not take: getopt
        // reports it by the option's short letter, which the caller did
        // not type.
        snprintf(problem, sizeof problem, "option '%.*s' takes no value", static_cast<int>(value - given) > 64 ? 64 : static_cast<int>(value - given), given);
    } else if (optopt != 0) {
        snprintf(problem, sizeof problem, "unknown option '-%c'", optopt);
    } else {
        snprintf(problem, sizeof problem, "unknown option '%.64s'", given);
    }
    return CTL_Fail(2, problem, usage);
}

int CTL_Unexpected(const char *operand, const char *usage) {
    char problem[160];
    snprintf(problem, sizeof problem, "unexpected argument '%.64s'", operand);
    return CTL_Fail(2, problem, usage);
}

int CTL_Help(const char *help) {
    fputs(help, stdout);
    return 0;
}

bool CTL_ParseSeconds(const char *option, const char *text, unsigned min, unsigned *seconds, const char *usage) {
    errno = 0;
    char *end = nullptr;
    unsigned long value = text[0] >= '0' && text[0] <= '9' ? strtoul(text, &end, 10) : 0;
    if (end == nullptr || errno != 0 || *end != '\0' || value < min || value > kMaxSeconds) {
        char problem[160];
        snprintf(problem, sizeof problem, "%s takes whole seconds from %u to %u, not '%.64s'", option, min,
                 kMaxSeconds, text);
        CTL_Fail(2, problem, usage);
        return false;
    }
    *seconds = static_cast<unsigned>(value);
    return true;
}

int CTL_OperandsOnly(int *argc, char ***argv, const char *help, const char *usage) {
    static const option kOptions[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    CTL_OptionsBegin();
    int c = getopt_long(*argc, *argv, ":h", kOptions, nullptr);
    if (c != -1) return c == 'h' ? CTL_Help(help) : CTL_OptionError(c, *argv, usage);
    *argc -= optind;
    *argv += optind;
    return -1;
}
