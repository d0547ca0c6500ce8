// SPDX-License-Identifier: MIT
// Captures what a call prints on standard output, in this process, so that
// the call's results and side effects stay visible to the test.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <string>

namespace clocktest {

template <typename Fn>
std::string CaptureStdout(Fn fn) {
    fflush(stdout);
    FILE *sink = tmpfile();
    if (sink == nullptr) return "<tmpfile failed>";
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    fn();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    rewind(sink);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, sink)) > 0) out.append(buf, n);
    fclose(sink);
    return out;
}

}  // namespace clocktest
