/*
 * queue_test.cpp - the cross-process queues with real processes: one live
 * creator per name, absent queues, queues told to quit as soon as they are
 * listed, full queues, creators killed outright, other users, long and
 * oversize messages, a reader at rest, quit requests, the reader's early wake, wake-ups that
 * reach a sleeping reader, the default capacity, many writers at once, and
 * handles passed between threads and closed while other threads put on them,
 * short-lived threads going on in the lanes ended threads handed back, and
 * more writing threads than a queue has lanes.
 */
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

using hostrt_test::Child;
using hostrt_test::DataDirTest;

namespace {

class QueueTest : public DataDirTest {
protected:
    static std::string get(HostHandle q, HostStatus &status, uint16_t size = 65535, uint32_t timeout = 0)
    {
        std::string buffer(size, '\0');
        uint16_t length = 0xFFFF;
        status = HostQueueGet(q, buffer.data(), size, 0, timeout, &length);
        return buffer.substr(0, length);
    }
    /* Takes messages until a get finds the queue empty after done was set;
     * visit(writer, thread, seq) for each whole payload (false: not one it
     * expects). Answers how many were not whole or not expected. */
    template <typename Visit>
    static unsigned takeUntilDone(HostHandle q, const std::atomic<bool> &done, Visit visit)
    {
        unsigned bad = 0;
        std::string buffer(65535, '\0');
        for (;;) {
            bool finished = done.load();
            uint16_t length = 0;
            HostStatus status = HostQueueGet(q, buffer.data(), 65535, 0, 50, &length);
            if (status == HOST_ERR_QUEUE_EMPTY) {
                if (finished)
                    return bad;
                continue;
            }
            unsigned w, t, s;
            if (status != 0 || !hostrt_test::checkPayload(buffer.substr(0, length), w, t, s) || !visit(w, t, s))
                bad++;
        }
    }
};

TEST_F(QueueTest, SecondCreatorIsToldTheQueueExistsAndAbsentQueuesFailAtOnce)
{
    Child creator({"create", "MQ$ONE"});
    ASSERT_EQ(creator.readLine(), "ready open=0");

    EXPECT_EQ(HOST_ERROR_NUMBER(HostQueueCreate("MQ$ONE", 0, 0)), (unsigned)HOST_ERR_QUEUE_EXISTS);
    HostHandle q = 7;
    EXPECT_EQ(HostQueueOpen("MQ$NOBODY", 0, &q), HOST_ERR_QUEUE_ABSENT);
    EXPECT_EQ(q, 0u);

    /* A host server with another data directory has queues of its own. */
    char other[] = "/tmp/hostrt-test-other-XXXXXX";
    ASSERT_NE(mkdtemp(other), nullptr);
    Child elsewhere({"putone", "MQ$ONE", "10"}, {std::string("HOST_DATA_DIR=") + other});
    EXPECT_EQ(elsewhere.readLine(), "open=1125 put=0");
    /* A process that only opens queues makes no runtime directory and no index. */
    EXPECT_FALSE(std::filesystem::exists(hostrt_test::runtimeDirOf(other)));
    rmdir(other);

    bool found = false;
    HostServerQueueInfo info = hostrt_test::findQueue("MQ$ONE", found);
    ASSERT_TRUE(found);
    EXPECT_EQ(info.creatorPid, creator.pid());

    creator.closeInput();
    EXPECT_EQ(creator.wait(), 0);
    /* The creator's close released it: gone for everyone. */
    EXPECT_EQ(HostQueueOpen("MQ$ONE", 0, &q), HOST_ERR_QUEUE_ABSENT);
    hostrt_test::findQueue("MQ$ONE", found);
    EXPECT_FALSE(found);
}

TEST_F(QueueTest, AQueueThatIsListedCanBeOpenedAndToldToQuit)
{
    /* The host server finds a task's queue in the list and asks it to quit at
     * once; a queue must not be listed before an open by name can find it.
     * Each round races a fresh creator's start against the list. */
    for (int round = 0; round < 20; round++) {
        std::string name = "MQ$LISTED" + std::to_string(round);
        Child creator({"serve", name});
        bool found = false;
        for (int look = 0; look < 200000 && !found; look++)
            hostrt_test::findQueue(name, found);
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(HostServerQueueRequestQuit(name.c_str()), 0) << name;
        EXPECT_EQ(creator.readLine(), "ready");
        std::string stopped = creator.readLine(20000);
        EXPECT_EQ(stopped, "stopped quit=1 get=1129") << name;
        /* A creator that missed its quit request is killed when it goes out of scope. */
        if (!stopped.empty()) {
            EXPECT_EQ(creator.wait(), 0);
        }
    }
}

TEST_F(QueueTest, NamesFromOneTo255BytesAreQueues)
{
    std::string longest(255, 'n');
    longest.replace(0, 3, "MQ$");
    HostHandle q = createHere(longest.c_str());
    EXPECT_EQ(HostQueuePut(q, 0, "x", 1, 0), 0);
    HostStatus status;
    EXPECT_EQ(get(q, status), "x");
    EXPECT_EQ(status, 0);

    EXPECT_EQ(HostQueueCreate("", 0, 0), HOSTRT_ERR_QUEUE_NAME);
    EXPECT_EQ(HostQueueCreate(nullptr, 0, 0), HOSTRT_ERR_QUEUE_NAME);
    EXPECT_EQ(HostQueueCreate(std::string(256, 'n').c_str(), 0, 0), HOSTRT_ERR_QUEUE_NAME);
    EXPECT_EQ(HostQueueOpen(std::string(256, 'n').c_str(), 0, &q), HOSTRT_ERR_QUEUE_NAME);
}

TEST_F(QueueTest, FullQueueRefusesAtOnceAndCountsTheDrop)
{
    writeConfig("HOSTRT_QUEUE_CAPACITY = 131072\n");
    HostHandle q = createHere("MQ$FULL");
    Child writer({"burst", "MQ$FULL", "1000", "1000"});
    std::string done = writer.readLine();
    unsigned ok = 0, full = 0, other = 0;
    ASSERT_EQ(sscanf(done.c_str(), "done ok=%u full=%u other=%u", &ok, &full, &other), 3) << done;
    EXPECT_EQ(ok + full, 1000u);
    EXPECT_GT(full, 0u);
    EXPECT_EQ(other, 0u);

    bool found = false;
    HostServerQueueInfo info = hostrt_test::findQueue("MQ$FULL", found);
    ASSERT_TRUE(found);
    EXPECT_EQ(info.capacity, 131072u);
    EXPECT_EQ(info.dropped, full);
    EXPECT_EQ(info.depth, ok);

    unsigned drained = 0;
    HostStatus status;
    while (get(q, status).size() == 1000 && status == 0)
        drained++;
    EXPECT_EQ(status, HOST_ERR_QUEUE_EMPTY);
    EXPECT_EQ(drained, ok);
    info = hostrt_test::findQueue("MQ$FULL", found);
    EXPECT_EQ(info.delivered, ok);
    EXPECT_EQ(info.depth, 0u);
}

TEST_F(QueueTest, AQueueIsAtRestOnlyWhileItsReaderWaitsWithNothingLeft)
{
    /* What "wait drained" relies on: a depth of 0 is also what a reader shows while it works on
     * the message it took last, and a put it has not looked at yet must count as work. */
    HostHandle q = createHere("MQ$REST");
    auto atRest = [] {
        bool found = false;
        HostServerQueueInfo info = hostrt_test::findQueue("MQ$REST", found);
        EXPECT_TRUE(found);
        return info.atRest != 0;
    };
    EXPECT_FALSE(atRest()) << "a reader that never waited";
    HostStatus status;
    get(q, status, 16, 20);
    EXPECT_EQ(status, HOST_ERR_QUEUE_EMPTY);
    EXPECT_TRUE(atRest()) << "the reader waited and found nothing";

    HostHandle w = 0;
    ASSERT_EQ(HostQueueOpen("MQ$REST", 0, &w), 0);
    ASSERT_EQ(HostQueuePut(w, 0, "x", 1, 0), 0);
    EXPECT_FALSE(atRest()) << "a message waits";
    EXPECT_EQ(get(q, status), "x");
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(atRest()) << "the reader has taken the message and not come back for more";
    get(q, status, 16, 20);
    EXPECT_TRUE(atRest());
    HostQueueClose(w, 0);
}

TEST_F(QueueTest, KilledCreatorLeavesNoLiveQueueBehind)
{
    Child creator({"create", "MQ$KILLED"});
    ASSERT_EQ(creator.readLine(), "ready open=0");
    HostHandle old = 0;
    ASSERT_EQ(HostQueueOpen("MQ$KILLED", 0, &old), 0);
    EXPECT_EQ(HostQueuePut(old, 0, "before", 6, 0), 0);

    creator.signal(SIGKILL);
    EXPECT_EQ(creator.wait(), -SIGKILL);

    /* Once the cached look at the creator is old, the next open finds it
     * gone and clears its file away, so later opens are answered by the
     * index alone. */
    std::string file = hostrt_test::runtimeDirOf(dataDir) + "/queues/q.MQ%24KILLED";
    EXPECT_TRUE(std::filesystem::exists(file));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    HostHandle none = 0;
    EXPECT_EQ(HostQueueOpen("MQ$KILLED", 0, &none), HOST_ERR_QUEUE_ABSENT);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(HostQueuePut(old, 0, "late", 4, 0), HOST_ERR_QUEUE_ABSENT);

    Child writer({"putone", "MQ$KILLED", "10"});
    EXPECT_EQ(writer.readLine(), "open=1125 put=0");
    bool found = true;
    hostrt_test::findQueue("MQ$KILLED", found);
    EXPECT_FALSE(found);

    /* The restarted reader gets the queue, and the old handle lets go of the dead ring. */
    ASSERT_EQ(HostQueueCreate("MQ$KILLED", 0, 0), 0);
    HostHandle q = 0;
    ASSERT_EQ(HostQueueOpen("MQ$KILLED", 0, &q), 0);
    EXPECT_EQ(HostQueuePut(old, 0, "stale", 5, 0), HOST_ERR_QUEUE_ABSENT);
    EXPECT_EQ(HostQueueClose(old, 0), 0);
    Child fresh({"putone", "MQ$KILLED", "10"});
    EXPECT_EQ(fresh.readLine(), "open=0 put=0");
    HostStatus status;
    EXPECT_EQ(get(q, status, 512, 10000).size(), 10u);
    EXPECT_EQ(status, 0);
    HostServerQueueInfo info = hostrt_test::findQueue("MQ$KILLED", found);
    ASSERT_TRUE(found);
    EXPECT_EQ(info.creatorPid, getpid());
}

TEST_F(QueueTest, WriterOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "dropping to another user needs root";
    HostHandle q = createHere("MQ$MINE");
    Child stranger({"putone", "MQ$MINE", "10", "65534"});
    std::string line = stranger.readLine();
    unsigned open = 0, put = 0;
    ASSERT_EQ(sscanf(line.c_str(), "open=%u put=%u", &open, &put), 2) << line;
    EXPECT_NE(open, 0u);
    EXPECT_EQ(stranger.wait(), 0);
    HostStatus status;
    get(q, status);
    EXPECT_EQ(status, HOST_ERR_QUEUE_EMPTY);
}

TEST_F(QueueTest, LongestMessagesArriveWholeAndOversizeOnesAreDeliveredCut)
{
    HostHandle q = createHere("MQ$LONG");
    Child writer({"putone", "MQ$LONG", "65535"});
    ASSERT_EQ(writer.readLine(), "open=0 put=0");
    HostStatus status;
    std::string text = get(q, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, hostrt_test::makePayload(1, 0, 0, 65535));

    std::string oversize(600, 'o');
    oversize.replace(0, 5, "first");
    ASSERT_EQ(HostQueuePut(q, 0, oversize.data(), (uint16_t)oversize.size(), 0), 0);
    ASSERT_EQ(HostQueuePut(q, 0, "next", 4, 0), 0);
    ASSERT_EQ(HostQueuePut(q, 0, "", 0, 0), 0);
    /* The container's read: 511 bytes. The long message is delivered cut
     * (status 0, its first bytes, the length delivered) and counted so. */
    text = get(q, status, 511);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, oversize.substr(0, 511));
    bool found = false;
    EXPECT_EQ(hostrt_test::findQueue("MQ$LONG", found).cut, 1u);
    EXPECT_EQ(get(q, status, 511), "next");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(get(q, status, 511), "");
    EXPECT_EQ(status, 0);
    get(q, status, 511);
    EXPECT_EQ(status, HOST_ERR_QUEUE_EMPTY);
}

