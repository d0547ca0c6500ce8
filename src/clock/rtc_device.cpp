// SPDX-License-Identifier: MIT
// The hardware clock device: the system-call seam of rtc.cpp.
#include "rtc_device.h"
#include "sys_call.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr const char *kRtcDevicePath = "/dev/rtc0";

}  // namespace

int M_Rtc_Open() {
    // Close-on-exec: the start script is launched right after the sync.
    return SYS_Retry([] { return open(kRtcDevicePath, O_RDWR | O_CLOEXEC); });
}

int M_Rtc_Read(int fd, struct rtc_time *tm) {
    return SYS_Retry([&] { return ioctl(fd, RTC_RD_TIME, tm); }) < 0 ? -1 : 0;
}

int M_Rtc_Write(int fd, const struct rtc_time *tm) {
    return SYS_Retry([&] { return ioctl(fd, RTC_SET_TIME, tm); }) < 0 ? -1 : 0;
}

void M_Rtc_Close(int fd) {
    // Not retried: on Linux the descriptor is gone even when close reports EINTR.
    close(fd);
}
