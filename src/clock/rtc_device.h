// SPDX-License-Identifier: MIT
// The hardware clock device "/dev/rtc0", one system call per function, each
// retried while a signal interrupts it. Used only by rtc.cpp.
#pragma once

#include <linux/rtc.h>

// Opens the device for reading and writing: its descriptor, or -1.
int M_Rtc_Open();
// RTC_RD_TIME into tm: 0, or -1 when the device refuses.
int M_Rtc_Read(int fd, struct rtc_time *tm);
// RTC_SET_TIME from tm: 0, or -1 when the device refuses (the kernel rejects
// fields out of range with EINVAL).
int M_Rtc_Write(int fd, const struct rtc_time *tm);
void M_Rtc_Close(int fd);
