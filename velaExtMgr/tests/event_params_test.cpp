// EventParams: envelope, separators, freezing, growth and failed allocations.
#include "velaExtMgr/event_params.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// A heap that records what it is asked for and refuses the allocations
// whose ordinals (from 1) are listed, or every one.
struct TestHeap {
    // One entry per request, refused ones included, so the size of this list is also the ordinal
    // of the latest request.
    std::vector<size_t> sizes;
    std::set<int> refused;
    bool refuseAll = false;
    int releases = 0;
};
// EventHeap holds plain functions without a context argument, so they reach the current test's
// heap through this pointer.
TestHeap *testHeap = nullptr;

void *testAllocate(size_t size)
{
    // The request is recorded before the refusal is decided, which makes the first one ordinal 1.
    testHeap->sizes.push_back(size);
    if (testHeap->refuseAll || testHeap->refused.count(static_cast<int>(testHeap->sizes.size())))
        return nullptr;
    return malloc(size);
}

void testRelease(void *block)
{
    ++testHeap->releases;
    free(block);
}

const EventHeap recordingHeap = {testAllocate, testRelease};

class EventParamsTest : public ::testing::Test {
  protected:
    // The pointer must be set before a builder is made and stay set until it is destroyed, because
    // the destructor releases its block through testRelease. Builders local to a test body are
    // gone before TearDown runs.
    void SetUp() override { testHeap = &heap; }
    void TearDown() override { testHeap = nullptr; }
    TestHeap heap;
};

// Turns a null text into a visible marker, since a std::string cannot be built from null. It calls
// getText, which freezes the builder, so it belongs after the last piece.
std::string textOf(EventParams &params)
{
    const char *text = params.getText();
    return text != nullptr ? std::string(text) : std::string("(null)");
}

TEST_F(EventParamsTest, EnvelopeNamesTheEventInPlainDecimal)
{
    for (auto [id, header] : std::vector<std::pair<uint16_t, std::string>>{
             {1, "[[event:1]];"}, {47, "[[event:47]];"}, {65535, "[[event:65535]];"}}) {
        EventParams params(id, recordingHeap);
        // The length is right before getText is called, so the whole envelope is written by the
        // constructor.
        EXPECT_EQ(params.length(), header.size());
        EXPECT_EQ(textOf(params), header);
    }
}

// One step of a builder script.
struct Step {
    enum Kind { Text, ListEntry, Number, Freeze } kind;
    const char *text = nullptr;
    int32_t number = 0;
};
// These four helpers let the table below read as a script of builder calls.
Step text(const char *t) { return {Step::Text, t, 0}; }
Step entry(const char *t) { return {Step::ListEntry, t, 0}; }
Step number(int32_t n) { return {Step::Number, nullptr, n}; }
Step freeze() { return {Step::Freeze, nullptr, 0}; }

