/*
 * queue_test.cpp - the queues of the Windows runtime stand-in with real
 * processes: one creator per name, absent names, a full queue, a creator
 * killed and replaced, the longest messages whole and in order per writer,
 * the quit request and the reader's early wake.
 */
#include "host/host.h"
#include "platform/runtime/host_server.h"
#include "win_support.h"
#include "host/windows/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

using wintest::Child;
using wintest::TempDir;
using wintest::putText;

std::string helperPath() { return wintest::windowsPath(WT_HELPER); }

/* A data directory shared by this process and the helpers it starts. */
class Shared {
  public:
    // Every helper started with this map gets the same HOST_DATA_DIR that host was built with, so
    // both sides work in one directory.
    Shared() : host(dir.path()) {}
    std::map<std::string, std::string> env() const { return {{"HOST_DATA_DIR", dir.path()}}; }
    std::string file(const std::string &name) const { return dir / name; }

  private:
    // Declared before host because host is built from dir.path(). Members are built in this order
    // and destroyed in reverse, so the directory is still there while host is torn down.
    TempDir dir;
    wintest::HostData host;
};

// Walks the runtime's listing and copies out the entry whose name matches exactly. A name that is
// not listed leaves info zeroed, so its creatorPid of 0 equals no helper's pid.
HostServerQueueInfo queueInfo(const char *name)
{
    struct Look {
        const char *name;
        HostServerQueueInfo info;
    } look{name, {}};
    // The lambda captures nothing, so it converts to a plain function pointer; the name wanted and
    // the result travel through the context pointer instead.
    HostServerListQueues(
        [](const HostServerQueueInfo *q, void *context) {
            auto *l = static_cast<Look *>(context);
            if (strcmp(q->name, l->name) == 0)
                l->info = *q;
        },
        &look);
    return look.info;
}

/* TMP and TEMP, where the runtime keeps its folders, pointed elsewhere for a scope. */
class TemporaryDirectoryAt {
  public:
    // Saves both variables before overwriting them, so that the destructor can put back what was
    // there. The path is UTF-8 and goes through the wide call, since the ANSI one could not carry
    // every name.
    explicit TemporaryDirectoryAt(const std::string &path)
    {
        for (Saved &s : saved) {
            wchar_t value[MAX_PATH + 1];
            DWORD n = GetEnvironmentVariableW(s.name, value, MAX_PATH + 1);
            // GetEnvironmentVariableW answers the length without the terminator when the value
            // fits, the size needed when it does not, and 0 for an unset variable. Only a value
            // that really lies in the buffer is kept.
            s.had = n > 0 && n < MAX_PATH + 1;
            if (s.had)
                s.value.assign(value, n);
            SetEnvironmentVariableW(s.name, utf8::widen(path).c_str());
        }
    }
    ~TemporaryDirectoryAt()
    {
        // A null value removes the variable, which is how one that had not been set before becomes
        // unset again.
        for (const Saved &s : saved)
            SetEnvironmentVariableW(s.name, s.had ? s.value.c_str() : nullptr);
        // Comes after the loop, so the runtime starts afresh with the restored variables and not
        // with the scope's own.
        HostRuntimeInit(0, nullptr);
    }
    // A copy would run the destructor a second time and restore the variables twice.
    TemporaryDirectoryAt(const TemporaryDirectoryAt &) = delete;
    TemporaryDirectoryAt &operator=(const TemporaryDirectoryAt &) = delete;

  private:
    struct Saved {
        const wchar_t *name;
        bool had;
        std::wstring value;
    } saved[2] = {{L"TMP", false, {}}, {L"TEMP", false, {}}};
};

/* A user whose temporary directory holds a name no ANSI code page has (here
 * an omega and a CJK character): the queue files, their directory lock, the
 * listing and the take-over's rename all live there. */