/* The record check is made while the bytes are copied (the put, a whole
 * get) or over a copy (a cut get): both ways must agree for every length,
 * whatever the message's last word holds. */
TEST_F(QueueTest, EveryLengthPassesItsCheckWhenTakenWholeAndWhenCut)
{
    HostHandle q = createHere("MQ$LENGTHS");
    auto message = [](uint16_t length) {
        std::string text(length, '\0');
        for (uint16_t i = 0; i < length; i++)
            text[i] = (char)(i * 131 + length * 7 + 1);
        return text;
    };
    for (bool cut : {false, true})
        for (uint16_t length = cut ? 1 : 0; length <= 300; length++) {
            std::string text = message(length);
            ASSERT_EQ(HostQueuePut(q, 0, text.data(), length, 0), 0);
            HostStatus status;
            std::string got = get(q, status, cut ? length - 1 : 65535);
            ASSERT_EQ(status, 0) << "length " << length << (cut ? ", cut" : "");
            EXPECT_EQ(got, text.substr(0, got.size())) << "length " << length;
            EXPECT_EQ(got.size(), cut ? length - 1u : length);
        }
    /* Put all at once, so that the gets read records the reader already
     * knows to be whole, across the ends of its blocks. */
    for (uint16_t length = 0; length <= 300; length++)
        ASSERT_EQ(HostQueuePut(q, 0, message(length).data(), length, 0), 0);
    for (uint16_t length = 0; length <= 300; length++) {
        HostStatus status;
        std::string got = get(q, status, 65535);
        ASSERT_EQ(status, 0) << "length " << length << ", put in a row";
        EXPECT_EQ(got, message(length)) << "length " << length << ", put in a row";
    }
    bool found = false;
    HostServerQueueInfo info = hostrt_test::findQueue("MQ$LENGTHS", found);
    EXPECT_EQ(info.damaged, 0u);
    EXPECT_EQ(info.cut, 300u);
    EXPECT_EQ(info.delivered, 902u);
}

