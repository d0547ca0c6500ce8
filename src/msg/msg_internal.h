// SPDX-License-Identifier: MIT
// The command channel inside vigild: queues, receiver, dispatcher,
// keep-alive monitor and SD card format service.
#pragma once

#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "channel.h"
#include "vigil/msg.h"
#include "vigil/system.h"

// Source-file name used in the channel's run-log lines.
#define MSG_LOG_SRC "msg"

// Run-log levels: 0 reaches the run log, 7 is a trace that the run log's
// level limit drops.
constexpr int kLevelRunLog = 0;
constexpr int kLevelTrace = 7;
// The device's own reboot command, run through the shell.
constexpr const char *kRebootCommand = "reboot";

// Queue ids, written by MSG_Init before the worker threads start; after
// that only DataDeal_T uses them, and opens a removed queue anew.
extern int32_t g_cmdQueueId;
extern int32_t g_ackQueueId;

// Keep-alive: -1 no heartbeat yet, 0 none since the last check, 1 seen.
extern std::atomic<int32_t> g_keepLive;
// Missed keep-alive intervals since start-up; CheckProcess_T only.
extern int32_t g_keepLiveFailCnt;

// Progress of the worker threads (progress.cpp): the monotonic second of
// each one's latest round, and the keep-alive's current period.
extern std::atomic<uint32_t> g_recvProgressS;
extern std::atomic<uint32_t> g_checkProgressS;
extern std::atomic<uint32_t> g_checkPeriodS;
// 1 from the moment vigild has decided to reboot the device (a reboot
// command, the tenth miss); never cleared.
extern std::atomic<int32_t> g_rebootDecided;

constexpr long kNsPerS = 1000000000;

// queue.cpp
int32_t MSG_OpenQueue(int32_t key);
// After every receive or send on *queueId, with its errno (0 when it
// worked): when the queue is gone (removed), opens it again by key,
// creating it as at start-up. The loss is logged once; until a call on the
// queue works again, each later failure tries again without a line.
void MSG_RecoverQueue(int32_t key, int32_t *queueId, int err);
// CheckProcess_T, once a second: notes a reply queue that has gone.
void MSG_WatchReplyQueue();
// DataDeal_T, at every poll: makes a reply queue that CheckProcess_T found
// gone again. Costs no system call while the queue is there.
void MSG_TakeReplyQueueNews();
int32_t MSG_Recv(int32_t queueId, MSG_DATA_S *record, int32_t size);
int32_t MSG_Send(int32_t queueId, const MSG_DATA_S *record, int32_t size);
int32_t MSG_SendReply(int32_t cmd, const char *text);

// progress.cpp (and what channel.h declares of it)
// Sleeps for that many seconds of the monotonic clock.
void MSG_SleepS(unsigned seconds);
void MSG_DecideReboot();

// receiver.cpp (and what channel.h declares of it)
void *DataDeal_T(void *arg);
int32_t MSG_DataParse(const MSG_DATA_S *record);

// keepalive.cpp
int32_t MSG_GetKeepLive();
int32_t MSG_SetKeepLive(int32_t value);
void *CheckProcess_T(void *arg);
// DataDeal_T around a format: heartbeats wait in the queue meanwhile, so an
// interval that a format touched is not held against the application.
void MSG_HoldKeepLive();
void MSG_ReleaseKeepLive();
// A format runs and began at most VIGIL_FORMAT_MAX_S ago.
bool MSG_FormatWithinBound(uint32_t nowS);

// card.cpp
// Room for a refusal's reason, the 31-character path and an error text.
constexpr size_t kCardRefusalBytes = 128;
// Looks the format's device path up and holds what it names: returns a
// descriptor (O_PATH, close-on-exec) of a block device, or -1 with the
// reason in why ("no such device PATH", "not a block device PATH",
// "cannot open PATH: ERROR").
int32_t MSG_OpenCard(const char *path, char *why, size_t whyBytes);

// sdformat.cpp
int32_t MSG_SdMounted();
int32_t MSG_UmountSd();
void MSG_FormatSd(const MSG_DATA_S *record);
