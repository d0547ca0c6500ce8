// SPDX-License-Identifier: MIT
// The main application's side of the queues for the keep-alive and format
// tests, down to records vigilctl would refuse to send (runs inside the
// device sandbox).
//
//   ka-client send CODE [DATA [COUNT]]  one record (or COUNT at once); DATA
//                                       fills `data` (32 characters leave no
//                                       terminator)
//   ka-client reply SECONDS [HOST]      waits for one reply and prints "CMD TEXT";
//                                       exit 1 on timeout (once SECONDS device
//                                       seconds and HOST seconds of the host's
//                                       own time have passed), 2 on a malformed
//                                       reply
//   ka-client replies                   prints how many replies are waiting
//   ka-client jam                       fills the reply queue: room for one
//                                       record, and a foreign one in it
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device.h"
#include "ka_reply.h"
#include "vigil/msg.h"

namespace {

constexpr useconds_t kReplyPollUs = 100000;

struct QueueMessage {
    long type;
    char text[MSG_TEXT_SIZE];
};

int OpenQueue(int key) { return msgget(key, IPC_CREAT | 0666); }

int SendRecord(int cmd, const char *data, size_t dataLen) {
    int queue = OpenQueue(MSG_KEY_CMD);
    QueueMessage msg;
    std::memset(&msg, 0, sizeof msg);
    msg.type = MSG_HEAD_MAGIC;
    int32_t cmd32 = cmd, tail = MSG_TAIL_MAGIC;
    std::memcpy(msg.text, &cmd32, 4);
    std::memcpy(msg.text + 4, data, dataLen);
    std::memcpy(msg.text + 4 + MSG_DATA_LEN, &tail, 4);
    if (queue < 0 || msgsnd(queue, &msg, MSG_TEXT_SIZE, 0) != 0) {
        std::perror("ka-client: msgsnd");
        return 1;
    }
    return 0;
}

int Send(int argc, char **argv) {
    if (argc < 1) return 2;
    const char *data = argc > 1 ? argv[1] : "";
    size_t len = std::strlen(data);
    if (len > MSG_DATA_LEN) len = MSG_DATA_LEN;
    int count = argc > 2 ? std::atoi(argv[2]) : 1;
    for (int i = 0; i < count; ++i) {
        if (SendRecord(std::atoi(argv[0]), data, len) != 0) return 1;
    }
    return 0;
}

int Reply(int argc, char **argv) {
    double seconds = argc > 0 ? std::atof(argv[0]) : 10;
    // A busy host stretches the reply in device time by the acceleration:
    // the wait ends only once the host's own seconds have passed too.
    double hostEnd = argc > 1 ? vigiltest::HostSeconds() + std::atof(argv[1]) : 0;
    int queue = OpenQueue(MSG_KEY_ACK);
    for (double waited = 0; waited <= seconds || vigiltest::HostSeconds() < hostEnd; waited += kReplyPollUs / 1e6) {
        std::string reply = katest::TakeReply(queue);
        if (!reply.empty()) {
            std::printf("%s\n", reply.c_str());
            return reply.find("(malformed)") == std::string::npos ? 0 : 2;
        }
        usleep(kReplyPollUs);
    }
    std::printf("no reply\n");
    return 1;
}

int Replies() {
    struct msqid_ds info;
    if (msgctl(OpenQueue(MSG_KEY_ACK), IPC_STAT, &info) != 0) return 1;
    std::printf("%lu\n", static_cast<unsigned long>(info.msg_qnum));
    return 0;
}

int Jam() {
    int queue = OpenQueue(MSG_KEY_ACK);
    struct msqid_ds info;
    if (queue < 0 || msgctl(queue, IPC_STAT, &info) != 0) return 1;
    info.msg_qbytes = MSG_TEXT_SIZE;
    QueueMessage msg;
    std::memset(&msg, 0, sizeof msg);
    msg.type = 1;
    if (msgctl(queue, IPC_SET, &info) != 0 || msgsnd(queue, &msg, MSG_TEXT_SIZE, IPC_NOWAIT) != 0) {
        std::perror("ka-client: jam");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ka-client send|reply|replies ...\n");
        return 2;
    }
    const char *what = argv[1];
    if (std::strcmp(what, "send") == 0) return Send(argc - 2, argv + 2);
    if (std::strcmp(what, "reply") == 0) return Reply(argc - 2, argv + 2);
    if (std::strcmp(what, "replies") == 0) return Replies();
    if (std::strcmp(what, "jam") == 0) return Jam();
    std::fprintf(stderr, "ka-client: unknown command '%s'\n", what);
    return 2;
}
