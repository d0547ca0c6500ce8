// SPDX-License-Identifier: MIT
/* Runs first inside the sandbox and refuses to start the device while it is
 * unsafe: CAP_SYS_TIME or CAP_SYS_BOOT still held (effective, permitted or
 * in the bounding set), or "reboot" resolving through PATH to anything but
 * the recorder. It also takes both out of the bounding set. Then it execs
 * the command. Exit 125 on refusal. */
#define _GNU_SOURCE
#include <linux/capability.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

static const char kFakeReboot[] = "/usr/local/sbin/reboot";

static int refuse(const char *why) {
    fprintf(stderr, "sandbox: refusing to start the device: %s\n", why);
    return 125;
}

static int holds(int cap) {
    struct __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2];
    memset(data, 0, sizeof data);
    if (syscall(SYS_capget, &head, data) != 0) return 1; /* unknown: unsafe */
    unsigned word = (unsigned)cap / 32, bit = 1u << ((unsigned)cap % 32);
    if ((data[word].effective | data[word].permitted) & bit) return 1;
    return prctl(PR_CAPBSET_READ, cap, 0, 0, 0) != 0;
}

/* First "reboot" on PATH, or NULL. */
static const char *which_reboot(char *buf, size_t size) {
    const char *path = getenv("PATH");
    while (path && *path) {
        const char *end = strchr(path, ':');
        size_t len = end ? (size_t)(end - path) : strlen(path);
        if (len > 0 && (size_t)snprintf(buf, size, "%.*s/reboot", (int)len, path) < size &&
            access(buf, X_OK) == 0)
            return buf;
        path = end ? end + 1 : NULL;
    }
    return NULL;
}

int main(int argc, char **argv) {
    char buf[4096];
    if (argc < 2) return refuse("no command");
    /* bubblewrap drops both from the effective and permitted sets; take them
     * out of the bounding set too, so that no exec can bring them back. */
    prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0);
    prctl(PR_CAPBSET_DROP, CAP_SYS_BOOT, 0, 0, 0);
    if (holds(CAP_SYS_TIME)) return refuse("CAP_SYS_TIME could not be dropped");
    if (holds(CAP_SYS_BOOT)) return refuse("CAP_SYS_BOOT could not be dropped");
    const char *reboot = which_reboot(buf, sizeof buf);
    if (!reboot || strcmp(reboot, kFakeReboot) != 0)
        return refuse("\"reboot\" does not resolve to the recorder");
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