TEST_F(QueueTest, QuitRequestFromAnotherProcessStopsTheReader)
{
    Child task({"serve", "MQ$TASK"});
    ASSERT_EQ(task.readLine(), "ready");
    EXPECT_EQ(HostServerQueueRequestQuit("MQ$TASK"), 0);
    EXPECT_EQ(task.readLine(), "stopped quit=1 get=1129");
    EXPECT_EQ(task.wait(), 0);
    EXPECT_EQ(HostServerQueueRequestQuit("MQ$TASK"), HOST_ERR_QUEUE_ABSENT);
}

TEST_F(QueueTest, TerminationSignalStopsTheTask)
{
    Child task({"serve", "MQ$SIGNAL"});
    ASSERT_EQ(task.readLine(), "ready");
    task.signal(SIGTERM);
    EXPECT_EQ(task.readLine(), "stopped quit=0 get=1123");
    EXPECT_EQ(task.wait(), 0);
}

TEST_F(QueueTest, IdleDelayReturnsWhenAMessageArrives)
{
    HostHandle q = createHere("MQ$WAKE");
    Child writer({"putone", "MQ$WAKE", "32"});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HostIdleDelay(60000), 0);
    /* Returned on the message, long before the idle time was up. */
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    HostStatus status;
    EXPECT_EQ(get(q, status).size(), 32u);
    EXPECT_EQ(status, 0);

    Child task({"serve", "MQ$WOKEN"});
    ASSERT_EQ(task.readLine(), "ready");
    Child poster({"putone", "MQ$WOKEN", "20"});
    EXPECT_EQ(task.readLine(), "message 20");
}

