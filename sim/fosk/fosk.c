// SPDX-License-Identifier: MIT
/* fosk: the demo main application. It does no real work; it shows what an
 * application owes vigild (a heartbeat every few seconds) and acts out the
 * demo story on request.
 *
 * usage: fosk [CONTROL_FILE]      (default /sim/fosk.ctl)
 *
 * At every beat fosk reads one line from the control file, if there is one,
 * and removes the file:
 *   hang           stop sending heartbeats but stay alive: vigild reboots the
 *                  device at the tenth missed 20-second keep-alive interval
 *   beat           send heartbeats again
 *   format DEVICE  ask vigild to format DEVICE and log its reply
 *   exit           end the process: vigild's monitor then logs its absence
 * Events are printed one line each on standard output, which the start
 * script appends to /sim/fosk.out. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "vigil/client.h"

/* vigild checks for a heartbeat every 20 s; four beats per interval leave
 * room for a beat lost to a busy moment. */
enum { kBeatPeriodS = 5 };
/* A format holds vigild until mkdosfs is done; a large card takes minutes. */
enum { kFormatTimeoutMs = 300 * 1000 };
enum { kControlLineMax = 128 };
/* How often fosk looks for vigild's queues until it finds them. */
enum { kOpenRetryS = 1 };

static const char *const kDefaultControlPath = "/sim/fosk.ctl";

struct fosk_state {
    const char *controlPath;
    VGC_QUEUES_S queues;
    int queuesOpen;
    int openFailed; /* the wait for the queues has been reported */
    int beating;
    long beatsSent;
};

/* Only vigild creates the queues, and its start script launches fosk
 * before it opens them: fosk retries every second until vigild is up,
 * saying once that it waits. */
static int open_queues(struct fosk_state *st) {
    if (st->queuesOpen) return 1;
    if (VGC_Open(&st->queues) != 0) {
        if (!st->openFailed) {
            if (errno == ECONNREFUSED) {
                printf("fosk: waiting for vigild to serve its queues\n");
            } else {
                printf("fosk: cannot open the command queues: %s; retrying\n", strerror(errno));
            }
        }
        st->openFailed = 1;
        return 0;
    }
    st->queuesOpen = 1;
    return 1;
}

static void send_heartbeat(struct fosk_state *st) {
    if (VGC_Heartbeat(&st->queues) != 0) {
        printf("fosk: heartbeat not sent: %s\n", strerror(errno));
        return;
    }
    if (++st->beatsSent == 1) printf("fosk: first heartbeat sent\n");
}

static void request_format(struct fosk_state *st, const char *device) {
    char reply[MSG_DATA_LEN];
    int result = VGC_Format(&st->queues, device, kFormatTimeoutMs, reply);
    if (result >= 0) {
        printf("fosk: format %s: %s\n", device, reply);
    } else if (errno == ETIMEDOUT) {
        printf("fosk: format %s: no reply within %d s\n", device, kFormatTimeoutMs / 1000);
    } else {
        printf("fosk: format %s: not requested: %s\n", device, strerror(errno));
    }
}

/* Reads and removes the control file; line is empty when there is none. */
static void take_control_line(const char *path, char *line, size_t size) {
    line[0] = '\0';
    FILE *f = fopen(path, "r");
    if (f == NULL) return;
    if (fgets(line, (int)size, f) == NULL) line[0] = '\0';
    fclose(f);
    unlink(path);
    line[strcspn(line, "\r\n")] = '\0';
}

/* Returns 0 when fosk is to exit. */
static int obey(struct fosk_state *st, const char *line) {
    if (line[0] == '\0') return 1;
    if (strcmp(line, "exit") == 0) {
        printf("fosk: exit\n");
        return 0;
    }
    if (strcmp(line, "hang") == 0) {
        st->beating = 0;
        printf("fosk: hang: heartbeats stopped\n");
    } else if (strcmp(line, "beat") == 0) {
        st->beating = 1;
        printf("fosk: heartbeats resumed\n");
    } else if (strncmp(line, "format ", 7) == 0) {
        request_format(st, line + 7);
    } else {
        printf("fosk: unknown control line '%s'\n", line);
    }
    return 1;
}

int main(int argc, char **argv) {
    struct fosk_state st = {argc > 1 ? argv[1] : kDefaultControlPath, {-1, -1}, 0, 0, 1, 0};
    char line[kControlLineMax];

    /* Standard output is a file: a line buffer keeps the events in order
     * with the daemon's own output. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("fosk: started, heartbeat every %d s\n", kBeatPeriodS);
    for (;;) {
        if (!open_queues(&st)) {
            sleep(kOpenRetryS);
            continue;
        }
        take_control_line(st.controlPath, line, sizeof line);
        if (!obey(&st, line)) return 0;
        if (st.beating) send_heartbeat(&st);
        sleep(kBeatPeriodS);
    }
}
