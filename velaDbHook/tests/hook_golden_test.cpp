// Replays every hook case of golden_events.txt on the host double and
// compares the bytes put on "MQ$VELA".
#include "golden_double.h"
#include "velaDbHook/hook_driver.h"

#include <gtest/gtest.h>

namespace {

// Runs while gtest builds the parameter list, outside any test body, so a load error is not
// reported here; GoldenHookTable loads the table again and prints it when no case comes out.
std::vector<golden::Case> hookCasesOfTable()
{
    std::string error;
    return golden::hookCases(golden::load(VELA_GOLDEN_EVENTS, error));
}

class GoldenHook : public ::testing::TestWithParam<golden::Case> {};

TEST_P(GoldenHook, PutsExactlyTheExpectedMessage)
{
    const golden::Case &c = GetParam();
    SCOPED_TRACE("golden_events.txt:" + std::to_string(c.line));
    hostdouble::Host &h = hostdouble::reset();
    golden::Arguments args;
    std::string error;
    ASSERT_TRUE(golden::buildOnDouble(c, h, args, error)) << error;

    // The case's slots are the text, database handle, note id, note handle and flags, in that
    // order; the callbacks take the same order with an ignored argument before and after the text.
    const char *text = reinterpret_cast<const char *>(static_cast<uintptr_t>(args.slots[0]));
    const uint32_t noteId = static_cast<uint32_t>(args.slots[2]);
    uint16_t flags = static_cast<uint16_t>(args.slots[4]);
    // A null flags address is told by the slot's kind, since its value alone could not be told
    // from flags of 0. It matters only for updates, as an open takes its flags by value; the
    // driver then reports 0 as the last field.
    bool nullFlags = false;
    for (const golden::Slot &slot : c.slots)
        nullFlags = nullFlags || (slot.index == 4 && slot.kind == "null");
    void *first = &h;  // the callbacks ignore their first and third arguments
    const HostStatus status = c.call == golden::Call::HookOpen
                                  ? velaNoteOpen(first, text, 0xDEADBEEFull, args.slots[1], noteId, args.slots[3], flags)
                                  : velaNoteUpdate(first, text, 0xDEADBEEFull, args.slots[1], noteId, args.slots[3],
                                                   nullFlags ? nullptr : &flags);
    EXPECT_EQ(status, 0);

    const std::vector<std::string> puts = h.messagesPut("MQ$VELA");
    if (c.expectNothing) {
        // The streamed text is evaluated only when the check fails, so front() is not reached on
        // an empty list.
        EXPECT_TRUE(puts.empty()) << "put: " << puts.front();
    } else {
        ASSERT_EQ(puts.size(), 1u);
        EXPECT_EQ(puts.front(), c.expect);
        EXPECT_LE(puts.front().size(), 255u);
    }
    // An opened queue must be closed even when the message is dropped as too long; a case stopped
    // at a zero handle passes with 0 and 0.
    EXPECT_EQ(h.count("HostQueueOpen"), h.count("HostQueueClose"));
}

INSTANTIATE_TEST_SUITE_P(Table, GoldenHook, ::testing::ValuesIn(hookCasesOfTable()),
                         [](const ::testing::TestParamInfo<golden::Case> &info) { return golden::testName(info.param); });

// Without this, a table holding only silent cases, or cases of one callback, could leave
// GoldenHook passing with a whole event number unchecked.
TEST(GoldenHookTable, PostsBothHookEvents)
{
    std::string error;
    const std::vector<golden::Case> cases = golden::hookCases(golden::load(VELA_GOLDEN_EVENTS, error));
    ASSERT_FALSE(cases.empty()) << error;
    bool open = false, update = false;
    for (const golden::Case &c : cases) {
        open = open || (c.call == golden::Call::HookOpen && !c.expectNothing);
        update = update || (c.call == golden::Call::HookUpdate && !c.expectNothing);
    }
    EXPECT_TRUE(open);
    EXPECT_TRUE(update);
}

}  // namespace
