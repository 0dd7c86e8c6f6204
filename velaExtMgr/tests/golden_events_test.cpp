// Replays every event case of golden_events.txt on the host double and
// compares the bytes put on "MQ$VELA".
#include "golden_double.h"
#include "velaExtMgr/event_dispatch.h"
#include "velaExtMgr/event_registration.h"

#include <gtest/gtest.h>

namespace {

// The path of the table is a macro that the build must define.
std::vector<golden::Case> loadTable(std::string &error)
{
    return golden::load(VELA_GOLDEN_EVENTS, error);
}

// Runs while the tests are being registered, when no test can report a failure yet, so the error
// is dropped here. An unreadable table yields no cases, and ReadsAndPostsEveryRegisteredEvent
// shows the reason.
std::vector<golden::Case> eventCasesOfTable()
{
    std::string error;
    return golden::eventCases(loadTable(error));
}

// Looks up the phase the event is registered for; a row with a null handler ends the table. An
// event without a row gets phase 2, so cases for unknown events can be raised too.
uint16_t registeredPhase(uint16_t eventId)
{
    for (uint16_t row = 0; eventTable[row].handler != nullptr; ++row)
        if (eventTable[row].eventId == eventId)
            return eventTable[row].phase;
    return 2;
}

class GoldenEvent : public ::testing::TestWithParam<golden::Case> {};

TEST_P(GoldenEvent, PutsExactlyTheExpectedMessage)
{
    const golden::Case &c = GetParam();
    SCOPED_TRACE("golden_events.txt:" + std::to_string(c.line));
    hostdouble::Host &h = hostdouble::reset();
    // Must live until the handler returns, since the record points into its slots.
    golden::Arguments args;
    std::string error;
    ASSERT_TRUE(golden::buildOnDouble(c, h, args, error)) << error;

    HostEventRecord record{c.eventId, registeredPhase(c.eventId), c.status, 0, args.slots.data()};
    EXPECT_EQ(EMHandlerProc(&record), 725);

    const std::vector<std::string> puts = h.messagesPut("MQ$VELA");
    if (c.expectNothing) {
        // The message after the check is evaluated on failure alone, when there is a first put to
        // show.
        EXPECT_TRUE(puts.empty()) << "put: " << puts.front();
        EXPECT_FALSE(h.called("HostQueueOpen"));
    } else {
        ASSERT_EQ(puts.size(), 1u);
        EXPECT_EQ(puts.front(), c.expect);
    }
    // One open, one put and one close per posted event; no handle outlives the call.
    EXPECT_EQ(h.count("HostQueueOpen"), h.count("HostQueueClose"));
}

INSTANTIATE_TEST_SUITE_P(Table, GoldenEvent, ::testing::ValuesIn(eventCasesOfTable()),
                         [](const ::testing::TestParamInfo<golden::Case> &info) { return golden::testName(info.param); });

TEST(GoldenTable, ReadsAndPostsEveryRegisteredEvent)
{
    std::string error;
    const std::vector<golden::Case> cases = loadTable(error);
    ASSERT_FALSE(cases.empty()) << error;
    // Each registered event needs at least one case that expects a message; a case with
    // expect-nothing does not count.
    for (uint16_t row = 0; eventTable[row].handler != nullptr; ++row) {
        bool posted = false;
        for (const golden::Case &c : cases)
            posted = posted || (c.call == golden::Call::Event && c.eventId == eventTable[row].eventId && !c.expectNothing);
        EXPECT_TRUE(posted) << "no case posts event " << eventTable[row].eventId;
    }
}

}  // namespace
