// The hook driver on the host runtime stand-in: callbacks taken from the
// vector its entry filled, called by many threads at once into a live queue.
#include "live_queue.h"
#include "platform/runtime/host_server.h"
#include "velaDbHook/hook_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kPath[] = "C:\\srv\\data\\sales";

using NoteOpen = HostStatus (*)(void *, const char *, uint64_t, uint64_t, uint32_t, uint64_t, uint16_t);
using NoteUpdate = HostStatus (*)(void *, const char *, uint64_t, uint64_t, uint32_t, uint64_t, uint16_t *);

TEST(LiveQueue, ManyThreadsPostEveryHookMessageWhole)
{
    live::DataDirectory data;
    unsigned char vector[64] = {};
    // The entry answers 0 even when it writes nothing, so the null checks below are what show that
    // the vector was filled.
    ASSERT_EQ(MainEntryPoint(vector), 0);
    NoteOpen open = nullptr;
    NoteUpdate update = nullptr;
    memcpy(&open, vector + 24, sizeof open);
    memcpy(&update, vector + 32, sizeof update);
    ASSERT_NE(open, nullptr);
    ASSERT_NE(update, nullptr);

    const HostHandle db = HostServerDbAdd(kPath);
    // With no container every callback still answers 0 and nothing is kept.
    EXPECT_EQ(open(nullptr, "early", 0, db, 1, 9, 1), 0);

    live::Reader reader;
    ASSERT_TRUE(reader.live());

    constexpr int kThreads = 8;
    constexpr int kPerThread = 400;
    live::onThreads(kThreads, [=](int t) {
        const std::string who = "thread " + std::to_string(t);
        for (int i = 0; i < kPerThread; ++i) {
            // Each call has its own flags variable, and the update reads it before returning, so
            // no thread sees another's value.
            uint16_t flags = static_cast<uint16_t>(t);
            if (i % 2 == 0)
                open(nullptr, who.c_str(), 0, db, static_cast<uint32_t>(i), 9, flags);
            else
                update(nullptr, who.c_str(), 0, db, static_cast<uint32_t>(i), 9, &flags);
        }
    });

    // The thread number is in the text and i is the note id, so all 3200 messages differ and each
    // is expected once. Thread 3 at i = 255 is an update: event 500, text "thread 3", id ff, flags
    // 3. The "early" message is not entered, as it was sent before the reader existed.
    std::map<std::string, int> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i) {
            char message[256];
            // Formatted with snprintf rather than BoundedText, so the expected text does not
            // depend on the code under test.
            snprintf(message, sizeof message, "[[dbhookevent:%d]];thread %d,%s,%x,%x", i % 2 == 0 ? 501 : 500, t, kPath, i, t);
            ++expected[message];
        }
    EXPECT_EQ(live::deliveryFaults(reader, std::move(expected)), std::vector<std::string>{});
}

}  // namespace
