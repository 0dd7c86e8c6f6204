// EMHandlerProc: when the queue is opened, what is put, and which host
// queries the handlers make.
#include "host/testing/host_double.h"
#include "velaExtMgr/event_dispatch.h"
#include "velaExtMgr/handlers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char kPath[] = "C:\\srv\\data\\sales";

// Argument slots carry pointers as 64-bit numbers, so the cast passes through uintptr_t.
uint64_t address(const void *pointer)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

class Dispatch : public ::testing::Test {
  protected:
    // The reset comes first because the queue and the database are added to the double it returns.
    // The setup itself leaves no entries in the call log, which lets a test expect calls() to be
    // empty.
    void SetUp() override
    {
        h = &hostdouble::reset();
        h->createQueue("MQ$VELA");
        db = h->addDatabase(kPath);
    }
    // Raises an event in phase 2 and returns the answer of EMHandlerProc. The list is taken by
    // value and padded with zeros to 8 slots, so a handler that reads past the given arguments
    // finds 0 and the array lives until the call returns.
    HostStatus raise(uint16_t eventId, std::vector<uint64_t> slots, uint16_t status = 0)
    {
        slots.resize(8, 0);
        HostEventRecord record{eventId, 2, status, 0, slots.data()};
        return EMHandlerProc(&record);
    }
    hostdouble::Host *h = nullptr;
    HostHandle db = 0;
};

TEST_F(Dispatch, FailedOperationIsIgnoredWithoutAnyHostCall)
{
    // The answer is 725 for ignored and posted events alike, so the call log is what tells them
    // apart.
    EXPECT_EQ(raise(1, {db}, 1), 725);
    EXPECT_TRUE(h->calls().empty());
}

TEST_F(Dispatch, UnknownEventIsIgnoredWithoutAnyHostCall)
{
    EXPECT_EQ(raise(9, {db}), 725);
    EXPECT_TRUE(h->calls().empty());
}

TEST_F(Dispatch, HandlerAnsweringZeroLeavesTheQueueClosed)
{
    // Slot 0 holds handle 0, which fails the path step before the host is asked for a path.
    EXPECT_EQ(raise(59, {0}), 725);
    EXPECT_FALSE(h->called("HostDbPath"));
    EXPECT_FALSE(h->called("HostQueueOpen"));
}

TEST_F(Dispatch, AbsentQueueMeansNoPutAndNoClose)
{
    // The second reset drops the queue made by SetUp. The database must be added again, since its
    // old handle belonged to the earlier world.
    h = &hostdouble::reset();
    db = h->addDatabase(kPath);
    EXPECT_EQ(raise(1, {db}), 725);
    EXPECT_EQ(h->count("HostQueueOpen"), 1u);
    EXPECT_FALSE(h->called("HostQueuePut"));
    EXPECT_FALSE(h->called("HostQueueClose"));
}

TEST_F(Dispatch, OpenWithoutAHandleMeansNoPutAndNoClose)
{
    h->answers("HostQueueOpen", 0);  // success, but the handle stays 0
    EXPECT_EQ(raise(1, {db}), 725);
    EXPECT_FALSE(h->called("HostQueuePut"));
    EXPECT_FALSE(h->called("HostQueueClose"));
}

TEST_F(Dispatch, PutCarriesTheTextWithItsExactLengthAndPriorityZero)
{
    h->answers("HostQueuePut", 1124);  // a refused put is still followed by the close
    EXPECT_EQ(raise(1, {db}), 725);
    // The envelope has 12 bytes and the path 17, so the length argument must be 29, with no
    // terminator counted.
    const std::string expected = std::string("[[event:1]];") + kPath;
    const std::vector<hostdouble::Call> puts = h->callsTo("HostQueuePut");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].arg(1), "0");
    EXPECT_EQ(puts[0].arg(3), std::to_string(expected.size()));
    EXPECT_EQ(puts[0].arg(4), "0");
    EXPECT_EQ(puts[0].arg(5), expected);
    // The path is queried before the queue is opened, so a handler that gives up has no open queue
    // to close.
    EXPECT_EQ(h->callOrder(), (std::vector<std::string>{"HostDbPath", "HostQueueOpen", "HostQueuePut", "HostQueueClose"}));
    EXPECT_EQ(h->callsTo("HostQueueOpen")[0].arg(0), "MQ$VELA");
}