TEST(Queue, QueuesWorkUnderAFolderNameBeyondTheAnsiCodePage)
{
    /* A name of its own: the runtime lets go of its folders there only when
     * this process ends, so the next run removes what this one leaves. */
    TempDir outer("vela-wt-queues-beyond-ansi");
    // UTF-8 for U+03A9, a blank and U+4E2D, written as escapes so that the source file's own
    // encoding plays no part.
    const std::string temp = outer / "\xce\xa9 \xe4\xb8\xad";
    wintest::makeDirectories(temp);
    // Must precede the first queue call of the test, and is declared after outer, so the variables
    // are restored before outer is destroyed.
    TemporaryDirectoryAt moved(temp);
    Shared shared;
    std::string out = shared.file("holder.txt");
    Child holder({helperPath(), "hold", "MQ$WIDE"}, shared.env(), out);
    // Waits for the word without its status. Should the create fail, the next assertion shows the
    // status at once instead of a timeout here.
    ASSERT_TRUE(wintest::waitForLine(out, "holding ", 20000)) << wintest::readFile(out);
    ASSERT_EQ(wintest::readLines(out), std::vector<std::string>{"holding 0"}) << "created there";
    EXPECT_EQ(queueInfo("MQ$WIDE").creatorPid, (int32_t)holder.pid()) << "listed";
    EXPECT_EQ(putText("MQ$WIDE", "to the first creator"), 0);

    // The holder dies with one message still in its queue; the loop below would meet that text
    // first if the new queue had inherited it.
    holder.kill();
    ASSERT_EQ(HostQueueCreate("MQ$WIDE", 0, 0), 0) << "the dead creator's file moved aside";
    HostHandle queue = 0;
    ASSERT_EQ(HostQueueOpen("MQ$WIDE", 0, &queue), 0);
    const unsigned count = 20;
    Child writer({helperPath(), "writer", "MQ$WIDE", std::to_string(count), "40", "w"}, shared.env(),
                 shared.file("writer.txt"));
    EXPECT_EQ(writer.finish(20000), 0);
    EXPECT_EQ(wintest::readLines(shared.file("writer.txt")),
              std::vector<std::string>{"wrote ok=" + std::to_string(count) + " full=0 other=0 last=0"});
    char buffer[64];
    unsigned received = 0;
    uint16_t length = 0;
    // Any status but 0 ends the loop, including five seconds without a message, so a lost message
    // shows as received falling short of count.
    while (received < count && HostQueueGet(queue, buffer, sizeof buffer, 0, 5000, &length) == 0) {
        // rfind with position 0 tests for a prefix. The closing blank matters: "w 1 " does not
        // match a message that begins "w 10 ".
        EXPECT_EQ(std::string(buffer, length).rfind("w " + std::to_string(received) + " ", 0), 0u) << "in order";
        received++;
    }
    EXPECT_EQ(received, count);
    EXPECT_EQ(HostQueueGet(queue, buffer, sizeof buffer, 0, 0, &length), HOST_ERR_QUEUE_EMPTY);
    HostQueueClose(queue, 0);
}

TEST(Queue, OneCreatorPerNameAndAbsentNamesFailAtOnce)
{
    Shared shared;
    ASSERT_EQ(HostQueueCreate("MQ$TWO", 0, 0), 0);
    std::string out = shared.file("second.txt");
    // The name is already held by this process, so the helper's create has to be refused; it
    // prints the status it got as a decimal number.
    Child second({helperPath(), "create", "MQ$TWO"}, shared.env(), out);
    EXPECT_EQ(second.finish(20000), 0);
    EXPECT_EQ(wintest::readLines(out), std::vector<std::string>{"create 1121"});

    HostHandle queue = 0;
    EXPECT_EQ(HostQueueOpen("MQ$ABSENT", 0, &queue), HOST_ERR_QUEUE_ABSENT);
    // Differs only in case from the queue created above, which still exists at this point.
    EXPECT_EQ(HostQueueOpen("MQ$two", 0, &queue), HOST_ERR_QUEUE_ABSENT) << "names keep their case";
    ASSERT_EQ(HostQueueOpen("MQ$TWO", 0, &queue), 0);
    EXPECT_EQ(HostQueueClose(queue, 0), 0);
}

