/*
 * Checks how argument words become the 64-bit slots an event handler reads, and that the default
 * words in the event catalogue suit the slot kinds listed beside them. Lines pass through
 * SplitWords where a whole command is tested, then BuildSlots resolves databases, notes, items and
 * times through a fake store with fixed answers. Slots for texts and number blocks hold addresses,
 * so the tests read them back while their EventArgs is still in scope.
 */
#include "platform/hostserver/event_args.h"
#include "platform/hostserver/event_catalogue.h"
#include "platform/hostserver/words.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace hostserver;

namespace {

// Handles of each kind come from their own range, so a slot's value tells
// which kind of word filled it.
constexpr uint64_t kDbBase = 0x1000, kNoteBase = 0x2000, kPool = 0xA100;
// A time fills two slots, so its halves differ and a swap would show in slots 4 and 5 of
// EveryWordForm.
constexpr uint32_t kTime0 = 0x41A2C3D4, kTime1 = 0x00C62B11;

// The lookups build on each other: ItemBlock asks Note, which asks Database, so an unknown
// database fails all three. The out value is written only on success.
class FakeStore : public SlotResolver {
  public:
    bool Database(const std::string &name, HostHandle *out) override
    {
        // A name's position is added to kDbBase, so sales becomes 0x1001. The loop bound here and
        // the isDb range in the catalogue test both rely on there being six names.
        static const char *names[] = {"names", "sales", "archive", "views", "mailbox", "mail"};
        for (uint32_t i = 0; i < 6; ++i)
            if (name == names[i]) {
                *out = (HostHandle)(kDbBase + i);
                return true;
            }
        return false;
    }
    bool Note(const std::string &db, uint32_t id, HostHandle *out) override
    {
        // The database only has to exist; the handle comes from the id alone. Note 812 gives
        // 0x232C whichever database is named, and ids must stay below 1000 to pass the isNote
        // range.
        HostHandle h;
        if (!Database(db, &h) || (id != 812 && id != 418 && id != 77))
            return false;
        *out = (HostHandle)(kNoteBase + id);
        return true;
    }
    bool ItemBlock(const std::string &db, uint32_t id, const std::string &item, HostItemBlockId *out) override
    {
        HostHandle h;
        // Subject yields block 1 and Body block 2 of the same pool. These are the two values the
        // catalogue test accepts for kind K.
        if (!Note(db, id, &h) || (item != "Subject" && item != "Body"))
            return false;
        *out = HostItemBlockId{kPool, (uint16_t)(item == "Subject" ? 1 : 2), 0};
        return true;
    }
    bool Time(const std::string &name, HostTime *out) override
    {
        if (name != "lastrep")
            return false;
        *out = HostTime{{kTime0, kTime1}};
        return true;
    }
};

}  // namespace

TEST(BuildSlots, EveryWordForm)
{
    FakeStore store;
    EventArgs args;
    std::string error;
    ASSERT_TRUE(BuildSlots(SplitWords("db:sales note:sales/812 item:sales/812/Body time:lastrep t:a,b t: null "
                                      "[7,-1] -1 0xFFFF 65535")
                               .words,
                           store, &args, &error))
        << error;
    // Eleven words make thirteen slots because item and time take two each: pool and block number,
    // then the two halves of the time.
    ASSERT_EQ(args.slots.size(), 13u);
    EXPECT_EQ(args.slots[0], kDbBase + 1);
    EXPECT_EQ(args.slots[1], kNoteBase + 812);
    EXPECT_EQ(args.slots[2], kPool);
    EXPECT_EQ(args.slots[3], 2u);
    EXPECT_EQ(args.slots[4], kTime0);
    EXPECT_EQ(args.slots[5], kTime1);
    EXPECT_STREQ((const char *)(uintptr_t)args.slots[6], "a,b");
    // An empty text is still an address, here of an empty string, while null in the next slot is a
    // plain 0.
    EXPECT_STREQ((const char *)(uintptr_t)args.slots[7], "");
    EXPECT_EQ(args.slots[8], 0u);
    const int32_t *block = (const int32_t *)(uintptr_t)args.slots[9];
    EXPECT_EQ(block[0], 7);
    EXPECT_EQ(block[1], -1);
    EXPECT_EQ(block[2], 0);  // padded: handlers read four values
    EXPECT_EQ(block[3], 0);
    // The cast compares only the lower half. The upper half matters to the catalogue test, whose
    // check for small numbers takes a negative only when it is sign-extended to 64 bits.
    EXPECT_EQ((uint32_t)args.slots[10], 0xFFFFFFFFu);
    EXPECT_EQ(args.slots[11], 0xFFFFu);
    EXPECT_EQ(args.slots[12], 65535u);
}

