// SPDX-License-Identifier: MIT
// vigild: the supervisor's entry. Start-up runs in a fixed order on the main
// thread, which then becomes the application monitor for good.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "msg_internal.h"
#include "run.h"
#include "vigil/log.h"
#include "vigil/timeex.h"

namespace {

constexpr const char *kAppStartCommand = "/appfs/sh/fosk_start.sh &";
constexpr const char *kAppName = "fosk";
// Lets the application come up and open its queues before it is watched.
constexpr unsigned kStartupPauseS = 120;
// The diagnostics are single short lines. The C library would take a 4 KB
// buffer from the heap at the first line, one more page the daemon keeps
// dirty for the life of the device.
constexpr size_t kStdoutBufBytes = 512;
char g_stdoutBuf[kStdoutBufBytes];

}  // namespace

int main() {
    // stdout is the console at boot but a file or pipe when started by hand
    // or from a script; keep it line by line either way, so diagnostics are
    // neither held back for kilobytes nor shuffled with the output of the
    // commands that inherit the same descriptor.
    setvbuf(stdout, g_stdoutBuf, _IOLBF, sizeof g_stdoutBuf);
    (void)LOG_Init();
    (void)M_Pub_SyncTime();
    // The shell puts the script in the background and returns at once; a
    // missing or failing script shows up later as a missing process.
    (void)system(kAppStartCommand);
    (void)MSG_Init();
    sleep(kStartupPauseS);
    MonitorApp(kAppName);
}
