// SPDX-License-Identifier: MIT
// The command receiver: MSG_Init opens both queues and starts the two
// worker threads; DataDeal_T polls the command queue and MSG_DataParse
// executes each well-formed record on that thread, one at a time, in queue
// order. Only the format command is answered (by the format service).
#include <errno.h>
#include <pthread.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "msg_internal.h"
#include "rundir.h"
#include "vigil/log.h"

namespace {

// msgrcv has no timeout short of blocking for ever, so the queue is polled;
// the pause follows every pass, which caps the rate at ten commands a second.
constexpr useconds_t kPollPeriodUs = 100000;
constexpr const char *kThreadName = "DataDeal_T";

// Messages that waited on the command queue when vigild started: the first
// ones it takes. A reboot among them was asked of a vigild that has gone
// (or of none) and is not carried out; a heartbeat or a format still is.
// Written before the threads start, then DataDeal_T's alone.
uint32_t g_waitingAtStart = 0;

// The workers' stacks are set here, not inherited: the default follows
// RLIMIT_STACK, and under a tight address-space limit (ulimit -v) or a huge
// stack limit that default cannot be mapped, so the thread would never
// exist. The deepest path (a run-log line formatted while a command runs)
// needs a few KiB; the sanitizers' instrumented frames need far more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kWorkerStackBytes = 4u << 20;
#else
constexpr size_t kWorkerStackBytes = 128u << 10;
#endif

struct Worker {
    void *(*body)(void *);
    std::atomic<uint32_t> *progressS;  // the stamp the thread keeps fresh
    std::atomic<bool> running;
};

Worker g_workers[] = {{DataDeal_T, &g_recvProgressS, {false}},
                      {CheckProcess_T, &g_checkProgressS, {false}}};

// Set up once by MSG_Init and kept for the retries; main thread only.
pthread_attr_t g_workerAttr;

bool CreateWorker(Worker *worker) {
    // A new thread counts as having made progress just now.
    worker->progressS->store(MSG_MonotonicS());
    pthread_t thread;
    bool created = pthread_create(&thread, &g_workerAttr, worker->body, nullptr) == 0;
    if (created) worker->running.store(true);
    return created;
}

bool IsWellFormed(const MSG_DATA_S &record) {
    return record.head == MSG_HEAD_MAGIC && record.tail == MSG_TAIL_MAGIC;
}

void ExecuteCommand(const MSG_DATA_S &record) {
    switch (record.cmd) {
    case MSG_CMD_REBOOT:
        // Logged first: the line must reach the run log before the device
        // goes down. Whether "reboot" worked tells nothing more.
        LOG_Write(kLevelRunLog, "[%s, %d] REBOOT \n", MSG_LOG_SRC, __LINE__);
        MSG_DecideReboot();
        MSG_System(kRebootCommand);
        break;
    case MSG_CMD_KEEPLIVE:
        LOG_Write(kLevelTrace, "[%s, %d] MSG_CMD_KEEPLIVE \n", MSG_LOG_SRC, __LINE__);
        MSG_SetKeepLive(1);
        break;
    case MSG_CMD_FORMAT:
        MSG_FormatSd(&record);
        break;
    default:
        LOG_Write(kLevelRunLog, "[%s, %d] can not find cmd \n", MSG_LOG_SRC, __LINE__);
        break;
    }
}

// Whether a message just taken is a reboot left from before the start,
// which is then dropped with a line.
bool IsStaleReboot(const MSG_DATA_S &record) {
    if (g_waitingAtStart == 0) return false;
    --g_waitingAtStart;
    if (!IsWellFormed(record) || record.cmd != MSG_CMD_REBOOT) return false;
    LOG_Write(kLevelRunLog, "[%s, %d] REBOOT queued before start, dropped\n", MSG_LOG_SRC, __LINE__);
    return true;
}

// One pass of the receiver. The record is zeroed first so that a short
// message cannot pass with the tail of an earlier one.
void PollOnce() {
    MSG_TakeReplyQueueNews();
    MSG_DATA_S record;
    std::memset(&record, 0, sizeof record);
    int32_t n = MSG_Recv(g_cmdQueueId, &record, MSG_DATA_SIZE);
    // An empty queue (ENOMSG) is a working one: only a gone queue is reopened.
    MSG_RecoverQueue(MSG_KEY_CMD, &g_cmdQueueId, n < 0 ? errno : 0);
    if (n < 0 || IsStaleReboot(record)) return;
    if (n > 0 && IsWellFormed(record)) MSG_DataParse(&record);
}

}  // namespace