TEST(BuildSlots, UnknownNamesAndBadWordsAreRefusedByName)
{
    FakeStore store;
    // Some of these are well formed but unknown to the store, such as note:sales/9; others are
    // malformed, such as note:sales without an id. Each is tried alone, so the error can only be
    // about that word.
    const char *bad[] = {"db:nowhere", "note:sales/9", "note:sales", "item:sales/812/Nope", "time:never", "[1,x]", "abc",
                         "note:sales/x"};
    for (const char *word : bad) {
        EventArgs args;
        std::string error;
        EXPECT_FALSE(BuildSlots({word}, store, &args, &error)) << word;
        EXPECT_NE(error.find(word), std::string::npos) << error;
    }
}

TEST(BuildSlots, TextsStayPutWhileMoreArgumentsAreAdded)
{
    FakeStore store;
    EventArgs args;
    std::string error;
    std::vector<std::string> words;
    for (int i = 0; i < 200; ++i)
        words.push_back("t:text" + std::to_string(i));
    ASSERT_TRUE(BuildSlots(words, store, &args, &error));
    // Slots keep raw addresses, so the texts are read only after the last one was added. Short
    // texts are a strict test: common std::string implementations hold them inside the object, and
    // moving the object would move the characters too.
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(std::string((const char *)(uintptr_t)args.slots[(size_t)i]), "text" + std::to_string(i));
}

// The defaults of every event fill exactly the slots its handler reads, each
// with a value of the right kind.
TEST(EventCatalogue, DefaultsMatchEverySlotKind)
{
    FakeStore store;
    std::set<uint16_t> ids;
    int rows = 0;
    for (const HostEventKind *row = kHostEvents; row->slots != nullptr; ++row, ++rows) {
        EXPECT_TRUE(ids.insert(row->eventId).second) << "duplicate " << row->eventId;
        EXPECT_EQ(row->phase, row->eventId == 8 ? 1 : 2) << row->eventId;
        EventArgs args;
        std::string error;
        ASSERT_TRUE(BuildSlots(SplitWords(row->defaultArgs).words, store, &args, &error)) << row->eventId << ": " << error;
        // This must stop the test on a mismatch, since the loop below uses the slot index to read
        // the kind letters. BuildSlots is not given those letters here, so they check its result
        // independently.
        ASSERT_EQ(args.slots.size(), strlen(row->slots)) << row->eventId;
        for (size_t i = 0; i < args.slots.size(); ++i) {
            uint64_t v = args.slots[i];
            bool isDb = v >= kDbBase && v < kDbBase + 6;
            bool isNote = v >= kNoteBase && v < kNoteBase + 1000;
            // Either an unsigned value below 0x10000 or a sign-extended 32-bit negative: -1 as
            // 0xFFFFFFFFFFFFFFFF passes, 0xFFFFFFFF does not.
            bool small = v < 0x10000 || ((int64_t)v < 0 && (int64_t)v >= INT32_MIN);
            switch (row->slots[i]) {
            case 'D': EXPECT_TRUE(isDb) << row->eventId << " slot " << i; break;
            case 'N': EXPECT_TRUE(isNote) << row->eventId << " slot " << i; break;
            case 'T':
            // Addresses are told from numbers by size, which relies on the process keeping this
            // storage above 4 GiB. A default of null would fail here.
            case 'B': EXPECT_GT(v, 0xFFFFFFFFull) << row->eventId << " slot " << i << " is no address"; break;
            case 'P': EXPECT_EQ(v, kPool) << row->eventId << " slot " << i; break;
            case 'K': EXPECT_TRUE(v == 1 || v == 2) << row->eventId << " slot " << i; break;
            case 'W': EXPECT_TRUE(v == kTime0 || v == kTime1) << row->eventId << " slot " << i; break;
            case 'S': EXPECT_LE(v, 0xFFFFu) << row->eventId << " slot " << i; break;
            case 'I':
            case 'H':
            case 'x': EXPECT_TRUE(small) << row->eventId << " slot " << i; break;
            default: ADD_FAILURE() << "kind " << row->slots[i];
            }
        }
    }
    // Adding or removing an event means changing this count, and also the 53 envelopes in the
    // integration test, which are these 51 plus two hooks.
    EXPECT_EQ(rows, 51);
    EXPECT_EQ(FindHostEvent(9), nullptr);
    ASSERT_NE(FindHostEvent(257), nullptr);
}

