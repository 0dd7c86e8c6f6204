/*
 * registry_test.cpp - databases, notes, items, item blocks and times as the
 * host server registers them and the deliverables read them; extension
 * registrations and raised events.
 */
#include "test_support.h"

#include <atomic>
#include <thread>

namespace {

// Fills the host server's store through one set of calls and reads it back through another,
// checking statuses and output buffers. SetUp empties the store first, so a fixture test starts
// from one database and one note holding a single text, a three-entry list and an empty list. The
// extension test has no fixture: its callbacks leave what they were handed in static vectors, and
// it deregisters its own registrations so that the process-wide count ends where it began.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HostServerStoreClear();
        db = HostServerDbAdd("mail/box.nsf");
        note = HostServerNoteAdd(db, 0x1F2);
        ASSERT_NE(db, 0u);
        ASSERT_NE(note, 0u);
        const char *to[] = {"ann", "bob", "a much longer recipient name"};
        ASSERT_EQ(HostServerNoteSetText(note, "From", "carl"), 0);
        ASSERT_EQ(HostServerNoteSetTextList(note, "SendTo", to, 3), 0);
        // An item with no entries still exists: later tests expect status 0 and "" for CopyTo, but
        // "not found" for Subject, which is never set.
        ASSERT_EQ(HostServerNoteSetTextList(note, "CopyTo", nullptr, 0), 0);
    }
    HostHandle db = 0, note = 0;
};

TEST_F(RegistryTest, DatabasesAndNotesAnswerTheirFacts)
{
    char path[HOST_MAXPATH];
    ASSERT_EQ(HostDbPath(db, path, nullptr), 0);
    EXPECT_STREQ(path, "mail/box.nsf");
    uint32_t value = 0;
    ASSERT_EQ(HostNoteInfo(note, HOST_NOTE_INFO_DATABASE, &value), 0);
    EXPECT_EQ(value, db);
    ASSERT_EQ(HostNoteInfo(note, HOST_NOTE_INFO_NOTEID, &value), 0);
    EXPECT_EQ(value, 0x1F2u);
    EXPECT_NE(HostNoteInfo(note, 9, &value), 0);
    // A note needs a registered database; with an unknown handle the answer is 0 rather than a
    // note handle.
    EXPECT_EQ(HostServerNoteAdd(db + 1000, 1), 0u);
    EXPECT_EQ(HostHandleNumber(1234), 1234u);
}

