// SPDX-License-Identifier: MIT
#include "device.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace vigiltest {

std::string ReadFile(const std::string &path) {
    // A file that cannot be opened has no buffer to stream. The insertion then adds nothing, and
    // the result is empty.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool WriteFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // False when the file could not be opened for writing or the write failed.
    return static_cast<bool>(out);
}

int CountLines(const std::string &path, const std::string &text) {
    std::istringstream in(ReadFile(path));
    int n = 0;
    // Each matching line counts once, however often text occurs in it. A last line without a
    // newline is still read.
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) != std::string::npos) ++n;
    }
    return n;
}

double HostSeconds() {
    double up = 0;
    if (FILE *f = std::fopen("/proc/uptime", "r")) {
        // A failed parse resets to 0, the documented "unreadable" value.
        if (std::fscanf(f, "%lf", &up) != 1) up = 0;
        std::fclose(f);
    }
    return up;
}

bool WaitUntil(const std::function<bool()> &done, double seconds) {
    // sleep_for follows the sandbox's accelerated clock.
    auto step = std::chrono::milliseconds(100);
    const double hostEnd = HostSeconds() + kHostWaitS;
    // waited adds 0.1 device seconds per step. The loop goes on while either the device budget or
    // the host deadline remains. With seconds 1, a failure still takes 30 host seconds to show;
    // success returns at once.
    for (double waited = 0; waited <= seconds || HostSeconds() < hostEnd; waited += 0.1) {
        if (done()) return true;
        std::this_thread::sleep_for(step);
    }
    return false;
}

bool WaitForText(const std::string &path, const std::string &text, double seconds) {
    return WaitUntil([&] { return ReadFile(path).find(text) != std::string::npos; }, seconds);
}

std::string CaptureStdout(void (*fn)(void *), void *arg) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return "";
    // Flushing before fork keeps buffered parent output from being written a second time by the
    // child into the pipe.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        dup2(pipefd[1], 1);
        fn(arg);
        std::fflush(stdout);
        // _exit skips the test program's static destructors and exit handlers in the child.
        _exit(0);
    }
    // The parent's write end must be closed, or read never sees end of file.
    close(pipefd[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    // Reaps the child; its exit status is not used.
    waitpid(pid, &status, 0);
    return out;
}

}  // namespace vigiltest
