// SPDX-License-Identifier: MIT
// Descriptor-level access to the process table: directory entries straight
// from getdents64 into a caller-owned buffer, and the head of a small file
// read with open/read/close. No stdio and no heap, so a scan every five
// seconds for the life of the device allocates nothing.
#pragma once

#include <stddef.h>
#include <sys/types.h>

// About 80 process entries per system call. The buffer lives on the main
// thread's stack during a scan, and every page a scan touches stays
// resident for the life of the daemon: a buffer for a whole table in one
// call (32 KB for 1300 entries) would double the daemon's private memory,
// while the extra getdents64 calls cost about 1 us per 80 stat files read
// at some 7 us each.
constexpr size_t kProcDirBufBytes = 2048;

struct ProcDir {
    int fd;
    size_t pos;   // next record in buf
    size_t len;   // bytes of buf filled by the last getdents64
    alignas(8) unsigned char buf[kProcDirBufBytes];
};

// Opens the directory path; false (errno set) when it cannot be opened.
bool ProcDirOpen(ProcDir *dir, const char *path);

// Name of the next entry, in the order the kernel returns them; nullptr at
// the end of the directory or on a read error. Valid until the next call.
const char *ProcDirNext(ProcDir *dir);

void ProcDirClose(ProcDir *dir);

// Reads up to size bytes from the start of the file path into buf (short
// only at end of file or on a read error). Returns the byte count, or -1
// when the file cannot be opened. The descriptor is closed before return.
ssize_t ReadFileHead(const char *path, void *buf, size_t size);

// Builds "<dir>/<pid>/stat" as snprintf "%s/%d/stat" would, at a fraction of
// its cost: with a thousand processes, formatting paths was a visible share
// of a scan. False when it does not fit in size bytes.
bool FormatStatPath(char *buf, size_t size, const char *dir, int pid);
