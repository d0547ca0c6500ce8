// SPDX-License-Identifier: MIT
/* An application as an integrator writes it, built against an installed
 * vigil only: the header, the client library and the version macro. It
 * prints the version; with "heartbeat" it also sends one heartbeat (only
 * where a vigild is meant to get it, such as inside the device sandbox). */
#include <stdio.h>
#include <string.h>

#include <vigil/client.h>

int main(int argc, char **argv) {
    printf("vigil %s\n", VIGIL_VERSION);
    if (argc > 1 && strcmp(argv[1], "heartbeat") == 0) {
        VGC_QUEUES_S queues;
        if (VGC_Open(&queues) != 0 || VGC_Heartbeat(&queues) != 0) {
            perror("heartbeat");
            return 1;
        }
    }
    return 0;
}