TEST_F(QueueTest, APutAlwaysWakesASleepingReader)
{
    /* The reader waits 60 s per get: a put whose wake-up got lost while the
     * reader polled, announced its sleep or slept would stall its round trip
     * far beyond the 20 s this test waits. With "idle", a second thread of the
     * reader sleeps on the same queue in HostIdleDelay. */
    for (const char *variant : {"", "idle"}) {
        std::string name = std::string("MQ$SLEEPER") + variant;
        Child reader(std::vector<std::string>{"echo", name, variant});
        ASSERT_EQ(reader.readLine(), "ready");
        HostHandle q = 0;
        ASSERT_EQ(HostQueueOpen(name.c_str(), 0, &q), 0);
        /* Each put meets the reader at another point of its way to sleep:
         * still polling after messages (two at once make it poll), just past
         * the poll, asleep. */
        const int pausesUs[] = {0, 5, 20, 40, 50, 60, 80, 150, 400, 2000};
        for (int round = 0; round < 300; round++) {
            auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(pausesUs[round % 10]);
            while (std::chrono::steady_clock::now() < until) {
            }
            int burst = 1 + (round / 10) % 2;
            for (int i = 0; i < burst; i++)
                ASSERT_EQ(HostQueuePut(q, 0, "wake", 4, 0), 0);
            for (int i = 0; i < burst; i++)
                ASSERT_EQ(reader.readLine(20000), "got 4") << variant << " round " << round;
        }
        HostQueueClose(q, 0);

        /* Writers in three processes at once: the last message wakes it too. */
        std::vector<std::unique_ptr<Child>> writers;
        for (unsigned w = 0; w < 3; w++)
            writers.push_back(std::make_unique<Child>(std::vector<std::string>{"put", name, std::to_string(w), "2", "300", "100"}));
        for (auto &writer : writers)
            EXPECT_EQ(writer->readLine(), "done ok=600 full=0 other=0");
        unsigned got = 0;
        while (got < 1800 && reader.readLine(20000).compare(0, 4, "got ") == 0)
            got++;
        EXPECT_EQ(got, 1800u) << variant;
        EXPECT_EQ(HostServerQueueRequestQuit(name.c_str()), 0);
        EXPECT_EQ(reader.readLine(20000), "stopped");
        EXPECT_EQ(reader.wait(), 0);
    }
}

TEST_F(QueueTest, DefaultCapacityHoldsASecondOfBurst)
{
    createHere("MQ$BURST");
    bool found = false;
    HostServerQueueInfo info = hostrt_test::findQueue("MQ$BURST", found);
    ASSERT_TRUE(found);
    EXPECT_GE(info.capacity, 20u * 1000u * 1000u);
    Child writer({"burst", "MQ$BURST", "200000", "100"});
    EXPECT_EQ(writer.readLine(), "done ok=200000 full=0 other=0");
    info = hostrt_test::findQueue("MQ$BURST", found);
    EXPECT_EQ(info.depth, 200000u);
    EXPECT_EQ(info.dropped, 0u);
}

