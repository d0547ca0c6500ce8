// SPDX-License-Identifier: MIT
// Helpers for GoogleTest programs that run inside the device sandbox
// (vigil_add_unit_test(... SANDBOX)). Times are device seconds.
#pragma once

#include <functional>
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
// The host's seconds since its boot, which the acceleration does not reach
// (/proc/uptime); 0 where it cannot be read.
double HostSeconds();
// Polls done every 0.1 device seconds until it returns true. A busy host
// stretches every step of the device in device time by the acceleration,
// so the wait gives up only once both the device seconds and kHostWaitS of
// the host's own have passed: it bounds how long a failure takes to show,
// never how soon a thing must happen.
constexpr double kHostWaitS = 30;
bool WaitUntil(const std::function<bool()> &done, double seconds);
// Waits as WaitUntil does for text to appear in the file.
bool WaitForText(const std::string &path, const std::string &text, double seconds);
// Runs fn in a forked child with stdout captured; returns what it printed.
std::string CaptureStdout(void (*fn)(void *), void *arg);

}  // namespace vigiltest
