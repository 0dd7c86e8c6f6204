// A live "MQ$VELA" on the host runtime stand-in, in a data directory of its
// own, and a reader that drains it the way the container does.
#ifndef VELAEXTMGR_TESTS_LIVE_QUEUE_H
#define VELAEXTMGR_TESTS_LIVE_QUEUE_H

#include "host/host.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace live {

// Points the runtime at a fresh data directory for this process, and
// removes it again.
class DataDirectory {
  public:
    DataDirectory();
    ~DataDirectory();
    const std::string &path() const { return dir; }

  private:
    std::string dir;
    std::string runtimeDir;
};

// Creates "MQ$VELA" and reads it on a thread of its own until stopped.
class Reader {
  public:
    Reader();
    ~Reader();
    bool live() const { return status == 0 && handle != 0; }
    // Waits until count messages arrived or were dropped, at most timeout.
    bool waitFor(uint64_t count, std::chrono::milliseconds timeout);
    // Stops the thread and gives every message read, in order.
    std::vector<std::string> stop();
    // Puts the queue refused because it was full.
    uint64_t dropped() const;
    uint64_t received() const { return count.load(); }

  private:
    HostStatus status = 0;
    HostHandle handle = 0;
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> count{0};
    std::vector<std::string> messages;
    std::thread thread;
};

// Runs body(t) on threads threads at once, t counting from 0, and waits for
// them all.
void onThreads(int threads, const std::function<void(int)> &body);

// What went wrong when the messages of expected (each with how often it was
// sent) were posted to the reader's queue: waits for them all, stops the
// reader, and finds every message read that was not sent (or more often than
// sent), and a shortfall that the full queue's refusals do not explain.
// Empty when every message arrived whole or was refused whole.
std::vector<std::string> deliveryFaults(Reader &reader, std::map<std::string, int> expected);

}  // namespace live

#endif