TEST_F(QueueTest, ManyWritersKeepEveryMessageWholeAndInOrder)
{
    constexpr unsigned kWriters = 4, kThreads = 4, kCount = 2000;
    HostHandle q = createHere("MQ$MANY");
    std::vector<std::unique_ptr<Child>> writers;
    for (unsigned w = 0; w < kWriters; w++)
        writers.push_back(std::make_unique<Child>(std::vector<std::string>{"put", "MQ$MANY", std::to_string(w),
                                                                           std::to_string(kThreads), std::to_string(kCount), "3000"}));
    /* Two threads of this process post too; a put refused as full counts as dropped. */
    std::atomic<unsigned> localOk{0}, localOther{0};
    std::vector<std::thread> local;
    for (unsigned t = 0; t < 2; t++)
        local.emplace_back([&, t] {
            for (unsigned seq = 0; seq < kCount; seq++) {
                std::string text = hostrt_test::makePayload(kWriters, t, seq, hostrt_test::payloadLength(t, seq, 3000));
                HostHandle h = 0;
                HostStatus s = HostQueueOpen("MQ$MANY", 0, &h);
                if (s == 0)
                    s = HostQueuePut(h, 0, text.data(), (uint16_t)text.size(), 0);
                HostQueueClose(h, 0);
                if (s == 0)
                    localOk++;
                else if (s != HOST_ERR_QUEUE_FULL)
                    localOther++;
            }
        });
    std::atomic<bool> writersDone{false};
    std::atomic<unsigned> writersOk{0}, writersOther{0};
    std::thread collector([&] {
        for (auto &writer : writers) {
            unsigned o = 0, f = 0, x = 0;
            std::string done = writer->readLine();
            if (sscanf(done.c_str(), "done ok=%u full=%u other=%u", &o, &f, &x) != 3)
                x = 1;
            writersOk += o;
            writersOther += x;
        }
        for (auto &t : local)
            t.join();
        writersDone.store(true);
    });

    std::map<std::pair<unsigned, unsigned>, int> lastSeq;
    unsigned received = 0, disorder = 0;
    const unsigned bad = takeUntilDone(q, writersDone, [&](unsigned w, unsigned t, unsigned s) {
        received++;
        auto key = std::make_pair(w, t);
        auto it = lastSeq.find(key);
        if (it != lastSeq.end() && (int)s <= it->second)
            disorder++;
        lastSeq[key] = (int)s;
        return true;
    });
    collector.join();
    EXPECT_EQ(writersOther.load() + localOther.load(), 0u);
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(disorder, 0u);
    /* Every accepted message arrived; every refused one was counted as dropped. */
    EXPECT_EQ(received, writersOk.load() + localOk.load());
    bool found = false;
    HostServerQueueInfo info = hostrt_test::findQueue("MQ$MANY", found);
    EXPECT_EQ(info.dropped, (uint64_t)(kWriters * kThreads * kCount + 2 * kCount - received));
    EXPECT_EQ(info.delivered, received);
}

