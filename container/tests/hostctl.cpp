// hostctl.cpp - plays the other processes of a host for the container's
// scenarios: puts texts on a queue, asks a queue's reader to quit, waits for a
// queue or a log line.
//
//   hostctl put QUEUE HEX...     one message per argument, bytes given in hex
//   hostctl quit QUEUE           asks the queue's reader to quit
//   hostctl wait-queue QUEUE S   waits up to S seconds for the queue to be live
//   hostctl wait-log TEXT S      waits up to S seconds for host.log to hold TEXT
//   hostctl wait-status TEXT S   waits up to S seconds for a status line to show TEXT
//   hostctl flood QUEUE S        puts one event line after another for up to S
//                                seconds, ending early once the queue is gone
// Exit status 0 on success, 1 on failure or timeout, 2 on a usage error.
#include "host/host.h"
#include "platform/runtime/host_server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// How often a wait looks again; the waits are bounded by their seconds.
constexpr auto kPollInterval = std::chrono::milliseconds(2);

bool Hex(const char *text, std::string &bytes)
{
    size_t n = strlen(text);
    if (n % 2 != 0)
        return false;
    for (size_t i = 0; i < n; i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char *end = nullptr;
        long value = strtol(pair, &end, 16);
        if (*end != '\0')
            return false;
        bytes.push_back((char)value);
    }
    return true;
}

int Put(const char *queueName, int count, char **hexTexts)
{
    HostHandle queue = 0;
    HostStatus status = HostQueueOpen(queueName, 0, &queue);
    if (status != 0) {
        fprintf(stderr, "hostctl: cannot open %s: status %u\n", queueName, (unsigned)status);
        return 1;
    }
    int result = 0;
    for (int i = 0; i < count; i++) {
        std::string bytes;
        if (!Hex(hexTexts[i], bytes)) {
            fprintf(stderr, "hostctl: not hex: %s\n", hexTexts[i]);
            result = 2;
            break;
        }
        status = HostQueuePut(queue, 0, bytes.data(), (uint16_t)bytes.size(), 0);
        if (status != 0) {
            fprintf(stderr, "hostctl: put to %s failed: status %u\n", queueName, (unsigned)status);
            result = 1;
            break;
        }
    }
    HostQueueClose(queue, 0);
    return result;
}

struct Lookup {
    const char *name;
    bool found;
};

bool QueueLive(const char *name)
{
    Lookup lookup{name, false};
    HostServerListQueues(
        [](const HostServerQueueInfo *queue, void *context) {
            Lookup *l = static_cast<Lookup *>(context);
            if (strcmp(queue->name, l->name) == 0)
                l->found = true;
        },
        &lookup);
    return lookup.found;
}

bool LogHolds(const char *text)
{
    char szDataDir[HOST_MAXPATH];
    HostDataDir(szDataDir);
    std::ifstream log(std::string(szDataDir) + "/host.log", std::ios::binary);
    std::stringstream all;
    all << log.rdbuf();
    return all.str().find(text) != std::string::npos;
}

bool StatusShows(const char *text)
{
    Lookup lookup{text, false};
    HostServerListStatusLines(
        [](const HostServerStatusLine *line, void *context) {
            Lookup *l = static_cast<Lookup *>(context);
            if (strcmp(line->text, l->name) == 0)
                l->found = true;
        },
        &lookup);
    return lookup.found;
}

// Puts as fast as it can; a full queue (1124) only drops that message. Any
// other answer means the queue is gone: success, the flood has done its part.
int Flood(const char *queueName, const char *seconds)
{
    HostHandle queue = 0;
    if (HostQueueOpen(queueName, 0, &queue) != 0) {
        fprintf(stderr, "hostctl: cannot open %s\n", queueName);
        return 1;
    }
    const char line[] = "[[event:47]];/srv/data/sales.nsf,8F2A,1";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(atof(seconds));
    int result = 1;
    for (unsigned n = 0;; n++) {
        HostStatus status = HostQueuePut(queue, 0, line, (uint16_t)(sizeof line - 1), 0);
        if (status != 0 && status != HOST_ERR_QUEUE_FULL) {
            result = 0;
            break;
        }
        if (n % 1024 == 0 && std::chrono::steady_clock::now() > deadline)
            break;
    }
    HostQueueClose(queue, 0);
    return result;
}

template <typename Test>
int WaitFor(Test test, const char *seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(atof(seconds));
    while (!test()) {
        if (std::chrono::steady_clock::now() > deadline)
            return 1;
        std::this_thread::sleep_for(kPollInterval);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: hostctl put QUEUE HEX... | quit QUEUE | wait-queue QUEUE S | wait-log TEXT S | "
                        "wait-status TEXT S | flood QUEUE S\n");
        return 2;
    }
    if (HostRuntimeInit(argc, argv) != 0) {
        fprintf(stderr, "hostctl: the host runtime did not start\n");
        return 1;
    }
    std::string command = argv[1];
    int result = 2;
    if (command == "put")
        result = Put(argv[2], argc - 3, argv + 3);
    else if (command == "quit")
        result = HostServerQueueRequestQuit(argv[2]) == 0 ? 0 : 1;
    else if (command == "wait-queue" && argc == 4)
        result = WaitFor([&] { return QueueLive(argv[2]); }, argv[3]);
    else if (command == "wait-log" && argc == 4)
        result = WaitFor([&] { return LogHolds(argv[2]); }, argv[3]);
    else if (command == "wait-status" && argc == 4)
        result = WaitFor([&] { return StatusShows(argv[2]); }, argv[3]);
    else if (command == "flood" && argc == 4)
        result = Flood(argv[2], argv[3]);
    HostRuntimeTerm();
    return result;
}