TEST_F(Dispatch, MessageOfAtMost65535BytesGoesWholeLongerIsDropped)
{
    const std::string header = "[[event:4]];";
    // The envelope takes 12 bytes, leaving 65523 for the text. Together they make 65535, the
    // largest length a 16-bit number can hold.
    const std::string fits(65535 - header.size(), 'x');
    EXPECT_EQ(raise(4, {address(fits.c_str())}), 725);
    const std::vector<std::string> puts = h->messagesPut("MQ$VELA");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0], header + fits);

    // One byte more makes 65536. The counts after this call stay at 1, which shows that the long
    // message is dropped before the queue is opened a second time.
    const std::string tooLong(65536 - header.size(), 'x');
    EXPECT_EQ(raise(4, {address(tooLong.c_str())}), 725);
    EXPECT_EQ(h->messagesPut("MQ$VELA").size(), 1u);
    EXPECT_EQ(h->count("HostQueueOpen"), 1u);
}

TEST_F(Dispatch, MissingArgumentListReadsAsEmptySlots)
{
    // Event 69 needs no argument and posts its bare envelope. Event 1 needs a database handle,
    // reads 0 from the absent list and posts nothing. A null record is answered with 725 as well.
    HostEventRecord bare{69, 2, 0, 0, nullptr};
    EXPECT_EQ(EMHandlerProc(&bare), 725);
    HostEventRecord database{1, 2, 0, 0, nullptr};
    EXPECT_EQ(EMHandlerProc(&database), 725);
    EXPECT_EQ(h->messagesPut("MQ$VELA"), (std::vector<std::string>{"[[event:69]];"}));
    EXPECT_EQ(EMHandlerProc(nullptr), 725);
}

void release(void *block)
{
    free(block);
}

// Refused allocations, up to the first three, post nothing: a lost
// "[[event:" prefix would hand the container a bare "close".
TEST_F(Dispatch, BuilderShortOfMemoryPostsNothing)
{
    for (int refusedUpTo : {1, 2, 3}) {
        SCOPED_TRACE(refusedUpTo);
        h = &hostdouble::reset();
        h->createQueue("MQ$VELA");
        // The counters are static because a lambda without captures is what converts to the plain
        // function pointer in EventHeap. Being static they outlast a round, so each round sets
        // them again.
        static int calls;
        static int refuseUpTo;
        calls = 0;
        refuseUpTo = refusedUpTo;
        const EventHeap failing{[](size_t size) -> void * { return ++calls <= refuseUpTo ? nullptr : malloc(size); },
                                release};
        // Event 4 posts the text of slot 0, and the seven other slots are zero.
        uint64_t slots[8] = {reinterpret_cast<uint64_t>("close")};
        HostEventRecord record{4, 2, 0, 0, slots};
        DispatchEvent(&record, failing);
        EXPECT_FALSE(h->called("HostQueueOpen"));
        EXPECT_TRUE(h->messagesPut("MQ$VELA").empty());
    }
}

// The host queries of a handler: asked, not asked, and with what.
TEST_F(Dispatch, Event24AsksForTheNumberOfHandleZeroToo)
{
    // Slot 1 holds handle 0, and the handler passes it to the host instead of skipping the query.
    raise(24, {db, 0});
    const std::vector<hostdouble::Call> asked = h->callsTo("HostHandleNumber");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].arg(0), "0");
}

