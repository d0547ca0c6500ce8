// SPDX-License-Identifier: MIT
// The notify socket, written directly: a datagram socket, one message per
// datagram, the address a path or, after '@', an abstract name.
#include "notify.h"

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "msg_internal.h"
#include "vigil/log.h"

namespace {

constexpr const char *kLogSource = "run";
// WATCHDOG=1 at least every third of the manager's timeout, as for the
// device; never more often than this.
constexpr int64_t kShortestNotifyNs = kNsPerS / 10;
constexpr int kNotifyPerTimeout = 3;
constexpr int64_t kNsPerUs = 1000;

int g_notifyFd = -1;
struct sockaddr_un g_notifyAddr;
socklen_t g_notifyAddrLen = 0;
char g_notifyName[sizeof g_notifyAddr.sun_path + 1];
bool g_notifyFailed = false;

void Report(const char *what) {
    LOG_Write(kLevelRunLog, "[%s, %d] %s\n", kLogSource, __LINE__, what);
    printf("vigild: %s\n", what);
    fflush(stdout);
}

// The address of NOTIFY_SOCKET; false when it is neither a path nor an
// abstract name, or too long.
bool TakeAddress(const char *name) {
    size_t len = strlen(name);
    if ((name[0] != '/' && name[0] != '@') || len < 2 || len > sizeof g_notifyAddr.sun_path) {
        return false;
    }
    memset(&g_notifyAddr, 0, sizeof g_notifyAddr);
    g_notifyAddr.sun_family = AF_UNIX;
    memcpy(g_notifyAddr.sun_path, name, len);
    // An abstract name starts with a NUL and is as long as it is: no
    // terminator counts as part of it.
    if (name[0] == '@') g_notifyAddr.sun_path[0] = '\0';
    g_notifyAddrLen = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + len);
    snprintf(g_notifyName, sizeof g_notifyName, "%s", name);
    return true;
}

// WATCHDOG_USEC when it is meant for this process: a positive number of
// microseconds, and WATCHDOG_PID, if set, naming vigild.
int64_t WatchdogEveryNs() {
    const char *usec = getenv("WATCHDOG_USEC");
    if (usec == nullptr) return 0;
    const char *pid = getenv("WATCHDOG_PID");
    if (pid != nullptr && strtol(pid, nullptr, 10) != static_cast<long>(getpid())) return 0;
    char *end = nullptr;
    errno = 0;
    unsigned long long us = strtoull(usec, &end, 10);
    if (errno != 0 || end == usec || *end != '\0' || us == 0 || usec[0] == '-') {
        char line[160];
        snprintf(line, sizeof line, "WATCHDOG_USEC '%.40s' not used: not a number of microseconds",
                 usec);
        Report(line);
        return 0;
    }
    int64_t everyNs = static_cast<int64_t>(us / kNotifyPerTimeout) * kNsPerUs;
    return everyNs < kShortestNotifyNs ? kShortestNotifyNs : everyNs;
}

}  // namespace

int64_t NOTIFY_Open() {
    const char *name = getenv("NOTIFY_SOCKET");
    int64_t everyNs = 0;
    if (name != nullptr) {
        if (!TakeAddress(name)) {
            char line[160];
            snprintf(line, sizeof line, "NOTIFY_SOCKET '%.100s' not used: not a socket address", name);
            Report(line);
        } else {
            g_notifyFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (g_notifyFd < 0) {
                char line[200];
                snprintf(line, sizeof line, "NOTIFY_SOCKET %s not used: socket failed, errno %d",
                         g_notifyName, errno);
                Report(line);
            } else {
                everyNs = WatchdogEveryNs();
            }
        }
    }
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
    return everyNs;
}

void NOTIFY_Send(const char *message) {
    if (g_notifyFd < 0) return;
    ssize_t n = sendto(g_notifyFd, message, strlen(message), MSG_NOSIGNAL,
                       reinterpret_cast<const struct sockaddr *>(&g_notifyAddr), g_notifyAddrLen);
    if (n >= 0) {
        g_notifyFailed = false;
        return;
    }
    if (!g_notifyFailed) {
        char line[200];
        snprintf(line, sizeof line, "NOTIFY_SOCKET %s: %s not sent, errno %d", g_notifyName, message,
                 errno);
        Report(line);
    }
    g_notifyFailed = true;
}