TEST_F(RegistryTest, ItemsGiveTextsEntriesAndCounts)
{
    EXPECT_EQ(HostItemInfo(note, "From", 4, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(HostItemInfo(note, "FROMxyz", 4, nullptr, nullptr, nullptr, nullptr), 0); /* case-blind, length counts */
    EXPECT_EQ(HostItemInfo(note, "Subject", 7, nullptr, nullptr, nullptr, nullptr), HOSTRT_ERR_ITEM_NOT_FOUND);

    // One byte more than the maximum of 259 passed below, which leaves the terminator out of its
    // count.
    char text[260];
    ASSERT_EQ(HostItemText(note, "From", text, 259), 0);
    EXPECT_STREQ(text, "carl");
    ASSERT_EQ(HostItemText(note, "SendTo", text, 259), 0);
    EXPECT_STREQ(text, "ann"); /* a list gives its first entry */
    ASSERT_EQ(HostItemText(note, "CopyTo", text, 259), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(HostItemText(note, "Subject", text, 259), HOSTRT_ERR_ITEM_NOT_FOUND);

    EXPECT_EQ(HostItemTextCount(note, "SendTo"), 3u);
    EXPECT_EQ(HostItemTextCount(note, "sendto"), 3u);
    EXPECT_EQ(HostItemTextCount(note, "CopyTo"), 0u);
    // A count of 0 cannot tell a missing item from an empty one; the status of HostItemText can.
    EXPECT_EQ(HostItemTextCount(note, "Subject"), 0u);

    char entry[16];
    // The fill makes a write past the terminator visible: the cut text below takes bytes 0 to 9,
    // its terminator byte 10, and byte 11 must still be '#'.
    memset(entry, '#', sizeof entry);
    EXPECT_EQ(HostItemTextEntry(note, "SendTo", 1, entry, 15), 3u);
    EXPECT_STREQ(entry, "bob");
    EXPECT_EQ(HostItemTextEntry(note, "SendTo", 2, entry, 10), 10u); /* cut at the maximum, terminated */
    EXPECT_STREQ(entry, "a much lon");
    EXPECT_EQ(entry[11], '#');
    // Entries count from 0, so 3 is one past the last of the three and gives length 0.
    EXPECT_EQ(HostItemTextEntry(note, "SendTo", 3, entry, 15), 0u);

    // Removal ignores case as lookup does: "from" takes away "From", and a second removal fails
    // because nothing is left.
    ASSERT_EQ(HostServerNoteRemoveItem(note, "from"), 0);
    EXPECT_EQ(HostItemText(note, "From", text, 259), HOSTRT_ERR_ITEM_NOT_FOUND);
    EXPECT_NE(HostServerNoteRemoveItem(note, "from"), 0);
}

TEST_F(RegistryTest, ItemBlocksAndTimesGiveBoundedTexts)
{
    HostItemBlockId block{7, 3, 0};
    ASSERT_EQ(HostServerItemBlockAdd(block, "$Revisions"), 0);
    char name[33];
    uint16_t length = 0;
    ASSERT_EQ(HostItemQuery(note, block, name, 32, &length, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "$Revisions");
    EXPECT_EQ(length, 10u);
    ASSERT_EQ(HostItemQuery(note, block, name, 4, &length, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "$Rev");
    EXPECT_EQ(length, 10u); /* the full length */
    // Differs from the registered block in its second number alone, which is enough to make it
    // unknown.
    HostItemBlockId other{7, 4, 0};
    EXPECT_NE(HostItemQuery(note, other, name, 32, &length, nullptr, nullptr, nullptr, nullptr), 0);

    HostTime since{{100, 200}};
    ASSERT_EQ(HostServerTimeAdd(since, "2024-01-02 03:04:05"), 0);
    char text[81];
    ASSERT_EQ(HostTimeToText(nullptr, nullptr, &since, text, 80, &length), 0);
    EXPECT_STREQ(text, "2024-01-02 03:04:05");
    EXPECT_EQ(length, 19u);
    // The length reported here is that of the cut text, 4, whereas HostItemQuery above reports the
    // full 10 for a name cut to 4.
    ASSERT_EQ(HostTimeToText(nullptr, nullptr, &since, text, 4, &length), 0);
    EXPECT_STREQ(text, "2024");
    EXPECT_EQ(length, 4u);
    // A time that was never registered still succeeds with some text; the test fixes only that it
    // is not empty and that the length agrees with it.
    HostTime unknown{{1, 2}};
    ASSERT_EQ(HostTimeToText(nullptr, nullptr, &unknown, text, 80, &length), 0);
    EXPECT_GT(length, 0u);
    EXPECT_EQ(strlen(text), length);
}

TEST_F(RegistryTest, UnknownHandlesAnswerAStatusAndLeaveOutputsAlone)
{
    HostServerStoreClear();
    // After the clear, db and note are stale values that were valid a moment ago; 0 and the
    // largest value bound the range.
    for (HostHandle h : {0u, db, note, 0xFFFFFFFFu}) {
        char buffer[HOST_MAXPATH] = "untouched";
        EXPECT_NE(HostDbPath(h, buffer, nullptr), 0);
        EXPECT_STREQ(buffer, "untouched");
        uint32_t value = 77;
        EXPECT_NE(HostNoteInfo(h, HOST_NOTE_INFO_NOTEID, &value), 0);
        EXPECT_EQ(value, 77u);
        EXPECT_NE(HostItemInfo(h, "From", 4, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_NE(HostItemText(h, "From", buffer, 100), 0);
        EXPECT_STREQ(buffer, "untouched");
        // These two calls return no status, so an unknown handle shows as 0, just as an empty item
        // would.
        EXPECT_EQ(HostItemTextCount(h, "SendTo"), 0u);
        EXPECT_EQ(HostItemTextEntry(h, "SendTo", 0, buffer, 100), 0u);
        EXPECT_STREQ(buffer, "untouched");
        EXPECT_NE(HostServerNoteSetText(h, "From", "x"), 0);
    }
    /* Handles are not reused after a clear. */
    EXPECT_NE(HostServerDbAdd("again.nsf"), db);
}

TEST_F(RegistryTest, ManyReadersAndAWriterAtOnce)
{
    std::atomic<bool> stop{false};
    // The threads only count mismatches, and the test thread judges the total once they have all
    // been joined.
    std::atomic<unsigned> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; t++)
        readers.emplace_back([&] {
            while (!stop.load()) {
                char path[HOST_MAXPATH];
                if (HostDbPath(db, path, nullptr) != 0 || strcmp(path, "mail/box.nsf") != 0)
                    bad++;
                char entry[64];
                // Entry 1 is "bob", hence 3; a torn or missing entry would give another length.
                if (HostItemTextEntry(note, "SendTo", 1, entry, 63) != 3)
                    bad++;
            }
        });
    // The writer adds notes to the very database being read, so the store grows under the readers
    // while their own answers must not change.
    for (uint32_t i = 0; i < 2000; i++) {
        HostHandle n = HostServerNoteAdd(db, i);
        HostServerNoteSetText(n, "Body", "text");
    }
    // Must come before the joins, since the readers loop until they see it.
    stop.store(true);
    for (auto &r : readers)
        r.join();
    EXPECT_EQ(bad.load(), 0u);
}

// Callbacks are plain functions without a context argument, so their findings go to static
// storage; the number in each pair says which callback ran.
struct Seen {
    static inline std::vector<std::pair<int, HostEventRecord>> calls;
    static inline std::vector<uint64_t> firstSlots;
};

HostStatus callbackA(HostEventRecord *record)
{
    Seen::calls.push_back({1, *record});
    // Copies sixteen slots however many were given, so the raiser has to supply that many readable
    // ones.
    Seen::firstSlots.assign(record->args, record->args + 16);
    return HOST_ERR_EXTENSION_CALLBACK;
}

HostStatus callbackB(HostEventRecord *record)
{
    Seen::calls.push_back({2, *record});
    return HOST_ERR_EXTENSION_CALLBACK;
}

TEST(Extensions, RaisedEventsReachEveryCallbackOfTheirId)
{
    Seen::calls.clear();
    uint16_t recursion = 0;
    ASSERT_EQ(HostExtensionRecursionId(&recursion), 0);
    // Registrations are compared against this starting count, so that any already present do not
    // matter.
    uint32_t before = HostServerRegistrationCount();
    HostHandle a = 0, b = 0, c = 0;
    ASSERT_EQ(HostExtensionRegister(47, 2, callbackA, recursion, &a), 0);
    ASSERT_EQ(HostExtensionRegister(47, 1, callbackB, recursion, &b), 0);
    ASSERT_EQ(HostExtensionRegister(24, 2, callbackB, recursion, &c), 0);
    EXPECT_EQ(HostServerRegistrationCount(), before + 3);
    // A null callback is refused. The variable c still holds the registration for event 24, and
    // its deregistration at the end relies on this call leaving it alone.
    EXPECT_NE(HostExtensionRegister(47, 2, nullptr, recursion, &c), 0);

    const uint64_t args[] = {11, 22, 33};
    // The answer is the number of callbacks called. Both registrations for 47 run although one was
    // made with 1 and the other with 2, and the one for 24 does not.
    EXPECT_EQ(HostServerRaiseEvent(47, 2, 0, args, 3), 2u);
    ASSERT_EQ(Seen::calls.size(), 2u);
    EXPECT_EQ(Seen::calls[0].second.eventId, 47);
    // The phase is the one raised, whichever callback came first.
    EXPECT_EQ(Seen::calls[0].second.phase, 2);
    EXPECT_EQ(Seen::calls[0].second.status, 0);
    /* The slots given, then zeros: a handler reading a slot too far finds 0. */
    std::vector<uint64_t> expected(16, 0);
    expected[0] = 11, expected[1] = 22, expected[2] = 33;
    EXPECT_EQ(Seen::firstSlots, expected);

    EXPECT_EQ(HostServerRaiseEvent(99, 0, 0, nullptr, 0), 0u);
    EXPECT_EQ(HostExtensionDeregister(a), 0);
    EXPECT_NE(HostExtensionDeregister(a), 0);
    // With a gone only callbackB is left, hence 1; the third argument reaches it as the record's
    // status.
    EXPECT_EQ(HostServerRaiseEvent(47, 2, 1, nullptr, 0), 1u);
    EXPECT_EQ(Seen::calls.back().second.status, 1);
    EXPECT_EQ(HostExtensionDeregister(b), 0);
    EXPECT_EQ(HostExtensionDeregister(c), 0);
    EXPECT_EQ(HostServerRegistrationCount(), before);
}

}  // namespace
