// SPDX-License-Identifier: MIT
// Helpers for the process-scan tests: fake process tables laid out like
// /proc, and a record of every file the test program opens.
#pragma once

#include <string>
#include <vector>

namespace scantest {

// Paths opened (open/open64, any caller) since the last StartRecordingOpens.
void StartRecordingOpens();
std::vector<std::string> StopRecordingOpens();

// Entries of the program's descriptor table.
int OpenDescriptors();

// A stat line as the kernel writes it: "pid (comm) state ppid ...".
std::string StatOf(int pid, const std::string &comm);

struct Entry {
    std::string name;
    const char *stat;  // nullptr: the folder has no stat file (process gone)
};

// A fresh folder under /tmp holding one folder per entry; removed on
// destruction.
struct FakeTable {
    explicit FakeTable(const std::vector<Entry> &entries);
    ~FakeTable();
    FakeTable(const FakeTable &) = delete;
    FakeTable &operator=(const FakeTable &) = delete;
    bool ok = false;
    std::string root;
};

}  // namespace scantest