void MSG_NoteWaitingCommands() {
    struct msqid_ds info;
    int32_t id = msgget(MSG_KEY_CMD, 0);
    if (id >= 0 && msgctl(id, IPC_STAT, &info) == 0) g_waitingAtStart = static_cast<uint32_t>(info.msg_qnum);
}

int32_t MSG_Init() {
    std::printf("MSG_Init.....\n");
    // The daemon's standard output is usually a file, and the process never
    // exits normally: without a flush the line could stay buffered for ever.
    std::fflush(stdout);
    if (MSG_MakeRuntimeDir() != 0) {
        LOG_Write(kLevelRunLog, "[%s, %d] runtime folder %s not made, errno %d\n", MSG_LOG_SRC, __LINE__,
                  VIGIL_RUNTIME_DIR, errno);
    }
    // Both ids are set before the threads start and only read afterwards.
    g_cmdQueueId = MSG_OpenQueue(MSG_KEY_CMD);
    g_ackQueueId = MSG_OpenQueue(MSG_KEY_ACK);
    // Clients may send from here on; the init script waits for this.
    if (g_cmdQueueId >= 0 && MSG_PublishChannel() != 0) {
        LOG_Write(kLevelRunLog, "[%s, %d] channel file not written, errno %d\n", MSG_LOG_SRC, __LINE__, errno);
    }
    // A worker that cannot be created now is tried again by the main
    // thread (MSG_RetryWorkers); the failure is logged once, here.
    (void)pthread_attr_init(&g_workerAttr);
    (void)pthread_attr_setstacksize(&g_workerAttr, kWorkerStackBytes);
    for (Worker &worker : g_workers) {
        if (!CreateWorker(&worker)) {
            LOG_Write(kLevelRunLog, "[%s, %d] pthread_create fail\n", MSG_LOG_SRC, __LINE__);
        }
    }
    return 0;
}

bool MSG_WorkersRunning() {
    for (Worker &worker : g_workers) {
        if (!worker.running.load()) return false;
    }
    return true;
}

void MSG_RetryWorkers() {
    for (Worker &worker : g_workers) {
        if (!worker.running.load()) (void)CreateWorker(&worker);
    }
}

void *DataDeal_T(void *arg) {
    (void)arg;
    pthread_detach(pthread_self());
    prctl(PR_SET_NAME, kThreadName, 0, 0, 0);
    for (;;) {
        g_recvProgressS.store(MSG_MonotonicS());
        PollOnce();
        usleep(kPollPeriodUs);
    }
}

int32_t MSG_DataParse(const MSG_DATA_S *record) {
    LOG_Write(kLevelTrace, "[%s, %d] MSG_DataParse!\n", MSG_LOG_SRC, __LINE__);
    if (record == nullptr) {
        LOG_Write(kLevelRunLog, "[%s, %d] MSG_DataParse error!\n", MSG_LOG_SRC, __LINE__);
        return -1;
    }
    if (!IsWellFormed(*record)) {
        LOG_Write(kLevelRunLog, "[%s, %d] get msg error error!\n", MSG_LOG_SRC, __LINE__);
        return -1;
    }
    LOG_Write(kLevelTrace, "[%s, %d] MSG_DataParse %d\n", MSG_LOG_SRC, __LINE__, record->cmd);
    ExecuteCommand(*record);
    return 0;
}