TEST_F(QueueTest, HandlesAreCheckedAndOnlyTheCreatorReads)
{
    char buffer[16];
    uint16_t length = 0;
    for (HostHandle bogus : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
        EXPECT_EQ(HostQueuePut(bogus, 0, "x", 1, 0), HOST_ERR_QUEUE_HANDLE);
        EXPECT_EQ(HostQueueGet(bogus, buffer, sizeof buffer, 0, 0, &length), HOST_ERR_QUEUE_HANDLE);
        EXPECT_EQ(HostQueueClose(bogus, 0), HOST_ERR_QUEUE_HANDLE);
        EXPECT_EQ(HostQueueQuitPending(bogus), 0);
    }
    Child creator({"create", "MQ$OTHERS"});
    ASSERT_EQ(creator.readLine(), "ready open=0");
    HostHandle writer = 0;
    ASSERT_EQ(HostQueueOpen("MQ$OTHERS", 0, &writer), 0);
    EXPECT_NE(writer, 0u);
    EXPECT_EQ(HostQueueGet(writer, buffer, sizeof buffer, 0, 0, &length), HOST_ERR_QUEUE_DENIED);
    EXPECT_EQ(HostQueueClose(writer, 0), 0);
    EXPECT_EQ(HostQueueClose(writer, 0), HOST_ERR_QUEUE_HANDLE);
    EXPECT_EQ(HostQueuePut(writer, 0, "x", 1, 0), HOST_ERR_QUEUE_HANDLE);

    /* The creator's release comes with its last handle. */
    HostHandle a = createHere("MQ$TWICE");
    HostHandle b = 0;
    ASSERT_EQ(HostQueueOpen("MQ$TWICE", 0, &b), 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(HostQueueClose(a, 0), 0);
    Child stillThere({"putone", "MQ$TWICE", "10"});
    EXPECT_EQ(stillThere.readLine(), "open=0 put=0");
    EXPECT_EQ(HostQueueClose(b, 0), 0);
    Child gone({"putone", "MQ$TWICE", "10"});
    EXPECT_EQ(gone.readLine(), "open=1125 put=0");
}

/* Handles belong to the process, not to the thread that opened them: they
 * outlive that thread, and a close on one thread while others put on the
 * same handle leaves each put answering either taken or unknown handle. */
TEST_F(QueueTest, HandlesWorkAcrossThreadsAndClosesRacingWithPutsAreAnswered)
{
    HostHandle q = createHere("MQ$THREADS");
    HostHandle first = 0, second = 0;
    std::thread([&] {
        EXPECT_EQ(HostQueueOpen("MQ$THREADS", 0, &first), 0);
        EXPECT_EQ(HostQueueOpen("MQ$THREADS", 0, &second), 0);
    }).join();
    EXPECT_NE(first, second);
    EXPECT_EQ(HostQueuePut(first, 0, "a", 1, 0), 0);
    EXPECT_EQ(HostQueueClose(second, 0), 0);
    EXPECT_EQ(HostQueuePut(second, 0, "b", 1, 0), HOST_ERR_QUEUE_HANDLE);
    EXPECT_EQ(HostQueuePut(first, 0, "c", 1, 0), 0);
    EXPECT_EQ(HostQueueClose(first, 0), 0);
    EXPECT_EQ(HostQueueClose(first, 0), HOST_ERR_QUEUE_HANDLE);

    constexpr unsigned kOpeners = 4, kRounds = 3000;
    std::atomic<HostHandle> shared[kOpeners] = {};
    std::atomic<unsigned> taken{0}, other{0};
    std::atomic<bool> stop{false};
    auto count = [&](HostStatus s) {
        if (s == 0)
            taken++;
        else if (s != HOST_ERR_QUEUE_HANDLE)
            other++;
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kOpeners; t++) {
        threads.emplace_back([&, t] {
            for (unsigned i = 0; i < kRounds; i++) {
                HostHandle h = 0;
                if (HostQueueOpen("MQ$THREADS", 0, &h) != 0) {
                    other++;
                    continue;
                }
                count(HostQueuePut(h, 0, "open", 4, 0));
                /* Whoever takes it out closes it; a handle left there is closed by the next round. */
                HostHandle old = shared[t].exchange(h);
                if (old) {
                    EXPECT_EQ(HostQueueClose(old, 0), 0);
                }
            }
        });
        /* Puts on the handles of the opener, and closes some of them under its feet. */
        threads.emplace_back([&, t] {
            for (unsigned i = 0; !stop.load(); i++) {
                HostHandle h = shared[t].load();
                if (!h)
                    continue;
                count(HostQueuePut(h, 0, "other", 5, 0));
                if (i % 7 == 0 && shared[t].compare_exchange_strong(h, 0)) {
                    EXPECT_EQ(HostQueueClose(h, 0), 0);
                }
            }
        });
    }
    for (unsigned t = 0; t < kOpeners; t++)
        threads[2 * t].join();
    stop.store(true);
    for (unsigned t = 0; t < kOpeners; t++)
        threads[2 * t + 1].join();
    for (auto &h : shared) {
        if (h.load()) {
            EXPECT_EQ(HostQueueClose(h.load(), 0), 0);
        }
    }
    EXPECT_EQ(other.load(), 0u);

    unsigned received = 0;
    HostStatus status;
    while (get(q, status), status == 0)
        received++;
    EXPECT_EQ(status, HOST_ERR_QUEUE_EMPTY);
    EXPECT_EQ(received, taken.load() + 2);
}

/* The creator's last close on one thread while another of its threads
 * waits in a get of the same queue: the get answers empty until it sees the
 * handle closed, and the release lets go of the queue's file under nobody's
 * feet (the waiting reader looks at that file in its idle passes). */
TEST_F(QueueTest, TheCreatorsLastCloseWhileAnotherThreadWaitsInAGet)
{
    for (int round = 0; round < 20; round++) {
        HostHandle q = createHere("MQ$CLOSING");
        std::atomic<unsigned> gets{0}, other{0};
        std::thread reader([&] {
            char buffer[16];
            for (;;) {
                uint16_t length = 0;
                HostStatus status = HostQueueGet(q, buffer, sizeof buffer, 0, 1, &length);
                if (status == HOST_ERR_QUEUE_HANDLE)
                    return;
                if (status != HOST_ERR_QUEUE_EMPTY)
                    other++;
                gets++;
            }
        });
        /* Closed once the reader is in its waits; the bound is only for a slow machine. */
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (gets.load() < 3 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        EXPECT_EQ(HostQueueClose(q, 0), 0);
        reader.join();
        EXPECT_EQ(other.load(), 0u) << "round " << round;
        Child gone({"putone", "MQ$CLOSING", "10"});
        EXPECT_EQ(gone.readLine(), "open=1125 put=0") << "round " << round;
    }
}

/* Forks while other threads of the process create, open and close queues
 * (the table of queues and handles changes all the time): each child, which
 * comes along alone, finds that table whole, never half-changed by a thread
 * that did not come along, and puts like any other writer. One thread
 * creates and lists (a listing has the index looked at again): creators of
 * one process are kept apart by the directory's file lock, which
 * ThreadSanitizer does not see. */
TEST_F(QueueTest, AChildForkedWhileOtherThreadsChangeTheQueueTablePutsLikeAnyWriter)
{
#if defined(__SANITIZE_ADDRESS__)
    /* This toolchain's address sanitizer does not hold its allocator across
     * a fork: a child forked while a changing thread was inside malloc waits
     * for that lock for ever at its first allocation, whatever the runtime
     * does (a child hung in 2 of about 24 runs under it, never elsewhere). */
    GTEST_SKIP() << "the address sanitizer's allocator is not fork-safe beside allocating threads";
#endif
    HostHandle q = createHere("MQ$FORKING");
    std::atomic<bool> stop{false};
    std::vector<std::thread> changers;
    for (int t = 0; t < 2; t++)
        changers.emplace_back([&, t] {
            while (!stop.load()) {
                HostHandle created = 0, writer = 0;
                if (t == 0 && HostQueueCreate("MQ$CHANGING", 0, 0) == 0 && HostQueueOpen("MQ$CHANGING", 0, &created) == 0) {
                    EXPECT_EQ(HostQueueClose(created, 0), 0);
                }
                if (t == 0)
                    HostServerListQueues(nullptr, nullptr);
                if (HostQueueOpen("MQ$FORKING", 0, &writer) == 0) {
                    EXPECT_EQ(HostQueueClose(writer, 0), 0);
                }
            }
        });
    constexpr int kForks = 150;
    int failed = 0, received = 0;
    char buffer[16];
    for (int i = 0; i < kForks; i++) {
        pid_t child = fork();
        if (child == 0) {
            HostHandle w = 0;
            const std::string text = std::to_string(i);
            bool put = HostQueueOpen("MQ$FORKING", 0, &w) == 0 &&
                       HostQueuePut(w, 0, text.data(), (uint16_t)text.size(), 0) == 0;
            _exit(put ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        /* A child that waits for a lock nobody in it will let go of never
         * ends: it is given up on after a bound that is only for a slow machine. */
        int status = 0;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        pid_t ended = 0;
        while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (ended == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            failed++;
            printf("child %d: still in its open or put after 30 s\n", i);
            continue;
        }
        ASSERT_EQ(ended, child);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failed++;
            printf("child %d: %s %d\n", i, WIFEXITED(status) ? "exit" : "signal",
                   WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
            continue;
        }
        /* Its message; then an empty wait, in which the reader takes the
         * ended child's lane back. */
        uint16_t length = 0;
        EXPECT_EQ(HostQueueGet(q, buffer, sizeof buffer, 0, 5000, &length), 0) << "child " << i;
        EXPECT_EQ(std::string(buffer, length), std::to_string(i));
        received++;
        EXPECT_EQ(HostQueueGet(q, buffer, sizeof buffer, 0, 20, &length), HOST_ERR_QUEUE_EMPTY);
    }
    stop.store(true);
    for (auto &t : changers)
        t.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(received, kForks - failed);
    EXPECT_EQ(HostQueueClose(q, 0), 0);
}

/* Threads that each put once and end, many more of them than a queue has
 * lanes, while the reader does not look (so it takes no lane back): each
 * goes on in a lane an ended thread handed back. */
TEST_F(QueueTest, ShortLivedThreadsGoOnInTheLanesEndedThreadsHandedBack)
{
    HostHandle q = createHere("MQ$SHORT");
    HostHandle w = 0;
    ASSERT_EQ(HostQueueOpen("MQ$SHORT", 0, &w), 0);
    constexpr unsigned kThreads = 500, kAtOnce = 20;
    std::atomic<unsigned> refused{0};
    for (unsigned first = 0; first < kThreads; first += kAtOnce) {
        std::vector<std::thread> threads;
        for (unsigned t = first; t < first + kAtOnce; t++)
            threads.emplace_back([&, t] {
                const std::string message = std::to_string(t);
                if (HostQueuePut(w, 0, message.data(), (uint16_t)message.size(), 0) != 0)
                    refused++;
            });
        for (auto &t : threads)
            t.join();
    }
    EXPECT_EQ(refused.load(), 0u);
    std::vector<bool> seen(kThreads, false);
    HostStatus status;
    unsigned received = 0;
    for (std::string m; m = get(q, status), status == 0; received++) {
        unsigned t = (unsigned)std::stoul(m);
        ASSERT_LT(t, kThreads);
        EXPECT_FALSE(seen[t]) << t;
        seen[t] = true;
    }
    EXPECT_EQ(status, HOST_ERR_QUEUE_EMPTY);
    EXPECT_EQ(received, kThreads);
    EXPECT_EQ(HostQueueClose(w, 0), 0);
}

/* A process has more writing threads than a queue has lanes (and another
 * process writes too): the threads beyond the lanes go on in lanes their
 * process holds. First 200 threads put a message each into one queue, one
 * after the other, and stay, so their lanes stay held: every put is taken.
 * Then they flood a second queue beside a process of four threads, which
 * still finds a lane: every message arrives once, each thread's in order. */
TEST_F(QueueTest, MoreWritingThreadsThanLanesGoOnInTheLanesOfTheirProcess)
{
    constexpr unsigned kThreads = 200, kCount = 1000, kOtherThreads = 4, kOtherCount = 2000;
    HostHandle idle = createHere("MQ$HELD");
    HostHandle q = createHere("MQ$CROWD");
    HostHandle heldWriter = 0, w = 0;
    ASSERT_EQ(HostQueueOpen("MQ$HELD", 0, &heldWriter), 0);
    ASSERT_EQ(HostQueueOpen("MQ$CROWD", 0, &w), 0);
    auto put = [](HostHandle to, unsigned t, unsigned seq) {
        std::string text = hostrt_test::makePayload(0, t, seq, hostrt_test::payloadLength(t, seq, 100));
        return HostQueuePut(to, 0, text.data(), (uint16_t)text.size(), 0);
    };
    std::mutex lock;
    std::condition_variable changed;
    unsigned turn = 0;
    bool go = false;
    std::atomic<unsigned> heldRefused{0}, otherAnswers{0}, ready{0};
    std::atomic<bool> flooding{false};
    std::atomic<uint64_t> fullAnswers{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> g(lock);
                changed.wait(g, [&] { return turn == t; });
                if (put(heldWriter, t, 0) != 0)
                    heldRefused++;
                turn++;
                changed.notify_all();
                changed.wait(g, [&] { return go; });
            }
            /* The first half each put once and then flood together, holding
             * more lanes than there are; the second half come in while they
             * flood, into lanes whose threads are in the middle of their puts. */
            auto putAgain = [&](unsigned seq) {
                HostStatus s;
                while ((s = put(w, t, seq)) == HOST_ERR_QUEUE_FULL) {
                    fullAnswers++;
                    std::this_thread::yield();
                }
                if (s != 0)
                    otherAnswers++;
            };
            if (t < kThreads / 2) {
                putAgain(0);
                ready++;
                while (ready.load() < kThreads / 2)
                    std::this_thread::yield();
                flooding.store(true);
            } else {
                while (!flooding.load())
                    std::this_thread::yield();
                putAgain(0);
            }
            /* The queue may fill meanwhile: a refused put is tried again, so every message arrives. */
            for (unsigned seq = 1; seq < kCount; seq++) {
                putAgain(seq);
            }
        });
    {
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [&] { return turn == kThreads; });
    }
    EXPECT_EQ(heldRefused.load(), 0u) << "threads beyond the lanes were refused";

    Child other({"put", "MQ$CROWD", "1", std::to_string(kOtherThreads), std::to_string(kOtherCount), "100"});
    {
        std::lock_guard<std::mutex> g(lock);
        go = true;
    }
    changed.notify_all();
    std::atomic<bool> writersDone{false};
    unsigned otherOk = 0, otherFull = 0, otherOther = 1;
    std::thread collector([&] {
        if (sscanf(other.readLine().c_str(), "done ok=%u full=%u other=%u", &otherOk, &otherFull, &otherOther) != 3)
            otherOther = 1;
        for (auto &t : threads)
            t.join();
        writersDone.store(true);
    });

    std::vector<unsigned> next(kThreads, 0);
    std::map<unsigned, int> otherLast;
    unsigned otherReceived = 0, disorder = 0;
    const unsigned bad = takeUntilDone(q, writersDone, [&](unsigned writer, unsigned t, unsigned seq) {
        if (writer > 1 || t >= (writer == 0 ? kThreads : kOtherThreads))
            return false;
        if (writer == 0) {
            disorder += seq != next[t]; /* not a message lost, doubled or overtaken */
            next[t] = seq + 1;
            return true;
        }
        auto last = otherLast.find(t);
        disorder += last != otherLast.end() && (int)seq <= last->second;
        otherLast[t] = (int)seq;
        otherReceived++;
        return true;
    });
    collector.join();
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(disorder, 0u);
    EXPECT_EQ(otherAnswers.load(), 0u);
    EXPECT_EQ(otherOther, 0u);
    for (unsigned t = 0; t < kThreads; t++)
        EXPECT_EQ(next[t], kCount) << "thread " << t;
    EXPECT_EQ(otherReceived, otherOk) << "every put the other process was answered 0 for";
    EXPECT_GT(otherOk, 0u) << "a process with many threads left no lane to another one";
    bool found = false;
    HostServerQueueInfo info = hostrt_test::findQueue("MQ$CROWD", found);
    EXPECT_EQ(info.dropped, fullAnswers.load() + otherFull);
    printf("refused as full and tried again: %llu of %u puts; the other process: %u taken, %u refused\n",
           (unsigned long long)fullAnswers.load(), kThreads * kCount, otherOk, otherFull);

    std::vector<bool> seen(kThreads, false);
    HostStatus status;
    for (std::string m; m = get(idle, status), status == 0;) {
        unsigned writer, t, seq;
        ASSERT_TRUE(hostrt_test::checkPayload(m, writer, t, seq) && t < kThreads && seq == 0) << m;
        EXPECT_FALSE(seen[t]) << t;
        seen[t] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), (long)kThreads);
    EXPECT_EQ(HostQueueClose(w, 0), 0);
    EXPECT_EQ(HostQueueClose(heldWriter, 0), 0);
}

}  // namespace
