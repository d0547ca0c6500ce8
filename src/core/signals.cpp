// SPDX-License-Identifier: MIT
// Which signals vigild survives, and how it stops.
//
// Left at their defaults: SIGTERM and SIGINT are caught below to stop in
// order; SIGQUIT, SIGKILL and the fault signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT, SIGSYS, SIGTRAP) mean it; SIGXCPU and SIGXFSZ report a
// limit that was set on purpose.
#include "signals.h"

#include <signal.h>

#include "watchdog.h"

namespace {

// SIGPOLL is SIGIO on Linux. SIGALRM, SIGVTALRM and SIGPROF come from
// timers vigild never sets; SIGUSR1 and SIGUSR2 have no meaning here.
constexpr int kStraySignals[] = {SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL};
constexpr int kStopSignals[] = {SIGTERM, SIGINT};

void OnStraySignal(int) {}

void OnStopSignal(int) { WD_StopFromSignal(); }

}  // namespace

// SA_RESTART: the calls a signal would interrupt carry on; the sleeps,
// which no flag restarts, sleep to a deadline.
void CatchSignal(int signo, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    (void)sigaction(signo, &action, nullptr);
}

void CatchStraySignals() {
    for (int signo : kStraySignals) CatchSignal(signo, OnStraySignal);
}

void CatchStopSignals() {
    for (int signo : kStopSignals) CatchSignal(signo, OnStopSignal);
}