TEST(Queue, FullQueueAnswersAtOnceAndCountsTheDrops)
{
    Shared shared;
    std::string out = shared.file("holder.txt");
    // 131072 bytes are 128 KiB. The 400 puts of 1000 bytes below offer about three times that, so
    // the ring has to run full.
    Child holder({helperPath(), "hold", "MQ$FULL", "131072"}, shared.env(), out);
    ASSERT_TRUE(wintest::waitForLine(out, "holding 0", 20000)) << wintest::readFile(out);
    HostHandle queue = 0;
    ASSERT_EQ(HostQueueOpen("MQ$FULL", 0, &queue), 0);
    std::string message(1000, 'x');
    unsigned accepted = 0, refused = 0;
    for (int i = 0; i < 400; i++) {
        // Lengths are 16 bits wide in this interface; 1000 fits the cast.
        HostStatus status = HostQueuePut(queue, 0, message.data(), (uint16_t)message.size(), 0);
        if (status == 0)
            accepted++;
        else if (status == HOST_ERR_QUEUE_FULL)
            refused++;
        else
            ADD_FAILURE() << "put answered " << status;
    }
    HostQueueClose(queue, 0);
    // The bounds leave room for whatever the ring spends on a record besides its text: 131 records
    // make 131000 bytes and fit in 131072, 132 would make 132000.
    EXPECT_GT(accepted, 100u);
    EXPECT_LT(accepted, 132u) << "a 128 KiB ring holds at most 131 records of 1000 bytes";
    EXPECT_EQ(accepted + refused, 400u);
    HostServerQueueInfo info = queueInfo("MQ$FULL");
    EXPECT_EQ(info.creatorPid, (int32_t)holder.pid());
    // Each refused put must have been counted as one drop, and since the holder takes nothing out,
    // the depth must equal the puts accepted.
    EXPECT_EQ(info.dropped, refused);
    EXPECT_EQ(info.depth, accepted);
}

TEST(Queue, KilledCreatorIsReplacedAtOnceAndItsWritersLetGo)
{
    Shared shared;
    std::string out = shared.file("holder.txt");
    Child holder({helperPath(), "hold", "MQ$VELA"}, shared.env(), out);
    ASSERT_TRUE(wintest::waitForLine(out, "holding 0", 20000)) << wintest::readFile(out);
    // Opened while the first creator lives and kept across the take-over, to show below what a
    // stale handle answers.
    HostHandle old = 0;
    ASSERT_EQ(HostQueueOpen("MQ$VELA", 0, &old), 0);
    EXPECT_EQ(HostQueuePut(old, 0, "before", 6, 0), 0);
    // Refused while the holder is alive, which is what gives the success after the kill its
    // meaning.
    EXPECT_EQ(HostQueueCreate("MQ$VELA", 0, 0), HOST_ERR_QUEUE_EXISTS);

    holder.kill();
    ASSERT_EQ(HostQueueCreate("MQ$VELA", 0, 0), 0) << "no wait for the dead creator";
    HostHandle own = 0;
    ASSERT_EQ(HostQueueOpen("MQ$VELA", 0, &own), 0);
    // If the stale handle still reached a live queue, "stale" would be the first text read below
    // instead of "after".
    EXPECT_EQ(HostQueuePut(old, 0, "stale", 5, 0), HOST_ERR_QUEUE_ABSENT) << "the old queue is not the new one";
    HostQueueClose(old, 0);
    ASSERT_EQ(putText("MQ$VELA", "after"), 0);
    char buffer[64];
    uint16_t length = 0;
    ASSERT_EQ(HostQueueGet(own, buffer, sizeof buffer, 0, 0, &length), 0);
    EXPECT_EQ(std::string(buffer, length), "after") << "nothing of the old queue";
    EXPECT_EQ(HostQueueGet(own, buffer, sizeof buffer, 0, 0, &length), HOST_ERR_QUEUE_EMPTY);
    HostQueueClose(own, 0);
}

