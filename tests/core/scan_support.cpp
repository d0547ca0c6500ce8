// SPDX-License-Identifier: MIT
#include "scan_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "device.h"

namespace {
bool g_recording = false;
std::vector<std::string> g_opened;
}  // namespace

// Every open of the test program goes through here, so a scan's opens can be
// observed without a seam in the code under test. The assembler names cover
// builds where the headers map open onto open64 (32-bit, 64-bit offsets).
extern "C" int RecordingOpen(const char *path, int flags, ...) __asm__("open");
extern "C" int RecordingOpen64(const char *path, int flags, ...) __asm__("open64")
    __attribute__((alias("open")));

extern "C" int RecordingOpen(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (g_recording) g_opened.push_back(path);
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

namespace scantest {

void StartRecordingOpens() {
    g_opened.clear();
    g_recording = true;
}

std::vector<std::string> StopRecordingOpens() {
    g_recording = false;
    return g_opened;
}

int OpenDescriptors() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) n++;
    closedir(d);
    return n;
}

std::string StatOf(int pid, const std::string &comm) {
    std::string p = std::to_string(pid);
    return p + " (" + comm + ") S 1 " + p + " " + p + " 0 -1 4194560 117 0 0 0 0 0 0 0 20 0 1 0 42\n";
}

FakeTable::FakeTable(const std::vector<Entry> &entries) {
    char tmpl[] = "/tmp/proc.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    root = tmpl;
    for (const Entry &e : entries) {
        std::string dir = root + "/" + e.name;
        if (mkdir(dir.c_str(), 0755) != 0) return;
        if (e.stat && !vigiltest::WriteFile(dir + "/stat", e.stat)) return;
    }
    ok = true;
}

FakeTable::~FakeTable() {
    if (!root.empty()) (void)!system(("rm -rf " + root).c_str());
}

}  // namespace scantest
