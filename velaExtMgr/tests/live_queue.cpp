/*
 * Gives a test a runtime data directory of its own and a queue drained on a background thread,
 * then compares what arrived with what was sent. The reader thread alone appends messages and
 * raises an atomic count; other threads poll that count and get the list only once stop() has
 * joined the thread. A DataDirectory has to outlive its Reader, because its destructor shuts down
 * the runtime that the queue calls need.
 */
#include "live_queue.h"

#include "platform/runtime/host_server.h"
#include "platform/runtime/tests/runtime_dir.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace live {

DataDirectory::DataDirectory()
{
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vela-live-XXXXXX";
    const char *made = mkdtemp(pattern);
    dir = made != nullptr ? made : "/tmp";
    runtimeDir = hostrt_test::runtimeDirOf(dir);
    setenv("HOST_DATA_DIR", dir.c_str(), 1);
    HostRuntimeInit(0, nullptr);
}

DataDirectory::~DataDirectory()
{
    // The runtime ends before its directories are removed, and the error_code overload keeps a
    // failed removal from throwing out of the destructor.
    HostRuntimeTerm();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    // What the runtime kept in shared memory for this data directory goes too.
    std::filesystem::remove_all(runtimeDir, ignored);
}

Reader::Reader()
{
    status = HostQueueCreate("MQ$VELA", 0, 0);
    if (status == 0)
        status = HostQueueOpen("MQ$VELA", 0, &handle);
    if (!live())
        return;
    thread = std::thread([this] {
        char buffer[511];
        while (!stopping.load()) {
            uint16_t length = 0;
            // Any nonzero status, an empty queue included, just leads back to the check of
            // stopping.
            if (HostQueueGet(handle, buffer, sizeof buffer, 0, 20, &length) == 0) {
                messages.emplace_back(buffer, length);
                // Raised after the append, so the count never runs ahead of the stored messages.
                count.fetch_add(1);
            }
        }
    });
}

Reader::~Reader()
{
    stop();
    if (handle != 0)
        HostQueueClose(handle, 0);
}

bool Reader::waitFor(uint64_t expected, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A refused message will never arrive, so it counts towards the total; otherwise one drop
    // would use up the whole timeout.
    while (received() + dropped() < expected) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> Reader::stop()
{
    stopping.store(true);
    // deliveryFaults stops the reader and the destructor stops it again; the second call finds
    // nothing to join.
    if (thread.joinable())
        thread.join();
    return messages;
}

void onThreads(int threads, const std::function<void(int)> &body)
{
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back(body, t);
    for (std::thread &thread : running)
        thread.join();
}

std::vector<std::string> deliveryFaults(Reader &reader, std::map<std::string, int> expected)
{
    uint64_t total = 0;
    for (const auto &sent : expected)
        total += static_cast<uint64_t>(sent.second);
    std::vector<std::string> faults;
    if (!reader.waitFor(total, std::chrono::seconds(60)))
        faults.push_back("not all " + std::to_string(total) + " messages arrived or were dropped in time");
    const uint64_t dropped = reader.dropped();
    const std::vector<std::string> messages = reader.stop();
    if (messages.size() + dropped != total)
        faults.push_back(std::to_string(messages.size()) + " read and " + std::to_string(dropped) + " dropped of " +
                         std::to_string(total));
    for (const std::string &message : messages) {
        auto found = expected.find(message);
        if (found == expected.end() || found->second == 0) {
            // one is enough to show the fault: the rest of a garbled stream would bury it
            faults.push_back("unexpected message: " + message);
            break;
        }
        // Counts down the copies still due: with A sent twice, a third A finds 0 and is reported.
        --found->second;
    }
    return faults;
}

uint64_t Reader::dropped() const
{
    uint64_t total = 0;
    // The lambda captures nothing so that it can serve as a plain callback; the total travels
    // through context and stays 0 if no queue matches.
    HostServerListQueues(
        [](const HostServerQueueInfo *queue, void *context) {
            if (strcmp(queue->name, "MQ$VELA") == 0)
                *static_cast<uint64_t *>(context) = queue->dropped;
        },
        &total);
    return total;
}

}  // namespace live