TEST_F(Dispatch, NoteOfAnotherDatabaseIsAskedOnlyForItsId)
{
    const HostHandle note = h->addNote(db, 418);
    const HostHandle other = h->addNote(h->addDatabase("C:\\srv\\data\\archive"), 419);
    // The note in slot 1 belongs to the archive database while slot 0 names the sales one. A
    // single note query and a single path query are expected.
    raise(244, {db, other, 1, 2, 3});
    std::vector<hostdouble::Call> info = h->callsTo("HostNoteInfo");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].arg(1), "1");
    EXPECT_EQ(h->count("HostDbPath"), 1u);

    raise(124, {note, other});
    info = h->callsTo("HostNoteInfo");
    // The count runs over both events: one query from event 244 and three from event 124. The last
    // of them asks about the foreign note.
    ASSERT_EQ(info.size(), 4u);
    EXPECT_EQ(info.back().arg(0), std::to_string(other));
    EXPECT_EQ(info.back().arg(1), "1");
    EXPECT_EQ(h->messagesPut("MQ$VELA").size(), 2u);
}

TEST_F(Dispatch, FailedFirstCheckStopsFurtherQueries)
{
    const HostHandle note = h->addNote(db, 418);
    raise(130, {0, 5, 6});  // note handle 0: the item is not queried
    raise(83, {note, 0, 1});  // no "From": the recipient lists are not read
    // These checks cover both events above: each stops at its first failed step, so no item is
    // read and nothing is posted.
    EXPECT_FALSE(h->called("HostItemQuery"));
    EXPECT_FALSE(h->called("HostItemText"));
    EXPECT_FALSE(h->called("HostItemTextCount"));
    EXPECT_TRUE(h->messagesPut("MQ$VELA").empty());
}

TEST_F(Dispatch, RecipientListTooLongToPostStopsBeingRead)
{
    const HostHandle note = h->addNote(db, 418);
    h->setItem(note, "From", {"A/Orka"});
    // The list holds 4000 entries of 255 bytes, over a million in all, far more than one message
    // can carry. Each entry after the first costs 257 bytes with its "**" separator.
    h->setItem(note, "SendTo", std::vector<std::string>(4000, std::string(255, 'r')));
    raise(83, {note, 0, 1});
    EXPECT_TRUE(h->messagesPut("MQ$VELA").empty());
    EXPECT_FALSE(h->called("HostQueueOpen"));
    // About 65535 / 257 entries fit; the rest are never asked for.
    EXPECT_LT(h->count("HostItemTextEntry"), 300u);
}

TEST_F(Dispatch, Event136GivesTheHostTheTimeOfSlots2And3)
{
    const HostHandle dst = h->addDatabase("b");
    h->setTimeText(0x11111111, 0x22222222, "t");
    // The upper half of slot 2 is filled with ones to show that just the low 32 bits reach the
    // host as the first time word.
    raise(136, {db, dst, 0xFFFFFFFF11111111ull, 0x22222222, 5});
    const std::vector<hostdouble::Call> times = h->callsTo("HostTimeToText");
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0].arg(0), "(null)");
    EXPECT_EQ(times[0].arg(1), "(null)");
    EXPECT_EQ(times[0].arg(2), std::to_string(0x11111111u));
    EXPECT_EQ(times[0].arg(3), std::to_string(0x22222222u));
    EXPECT_EQ(times[0].arg(5), "80");
    EXPECT_EQ(h->messagesPut("MQ$VELA"), (std::vector<std::string>{std::string("[[event:136]];") + kPath + ",b,t,5"}));
}

TEST_F(Dispatch, Event136ChecksItsTimeBeforeItWritesAField)
{
    // Every handler makes all its checks first: a failed one leaves the message as it began.
    const HostHandle dst = h->addDatabase("b");
    // Both paths succeed here and the conversion is the step that fails.
    h->answers("HostTimeToText", 1);
    std::vector<uint64_t> slots = {db, dst, 0x11111111, 0x22222222, 5, 0, 0, 0};
    const HostEventRecord record{136, 2, 0, 0, slots.data()};
    // The handler is called directly with a builder of the test's own, since a message that is not
    // posted could not be inspected through EMHandlerProc.
    EventParams params(136);
    EXPECT_EQ(handleEvent136(params, record), 0);
    EXPECT_STREQ(params.getText(), "[[event:136]];");
    // Two path queries prove that the handler got as far as the time and did not stop at a path.
    EXPECT_EQ(h->count("HostDbPath"), 2u);
}

}  // namespace
