// SPDX-License-Identifier: MIT
// Helpers for GoogleTest programs that run inside the device sandbox
// (vigil_add_unit_test(... SANDBOX)). Times are device seconds.
#pragma once

#include <string>

#include "vigil/settings.h"

namespace vigiltest {

constexpr const char *kRunLog = VIGIL_RUNLOG_PATH;
constexpr const char *kRunLogDir = VIGIL_RUNLOG_DIR;
constexpr size_t kRunLogCap = VIGIL_RUNLOG_CAP;

// Whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string &path);
// Replaces a file's content (creates it).
bool WriteFile(const std::string &path, const std::string &content);
// Number of lines of a file that contain text.
int CountLines(const std::string &path, const std::string &text);
// Waits up to seconds (device time) for text to appear in the file.
bool WaitForText(const std::string &path, const std::string &text, double seconds);
// Runs fn in a forked child with stdout captured; returns what it printed.
std::string CaptureStdout(void (*fn)(void *), void *arg);

}  // namespace vigiltest
