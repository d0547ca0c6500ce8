// SPDX-License-Identifier: MIT
// MSG_System: runs one shell command line and returns the shell's raw wait
// status. Unlike the C library's system(), it retries process creation,
// hands the command only descriptors 0-2, and leaves every signal
// disposition and the signal mask alone, so two worker threads may run
// commands at once, each waiting only for its own child.
#include <errno.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "msg_internal.h"
#include "sys_call.h"
#include "vigil/log.h"
#include "vigil/system.h"

namespace {

constexpr int kForkAttempts = 20;
constexpr useconds_t kForkRetryPauseUs = 100000;
constexpr int kFirstInheritedFdClosed = 3;
constexpr int kShellNotStartedExit = 127;
constexpr const char *kShellPath = "/bin/sh";
constexpr const char *kShellArg0 = "sh";

// Runs in the vfork child, on the caller's memory: system calls only.
// close_range (kernel >= 5.9) makes the cost independent of
// RLIMIT_NOFILE, which may be 1048576 on some systems; older kernels (and
// emulators without it) answer ENOSYS and get the descriptor loop.
void CloseInheritedFdsInChild() {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, kFirstInheritedFdClosed, ~0U, 0) == 0) return;
#endif
    for (int fd = kFirstInheritedFdClosed; fd < getdtablesize(); ++fd) close(fd);
}

// Runs in the vfork child; never returns. _exit, not exit: the child still
// shares the caller's stdio buffers and atexit handlers.
[[noreturn]] void ExecShellInChild(const char *command) {
    CloseInheritedFdsInChild();
    execl(kShellPath, kShellArg0, "-c", command, static_cast<char *>(nullptr));
    _exit(kShellNotStartedExit);
}

// vfork retried on failure (EAGAIN under RLIMIT_NPROC or a full process
// table); *retry ends at -1 when every attempt failed.
pid_t SpawnShell(const char *command, int *retry) {
    pid_t pid = -1;
    while ((*retry)-- > 0) {
        pid = vfork();
        if (pid == 0) ExecShellInChild(command);
        if (pid > 0) return pid;
        usleep(kForkRetryPauseUs);
    }
    return -1;
}

// A signal handler elsewhere in the process may interrupt the wait; the
// child is still ours to reap, so wait again.
int32_t WaitForChild(pid_t pid) {
    int status = 0;
    return SYS_Retry([&] { return waitpid(pid, &status, 0); }) < 0 ? -1 : status;
}

}  // namespace

int32_t MSG_System(const char *command) {
    if (command == nullptr) return -1;
    int retry = kForkAttempts;
    pid_t pid = SpawnShell(command, &retry);
    if (pid < 0) {
        LOG_Write(kLevelRunLog, "[%s, %d] fork failed retry=%d\n", MSG_LOG_SRC, __LINE__, retry);
        return -1;
    }
    return WaitForChild(pid);
}