TEST_F(EventParamsTest, SeparatorRule)
{
    struct Case {
        const char *name;
        std::vector<Step> steps;
        const char *payload;
    } cases[] = {
        {"first field has no separator", {text("x")}, "x"},
        {"fields are separated by a comma", {text("x"), number(5), text("y")}, "x,5,y"},
        {"number first", {number(-7)}, "-7"},
        {"number after an empty field", {text(""), number(3)}, ",3"},
        {"empty text writes its separator", {text("a"), text(""), text("b")}, "a,,b"},
        {"null text writes nothing", {text(nullptr), number(1)}, "1"},
        {"null text after a field", {text("a"), text(nullptr), text("b")}, "a,b"},
        {"list entries", {text("x"), text("a"), entry("b"), entry("c")}, "x,a**b**c"},
        {"list entry first", {entry("a")}, "**a"},
        {"null list entry writes nothing", {text("a"), entry(nullptr), entry("b")}, "a**b"},
        {"commas inside a text stay", {text("a,b"), text("c**d")}, "a,b,c**d"},
        {"extreme numbers", {number(INT32_MIN), number(INT32_MAX)}, "-2147483648,2147483647"},
        {"nothing after freezing", {text("a"), freeze(), text("b"), number(5), entry("c")}, "a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EventParams params(47, recordingHeap);
        std::string frozenText;
        // Replays the script on a fresh builder. The Freeze step drops the result of getText and
        // calls it for its side effect: later pieces are refused.
        for (const Step &step : c.steps) {
            switch (step.kind) {
            case Step::Text: params.addText(step.text, false); break;
            case Step::ListEntry: params.addText(step.text, true); break;
            case Step::Number: params.addNumber(step.number); break;
            case Step::Freeze: params.getText(); break;
            }
        }
        EXPECT_EQ(textOf(params), std::string("[[event:47]];") + c.payload);
    }
}

TEST_F(EventParamsTest, GrowsToExactlyTheNewLengthPlus256KeepingTheText)
{
    // The envelope has 13 bytes, so this text brings the length to 263, one short of the first
    // block of 264.
    const std::string longText(250, 'a');
    {
        EventParams params(47, recordingHeap);
        ASSERT_EQ(heap.sizes, (std::vector<size_t>{264}));  // "[[event:" + 256
        params.addText(longText.c_str(), false);           // 263 bytes: still fits
        EXPECT_EQ(params.length(), 263u);
        EXPECT_EQ(heap.sizes.size(), 1u);
        params.addNumber(5);  // ",5" makes 265 bytes
        EXPECT_EQ(heap.sizes, (std::vector<size_t>{264, 265 + 256}));
        // Growing moves the text to a new block and releases the old one, so one release is due
        // while the builder still lives.
        EXPECT_EQ(heap.releases, 1);
        EXPECT_EQ(textOf(params), "[[event:47]];" + longText + ",5");
    }
    EXPECT_EQ(heap.releases, 2);  // the destructor frees the last block
}

TEST_F(EventParamsTest, FailedAllocationLosesTheMessageNotJustThePiece)
{
    // Whichever allocation fails, the builder reports the message incomplete
    // and refuses every later piece, so no fragment can pass for a message.
    const std::string longText(250, 'a');
    // For event 4 the envelope has 12 bytes and the long text brings it to 262. The comma before
    // "close" still fits as byte 263, but "close" itself would need 268 and asks for a second
    // block. When that is refused, the length stays at 12 + 250 + 1.
    struct Case {
        const char *name;
        std::set<int> refused;
        uint64_t lengthAfter;
        int allocations;
    } cases[] = {
        {"the envelope's first piece", {1}, 0, 1},
        {"growth for the field after a long one", {2}, 12 + 250 + 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the ordinals again from 1 for each case. Assigning to the member keeps its
        // address, so testHeap still points to it.
        heap = TestHeap();
        heap.refused = c.refused;
        {
            EventParams params(4, recordingHeap);
            params.addText(longText.c_str(), false);
            params.addText("close", false);
            params.addNumber(7);
            EXPECT_FALSE(params.complete());
            EXPECT_EQ(params.length(), c.lengthAfter);
            EXPECT_EQ(static_cast<int>(heap.sizes.size()), c.allocations);
        }
        // A refused request gives no block to release, so there is one release fewer than there
        // are requests.
        EXPECT_EQ(heap.releases, c.allocations - 1);
    }
}

TEST_F(EventParamsTest, StopsBuildingOnceTheTextCannotBePosted)
{
    EventParams params(83, recordingHeap);
    const std::string entry(255, 'r');
    int added = 0;
    // With a 13-byte envelope, 254 entries make 13 + 255 + 253 * 257 = 65289 bytes, and one more
    // would make 65546. The limit of 1000 ends the loop should the builder never report itself
    // incomplete.
    while (params.complete() && added < 1000) {
        params.addText(entry.c_str(), added != 0);
        ++added;
    }
    EXPECT_FALSE(params.complete());
    EXPECT_LE(params.length(), 65535u);
    const size_t allocations = heap.sizes.size();
    params.addText("more", true);
    params.addNumber(1);
    EXPECT_EQ(heap.sizes.size(), allocations);  // nothing more is even tried

    EventParams exact(47, recordingHeap);
    // The envelope of event 47 has 13 bytes, so this fills the message to exactly 65535, which
    // still counts as complete.
    const std::string fill(65535 - 13, 'x');
    exact.addText(fill.c_str(), false);
    EXPECT_TRUE(exact.complete());
    EXPECT_EQ(exact.length(), 65535u);
}

// A null text writes not even a separator, which would shift the later fields one place forward.
// The empty string keeps the place, and a text that is present comes back as the same pointer, not
// a copy.
TEST(TextOrEmpty, KeepsTheFieldInItsPlace)
{
    const char *text = "abc";
    EXPECT_EQ(textOrEmpty(text), text);
    ASSERT_NE(textOrEmpty(nullptr), nullptr);
    EXPECT_STREQ(textOrEmpty(nullptr), "");
}

}  // namespace
