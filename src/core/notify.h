// SPDX-License-Identifier: MIT
// The service manager's notify socket: one datagram per message on the
// Unix socket named by NOTIFY_SOCKET.
#pragma once

constexpr const char *kNotifyReady = "READY=1";
constexpr const char *kNotifyWatchdog = "WATCHDOG=1";

// Reads NOTIFY_SOCKET and WATCHDOG_USEC (and WATCHDOG_PID) and takes them
// out of the environment, so that the commands vigild starts do not speak
// for it. Returns how often to send WATCHDOG=1 in seconds, 0 for never.
// A setting that cannot be used gets one run-log line and one line on
// standard output. While the process has one thread.
unsigned NOTIFY_Open();

// Sends one message, when there is a socket. A failure is logged once,
// until a message gets through again. Main thread only.
void NOTIFY_Send(const char *message);