TEST(Queue, LongestMessagesWholeAndInOrderPerWriter)
{
    Shared shared;
    ASSERT_EQ(HostQueueCreate("MQ$ORDER", 0, 0), 0);
    HostHandle queue = 0;
    ASSERT_EQ(HostQueueOpen("MQ$ORDER", 0, &queue), 0);
    // The two writers run at the same time while this process reads, so their messages mix. Order
    // is therefore checked for each tag and not across both.
    const unsigned count = 150;
    Child big({helperPath(), "writer", "MQ$ORDER", std::to_string(count), "65535", "big"}, shared.env(),
              shared.file("big.txt"));
    Child small({helperPath(), "writer", "MQ$ORDER", std::to_string(count), "40", "small"}, shared.env(),
                shared.file("small.txt"));
    ASSERT_TRUE(big.started() && small.started());

    // The sequence number expected next from each writer; its keys also serve as the list of known
    // tags.
    std::map<std::string, unsigned> next{{"big", 0}, {"small", 0}};
    // Exactly the largest length a uint16_t can express. Static, to keep 64 KiB off the stack.
    static char buffer[65535];
    unsigned received = 0;
    // The deadline turns a lost message into a failed count rather than a hang. Each get waits at
    // most 100 ms, so the clock is looked at often.
    ULONGLONG end = GetTickCount64() + 60000;
    while (received < 2 * count && GetTickCount64() < end) {
        uint16_t length = 0;
        HostStatus status = HostQueueGet(queue, buffer, sizeof buffer, 0, 100, &length);
        if (status == HOST_ERR_QUEUE_EMPTY)
            continue;
        ASSERT_EQ(status, 0);
        // The message carries no terminator that could be relied on, so the scan is bounded by its
        // length and by 32 bytes, enough for a head such as "small 149 ".
        std::string head(buffer, strnlen(buffer, length < 32 ? length : 32));
        std::string tag = head.substr(0, head.find(' '));
        // For "big 12 " the tag is "big" and the number starts at index 4; strtoul stops at the
        // blank after it.
        unsigned seq = (unsigned)strtoul(head.c_str() + tag.size() + 1, nullptr, 10);
        // Asserted before next[tag] is used, because operator[] would quietly add an unknown tag.
        ASSERT_TRUE(next.count(tag)) << head;
        EXPECT_EQ(seq, next[tag]) << tag << ": in the order it was put";
        // Taken from the number received and not simply counted up, so one gap gives one failure
        // and not one for every later message.
        next[tag] = seq + 1;
        EXPECT_EQ(length, tag == "big" ? 65535 : 40);
        // Index just past the second blank: for "big 12 " that blank is at 6, so the pattern
        // starts at 7.
        size_t headLength = head.find(' ', tag.size() + 1) + 1;
        bool whole = true;
        // The letter depends on position and sequence number: byte 7 of message 12 is (7 + 12) %
        // 26 = 19, a 't'. Bytes mixed in from a neighbouring message would be off by a letter.
        for (size_t b = headLength; b < length && whole; b++)
            whole = buffer[b] == (char)('a' + (b + seq) % 26);
        EXPECT_TRUE(whole) << tag << " " << seq << ": every byte as written";
        received++;
    }
    EXPECT_EQ(received, 2 * count);
    EXPECT_EQ(big.finish(20000), 0);
    EXPECT_EQ(small.finish(20000), 0);
    EXPECT_EQ(wintest::readLines(shared.file("big.txt")),
              std::vector<std::string>{"wrote ok=" + std::to_string(count) + " full=0 other=0 last=0"});
    HostQueueClose(queue, 0);
}

TEST(Queue, ReaderWakesForAPutAndTakesTheQuitRequest)
{
    Shared shared;
    std::string out = shared.file("reader.txt");
    Child reader({helperPath(), "reader", "MQ$WAKE"}, shared.env(), out);
    ASSERT_TRUE(wintest::waitForLine(out, "reading 0", 20000)) << wintest::readFile(out);
    // Without the pause the put could arrive before the reader waits, and the test would pass
    // without a wake-up having happened.
    Sleep(300); /* the reader is asleep in its 60-second idle wait by now */
    ASSERT_EQ(putText("MQ$WAKE", "hello"), 0);
    /* Far less than the reader's 60 seconds: the put woke it. */
    EXPECT_TRUE(wintest::waitForLine(out, "got 5 ", 20000)) << wintest::readFile(out);

    EXPECT_EQ(HostServerQueueRequestQuit("MQ$WAKE"), 0);
    EXPECT_EQ(reader.finish(20000), 0);
    // Only the last line is compared, as the reader has already printed its earlier ones, "reading
    // 0" and the message it got.
    EXPECT_EQ(wintest::readLines(out).back(), "quit 1");
    HostHandle queue = 0;
    EXPECT_EQ(HostQueueOpen("MQ$WAKE", 0, &queue), HOST_ERR_QUEUE_ABSENT) << "released when its creator ended";
}

}  // namespace
