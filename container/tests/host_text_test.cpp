// Host texts decoded into UTF-16 for Java: well-formed UTF-8 unchanged,
// 4-byte sequences as surrogate pairs, every ill-formed byte U+FFFD.
#include "container/host_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs DecodeHostText over a table of byte strings and compares the UTF-16 units it writes with
// the units each row expects. The parameterised test gives the decoder room for one unit per input
// byte, so its rows show the decoding rules alone. A separate test passes smaller buffers to show
// what happens when the room runs out.
struct DecodeRow {
    const char *name;
    std::string bytes;
    std::vector<uint16_t> units;
};

// Some literals are split, as in "\x80\x80" "A", because a hex escape takes in following hex
// digits and would swallow the A. For the surrogate pair, F0 9F 98 80 is U+1F600; less 0x10000
// that leaves 0xF600, whose upper and lower ten bits give D83D and DE00.
const DecodeRow kDecodeRows[] = {
    {"Ascii", "show status ", {'s', 'h', 'o', 'w', ' ', 's', 't', 'a', 't', 'u', 's', ' '}},
    {"Empty", "", {}},
    {"NulIsACharacter", std::string("a\0b", 3), {'a', 0, 'b'}},
    {"TwoAndThreeBytes", "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF", {0x00E9, 0x20AC, 0xFFFF}},
    {"FourBytesAsSurrogatePair", "\xF0\x9F\x98\x80x\xF4\x8F\xBF\xBF", {0xD83D, 0xDE00, 'x', 0xDBFF, 0xDFFF}},
    {"StrayContinuationsEachReplaced", "\x80\x80" "A", {0xFFFD, 0xFFFD, 'A'}},
    {"TruncatedSequenceEachByteReplaced", "\xE2\x82" "A", {0xFFFD, 0xFFFD, 'A'}},
    {"TruncatedAtTheEnd", "A\xF0\x9F\x98", {'A', 0xFFFD, 0xFFFD, 0xFFFD}},
    {"OverlongForms", "\xC0\x80\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
    {"EncodedSurrogates", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
    {"AboveTheLastCodePoint", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
    {"InvalidLeads", "\xF5\xFF" "b", {0xFFFD, 0xFFFD, 'b'}},
    {"LeadFollowedByAscii", "\xC3" "A\xC3\xA9", {0xFFFD, 'A', 0x00E9}},
    {"AsciiRunsAroundSequences", "ab\xC3\xA9" "cd\x80" "ef", {'a', 'b', 0x00E9, 'c', 'd', 0xFFFD, 'e', 'f'}},
};

class DecodeTable : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(DecodeTable, DecodesAsTheRowSays)
{
    const DecodeRow &row = GetParam();
    // One unit per byte is enough: four bytes give at most two units, and an ill-formed byte gives
    // one. The extra element keeps data() usable for the empty row.
    std::vector<uint16_t> units(row.bytes.size() + 1, 0x5A5A);
    size_t count = DecodeHostText(row.bytes.data(), row.bytes.size(), units.data(), row.bytes.size());
    units.resize(count);
    EXPECT_EQ(units, row.units);
}

INSTANTIATE_TEST_SUITE_P(HostText, DecodeTable, ::testing::ValuesIn(kDecodeRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HostText, StopsAtTheCapacityWithoutSplittingAPair)
{
    uint16_t units[3] = {0, 0, 0x5A5A};
    // After 'a' one unit is left but the pair needs two, so the decoder stops at 1 and leaves
    // units[1] untouched.
    EXPECT_EQ(DecodeHostText("a\xF0\x9F\x98\x80", 5, units, 2), 1u);
    EXPECT_EQ(units[1], 0);
    EXPECT_EQ(DecodeHostText("abcdef", 6, units, 3), 3u);  // an ASCII run stops there too
    EXPECT_EQ(units[2], 'c');
}

}  // namespace
