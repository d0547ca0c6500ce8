// SPDX-License-Identifier: MIT
// The syslog mirror of the run log: each line, once the file has it, as one
// datagram to the local collector's socket. Sent from under the run log's
// lock by whichever thread wrote the line (the keep-alive thread among
// them), so it never waits: a collector that is absent, restarting or too
// slow to read loses the line, and only the line.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "log_internal.h"
#include "vigil/log.h"

namespace {

constexpr const char kCollector[] = "/dev/log";
constexpr int kSeverities[] = {LOG_WARNING, LOG_NOTICE, LOG_INFO};
// "<PRI>Mmm dd hh:mm:ss vigild[PID]: " with room to spare.
constexpr size_t kHeadBytes = 64;

// All under g_logLock, like the line they carry.
int g_collectorFd = -1;
pid_t g_pid;
unsigned g_unsent;

// A fresh connection to the collector, or -1 while there is none.
int Connect() {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, kCollector, sizeof kCollector);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One record. A collector that went away (restarted, or never came) is
// connected to again, once, for this record; a full one is left alone.
bool Send(int severity, const char *text, size_t chars) {
    char head[kHeadBytes];
    time_t now = time(nullptr);
    struct tm local;
    char stamp[32];
    // Without the local time the collector stamps the record itself.
    if (g_logLocalTime(&now, &local) == nullptr || strftime(stamp, sizeof stamp, "%b %e %H:%M:%S ", &local) == 0) {
        stamp[0] = '\0';
    }
    int headChars = snprintf(head, sizeof head, "<%d>%svigild[%d]: ", LOG_DAEMON | severity, stamp,
                             static_cast<int>(g_pid));
    struct iovec parts[2] = {{head, static_cast<size_t>(headChars)}, {const_cast<char *>(text), chars}};
    struct msghdr record = {};
    record.msg_iov = parts;
    record.msg_iovlen = 2;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (g_collectorFd < 0) g_collectorFd = Connect();
        if (g_collectorFd < 0) return false;
        if (sendmsg(g_collectorFd, &record, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return true;
        if (errno != ECONNREFUSED && errno != ENOENT && errno != ENOTCONN) return false;
        close(g_collectorFd);
        g_collectorFd = -1;
    }
    return false;
}

// The message as it stands in the shared buffer, without the suffix the
// file line added and without its own newline: the collector ends records.
// Lines lost before it are told of first, so that a reader of the
// collector's log knows of the gap.
void Mirror(int level, const char *message, size_t chars) {
    while (chars > 0 && message[chars - 1] == '\n') --chars;
    if (g_unsent > 0) {
        char note[64];
        int noteChars = snprintf(note, sizeof note, "%u run-log lines not sent to syslog", g_unsent);
        if (!Send(LOG_WARNING, note, static_cast<size_t>(noteChars))) {
            ++g_unsent;
            return;
        }
        g_unsent = 0;
    }
    if (!Send(LOG_SyslogSeverity(level), message, chars)) ++g_unsent;
}

}  // namespace

extern "C" {

void LOG_MirrorToSyslog(void) {
    g_pid = getpid();
    g_logMirror = Mirror;
}

int LOG_SyslogSeverity(int level) {
    constexpr int count = static_cast<int>(sizeof kSeverities / sizeof kSeverities[0]);
    if (level < 0) return kSeverities[0];
    return level < count ? kSeverities[level] : LOG_DEBUG;
}

}  // extern "C"
