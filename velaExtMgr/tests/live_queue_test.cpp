// The extension on the host runtime stand-in: registered through the real
// registry, raised by many threads at once into a live queue.
#include "live_queue.h"
#include "platform/runtime/host_server.h"
#include "velaExtMgr/event_dispatch.h"
#include "velaExtMgr/extension_entry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kPath[] = "C:\\srv\\data\\sales";

// Event arguments are 64-bit slots, so a pointer is widened through uintptr_t to fit one on any
// pointer size.
uint64_t address(const void *pointer)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Reader is declared after DataDirectory and so destroyed first, while the runtime is still up.
TEST(LiveQueue, ManyThreadsPostEveryMessageWhole)
{
    live::DataDirectory data;
    OnProcessAttach();
    ASSERT_EQ(MainEntryPoint(), 0);
    EXPECT_EQ(HostServerRegistrationCount(), 51u);

    const HostHandle db = HostServerDbAdd(kPath);
    const HostHandle note = HostServerNoteAdd(db, 418);
    ASSERT_NE(note, 0u);
    const char *const sendTo[] = {"T1", "T2"};
    ASSERT_EQ(HostServerNoteSetText(note, "From", "S"), 0);
    ASSERT_EQ(HostServerNoteSetTextList(note, "SendTo", sendTo, 2), 0);

    // With no container the events vanish without a trace.
    const uint64_t early[] = {note, 1};
    // The result is 1 even though no queue exists yet. This message is not in expected, so if it
    // turned up later it would be reported as a fault.
    EXPECT_EQ(HostServerRaiseEvent(47, 2, 0, early, 2), 1u);

    live::Reader reader;
    ASSERT_TRUE(reader.live());

    constexpr int kThreads = 8;
    constexpr int kPerThread = 400;
    live::onThreads(kThreads, [note](int t) {
        const std::string who = "thread " + std::to_string(t);
        // With 400 rounds, i % 3 gives each thread 134 note events, 133 mail events and 133 text
        // events, 3200 messages over all 8 threads.
        for (int i = 0; i < kPerThread; ++i) {
            const std::string count = std::to_string(i);
            const uint64_t noteEvent[] = {note, static_cast<uint64_t>(i)};
            const uint64_t mailEvent[] = {note, 0, static_cast<uint64_t>(t)};
            // These are bare addresses, so who and count must stay alive until the raise returns.
            const uint64_t textEvent[] = {address(who.c_str()), address(count.c_str())};
            switch (i % 3) {
            case 0: HostServerRaiseEvent(47, 2, 0, noteEvent, 2); break;
            case 1: HostServerRaiseEvent(83, 2, 0, mailEvent, 3); break;
            default: HostServerRaiseEvent(54, 2, 0, textEvent, 2); break;
            }
        }
    });

    // Equal texts share one counter. Event 47 names no thread, so each of its texts is due 8
    // times; event 83 carries only t, so each is due 133 times; event 54 carries both, as in
    // "thread 3,5", and is due once.
    std::map<std::string, int> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i) {
            switch (i % 3) {
            case 0: ++expected[std::string("[[event:47]];") + kPath + ",418," + std::to_string(i)]; break;
            case 1: ++expected["[[event:83]];S,T1**T2,," + std::to_string(t)]; break;
            default: ++expected["[[event:54]];thread " + std::to_string(t) + "," + std::to_string(i)]; break;
            }
        }
    EXPECT_EQ(live::deliveryFaults(reader, std::move(expected)), std::vector<std::string>{});

    // Withdraws the registrations while the runtime is still running, since data ends it only when
    // the test returns.
    OnProcessDetach();
    EXPECT_EQ(HostServerRegistrationCount(), 0u);
}

}  // namespace
