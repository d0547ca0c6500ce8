// SPDX-License-Identifier: MIT
// vigild: the supervisor's entry. Start-up runs in a fixed order on the main
// thread, which then becomes the application monitor for good.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "channel.h"
#include "cmdline.h"
#include "run.h"
#include "signals.h"
#include "status.h"
#include "vigil/log.h"
#include "vigil/settings.h"
#include "vigil/timeex.h"
#include "watchdog.h"

namespace {

constexpr const char *kAppStartCommand = VIGIL_APP_START " &";
constexpr const char *kAppName = VIGIL_APP_NAME;
// Lets the application come up and open its queues before it is watched.
constexpr unsigned kStartupPauseS = VIGIL_STARTUP_PAUSE_S;
// The diagnostics are single short lines. The C library would take a 4 KB
// buffer from the heap at the first line, one more page the daemon keeps
// dirty for the life of the device.
constexpr size_t kStdoutBufBytes = 512;
char g_stdoutBuf[kStdoutBufBytes];

// When the reader of vigild's standard output goes away, a write to it
// must fail with EPIPE, not end the daemon. The signal is caught, not
// ignored: exec resets a caught signal to its default, so every command
// vigild starts (the start script, and through it fosk, and the shell
// commands) still gets the default, while an ignored one would be inherited.
//
// Those commands inherit the descriptor too, and the first line one of
// them wrote there would kill it (mkdosfs prints its banner first, so
// every format failed). So at the first EPIPE the descriptor whose reader
// is gone (standard error as well, when it shared the reader) is pointed
// at /dev/null. It happens here, not after the write returns: the thread
// that wrote may be about to start such a command, and vigild's writes to
// its standard output are spread over every subsystem. poll, open, dup2
// and close are all async-signal-safe.
constexpr const char *kNullDevice = "/dev/null";

void DropReaderlessOutput(int fd) {
    struct pollfd out = {fd, POLLOUT, 0};
    // A pipe without a reader polls as an error, a socket whose peer
    // closed as a hang-up.
    if (poll(&out, 1, 0) != 1 || (out.revents & (POLLERR | POLLHUP)) == 0) return;
    int null = open(kNullDevice, O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    (void)dup2(null, fd);
    (void)close(null);
}

void OnBrokenPipe(int) {
    int saved = errno;
    DropReaderlessOutput(STDOUT_FILENO);
    DropReaderlessOutput(STDERR_FILENO);
    errno = saved;
}


}  // namespace

int main(int argc, char **argv) {
    // --help and --version end here, before anything is touched.
    WatchdogOptions watchdog;
    int status = HandleCommandLine(argc, argv, &watchdog);
    if (status != kCmdLineStart) return status;
    CatchSignal(SIGPIPE, OnBrokenPipe);
    CatchStraySignals();
    CatchStopSignals();
    // stdout is the console at boot but a file or pipe when started by hand
    // or from a script; keep it line by line either way, so diagnostics are
    // neither held back for kilobytes nor shuffled with the output of the
    // commands that inherit the same descriptor.
    setvbuf(stdout, g_stdoutBuf, _IOLBF, sizeof g_stdoutBuf);
    (void)LOG_Init();
    if (CmdLineSyslog()) LOG_MirrorToSyslog();
    // Right after the run log: a hang in the clock set-up or the start
    // script is then the watchdog's to end.
    WD_Open(&watchdog);
    // Before anything is launched that could send a command.
    MSG_NoteWaitingCommands();
    (void)M_Pub_SyncTime();
    STATUS_Begin(M_Pub_SyncTimeSource());
    // The shell puts the script in the background and returns at once: its
    // status says only whether a shell ran, and start-up goes on either way.
    // A missing or failing script shows up at the monitor's checks as a
    // missing process. Its result is deliberately not acted on.
    int launch = system(kAppStartCommand);
    (void)launch;
    (void)MSG_Init();
    // The runtime folder is there now.
    STATUS_Publish();
    WD_Ready();
    WD_Pause(kStartupPauseS);
    MonitorApp(kAppName, WD_Pause);
}
