// SPDX-License-Identifier: MIT
/* A service manager's end of the notify socket, for the tests: binds a
 * datagram socket at ADDRESS (a path, or '@' and an abstract name) and
 * appends each datagram it receives to FILE as "DEVICE_SECONDS TEXT".
 * Prints "listening" on standard output once bound; runs until killed. */
#define _GNU_SOURCE
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: notify_listen ADDRESS FILE\n");
        return 2;
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    size_t len = strlen(argv[1]);
    if (len < 2 || len > sizeof addr.sun_path) {
        fprintf(stderr, "notify_listen: bad address '%s'\n", argv[1]);
        return 2;
    }
    memcpy(addr.sun_path, argv[1], len);
    if (argv[1][0] == '@') addr.sun_path[0] = '\0';
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0 || bind(fd, (struct sockaddr *)&addr, (socklen_t)(offsetof(struct sockaddr_un, sun_path) + len)) != 0) {
        perror("notify_listen: bind");
        return 1;
    }
    printf("listening\n");
    fflush(stdout);
    for (;;) {
        char text[256];
        ssize_t n = recv(fd, text, sizeof text - 1, 0);
        if (n < 0) continue;
        text[n] = '\0';
        FILE *out = fopen(argv[2], "a");
        if (!out) continue;
        fprintf(out, "%lld %s\n", (long long)time(NULL), text);
        fclose(out);
    }
}
