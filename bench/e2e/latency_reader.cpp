// latency_reader.cpp - the latency benchmark's baseline: a server task that
// reads its queue exactly as the container's loop does (an idle wait of one
// second, then the queue drained with 511-byte gets; while the stream is
// dense, no wait and the emptied queue watched as the container watches it,
// with the same host setting), but hands the texts to no JVM. For every paced event ("[[event:4]];pace WORKER SEQ SENDNS") it
// keeps the time from the send to the get; a text "[[event:4]];report NAME"
// writes what it kept to DIR/NAME.txt, one latency in nanoseconds per line,
// and starts again. "close" ends it.
//
//     latency_reader QUEUE DIR        (QUEUE without "MQ$", e.g. VELA)
#include "container/queue_watch.h"
#include "host/host.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

namespace {

constexpr uint16_t kReadSize = 511;
constexpr uint32_t kIdleMilliseconds = 1000;
const char kPace[] = "[[event:4]];pace ";
const char kReport[] = "[[event:4]];report ";

int64_t RealtimeNs()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

// The send time is the last word of a paced text.
bool SendTime(const char *text, size_t length, int64_t *sendNs)
{
    const char *last = (const char *)memrchr(text, ' ', length);
    if (last == nullptr)
        return false;
    char *end = nullptr;
    long long value = strtoll(last + 1, &end, 10);
    if (end != text + length)
        return false;
    *sendNs = value;
    return true;
}

bool Report(const std::string &dir, const std::string &name, const std::vector<int64_t> &latencies)
{
    std::string path = dir + "/" + name + ".txt";
    std::string partial = path + ".part";
    FILE *f = fopen(partial.c_str(), "w");
    if (f == nullptr)
        return false;
    for (int64_t ns : latencies)
        fprintf(f, "%lld\n", (long long)ns);
    bool ok = fclose(f) == 0;
    return ok && rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: latency_reader QUEUE DIR\n");
        return 2;
    }
    char szQueue[256];
    snprintf(szQueue, sizeof szQueue, "MQ$%s", argv[1]);
    std::string dir = argv[2];
    HostHandle queue = 0;
    HostStatus status = HostQueueCreate(szQueue, 0, 0);
    if (status == 0)
        status = HostQueueOpen(szQueue, 0, &queue);
    if (status != 0) {
        fprintf(stderr, "latency_reader: queue %s: status %u\n", szQueue, (unsigned)status);
        return 1;
    }
    std::vector<int64_t> latencies;
    latencies.reserve(1 << 20);
    char buffer[kReadSize + 1];
    bool running = true;
    QueueWatch watch(QueueWatchMicrosSetting());
    uint32_t idle = kIdleMilliseconds;
    while (running && HostIdleDelay(idle) == 0 && HostQueueQuitPending(queue) == 0) {
        uint16_t length = 0;
        bool first = true;
        while (watch.Take(queue, first, buffer, kReadSize, &length)) {
            first = false;
            int64_t now = RealtimeNs();
            if (length > kReadSize)
                length = kReadSize;
            buffer[length] = '\0';
            int64_t sent = 0;
            if (strncmp(buffer, kPace, sizeof kPace - 1) == 0 && SendTime(buffer, length, &sent)) {
                latencies.push_back(now - sent);
            } else if (strncmp(buffer, kReport, sizeof kReport - 1) == 0) {
                if (!Report(dir, buffer + sizeof kReport - 1, latencies))
                    fprintf(stderr, "latency_reader: cannot write the report %s\n", buffer + sizeof kReport - 1);
                latencies.clear();
            } else if (strcmp(buffer, "close") == 0) {
                running = false;
                break;
            }
        }
        if (!first)
            watch.Emptied(QueueWatchNowNs());
        idle = watch.Worthwhile() ? 0 : kIdleMilliseconds;
    }
    HostQueueClose(queue, 0);
    return 0;
}
