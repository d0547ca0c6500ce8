// SPDX-License-Identifier: MIT
// The notify socket, written directly: a datagram socket, one message per
// datagram, the address a path or, after '@', an abstract name.
#include "notify.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "watchdog.h"

namespace {

// WATCHDOG=1 at least every third of the manager's timeout, as for the
// device, and at least every second.
constexpr unsigned long kUsPerNotifyS = 3000000;
constexpr const char *kNotUsable = "not usable";

int g_notifyFd = -1;
struct sockaddr_un g_notifyAddr;
socklen_t g_notifyAddrLen = 0;
const char *g_notifyName = "";
bool g_notifyFailed = false;

// The address of NOTIFY_SOCKET; false when it is neither a path nor an
// abstract name, or too long.
bool TakeAddress(const char *name) {
    size_t len = strlen(name);
    if ((name[0] != '/' && name[0] != '@') || len < 2 || len > sizeof g_notifyAddr.sun_path) {
        return false;
    }
    g_notifyAddr.sun_family = AF_UNIX;
    memcpy(g_notifyAddr.sun_path, name, len);
    // An abstract name starts with a NUL and is as long as it is: no
    // terminator counts as part of it.
    if (name[0] == '@') g_notifyAddr.sun_path[0] = '\0';
    g_notifyAddrLen = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + len);
    return true;
}

// Whole seconds between WATCHDOG=1 messages, from WATCHDOG_USEC; 0: none,
// also for a value that is no number of microseconds (the manager's own
// watchdog then tells).
// vigild is the unit's main process, so the variables are its own.
unsigned WatchdogEveryS() {
    const char *usec = getenv("WATCHDOG_USEC");
    if (usec == nullptr) return 0;
    char *end = nullptr;
    unsigned long us = strtoul(usec, &end, 10);
    if (usec[0] < '0' || usec[0] > '9' || *end != '\0' || us == 0) return 0;
    // An ERANGE maximum (over an hour) still feeds far more often than asked.
    unsigned everyS = static_cast<unsigned>(us / kUsPerNotifyS);
    return everyS == 0 ? 1 : everyS;
}

}  // namespace

unsigned NOTIFY_Open() {
    const char *name = getenv("NOTIFY_SOCKET");
    unsigned everyS = 0;
    if (name != nullptr) {
        g_notifyName = name;
        if (!TakeAddress(name)) {
            WD_ReportUnused("NOTIFY_SOCKET", name, kNotUsable, 0);
        } else {
            // Should the socket fail (no descriptor left), the first
            // message says so.
            g_notifyFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            everyS = WatchdogEveryS();
        }
    }
    // The name stays readable for the log lines: unsetenv only drops the
    // entry from the environment, the string itself is the process's.
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
    return everyS;
}

void NOTIFY_Send(const char *message) {
    if (g_notifyAddrLen == 0) return;
    ssize_t n = sendto(g_notifyFd, message, strlen(message), MSG_NOSIGNAL,
                       reinterpret_cast<const struct sockaddr *>(&g_notifyAddr), g_notifyAddrLen);
    if (n < 0 && !g_notifyFailed) {
        WD_Report("NOTIFY_SOCKET %s: %s not sent, errno %d", g_notifyName, message, errno);
    }
    g_notifyFailed = n < 0;
}