TEST(BuildSlots, RawSlotsTakeAllEightBytes)
{
    FakeStore store;
    EventArgs args;
    std::string error;
    // The first value would become 0 if cut to 32 bits, and the last would turn into all ones if
    // it were taken as a signed 32-bit number.
    ASSERT_TRUE(BuildSlots({"0x100000000", "0xFFFFFFFF00000001", "4294967295"}, store, &args, &error)) << error;
    EXPECT_EQ(args.slots, (std::vector<uint64_t>{0x100000000ull, 0xFFFFFFFF00000001ull, 0xFFFFFFFFull}));
    // Seventeen hex digits do not fit in 64 bits, so the word is refused instead of wrapped.
    EXPECT_FALSE(BuildSlots({"0x1234567890ABCDEF0"}, store, &args, &error));
}

// With kinds passed, a T slot takes a word such as db:sales as its own letters instead of looking
// it up, while the t: prefix is still removed and null still gives 0.
TEST(BuildSlots, TextSlotsTakeTextsAndBlockSlotsNothingButBlocks)
{
    FakeStore store;
    struct Case {
        std::vector<std::string> words;
        const char *kinds;
        const char *text;   // the text slot 0 points at; null: slot 0 is 0
        bool ok;
    } cases[] = {
        {{"0x41414141"}, "T", "0x41414141", true},   // a number in a text slot is its digits
        {{"t:hello"}, "T", "hello", true},
        {{"db:sales"}, "T", "db:sales", true},
        {{"null"}, "T", nullptr, true},
        {{"t:", "12", "[1,2]"}, "TSB", "", true},
        {{"t:x", "12", "5"}, "TSB", "x", false},    // a raw number is no block address
        {{"t:x", "12", "db:sales"}, "TSB", "x", false},
        {{"t:x", "12", "null"}, "TSB", "x", true},
    };
    for (const Case &c : cases) {
        EventArgs args;
        std::string error;
        bool ok = BuildSlots(c.words, store, &args, &error, c.kinds);
        EXPECT_EQ(ok, c.ok) << c.words[0] << " " << c.kinds << ": " << error;
        // Both failing rows break at their third word, and the message counts slots from 1.
        // Skipping the rest keeps the test from reading slots after a failed build.
        if (!ok) {
            EXPECT_NE(error.find("slot 3 takes a number block"), std::string::npos) << error;
            continue;
        }
        const char *text = (const char *)(uintptr_t)args.slots[0];
        if (c.text == nullptr)
            EXPECT_EQ(text, nullptr);
        else
            EXPECT_STREQ(text, c.text);
    }
}
