/*
 * queue_fault_test.cpp - the queue against what other processes do to it:
 * writers killed at any point of a put, a writer stopped in the middle of
 * one, the shared file overwritten field by field while readers and writers
 * run, creators killed in the middle of a create, and a forked child of a
 * creator. Real processes throughout. HOSTRT_SOAK=N multiplies the rounds.
 */
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <random>
#include <thread>

using hostrt_test::Child;
using hostrt_test::DataDirTest;

namespace {

unsigned soak()
{
    const char *value = getenv("HOSTRT_SOAK");
    int n = value ? atoi(value) : 1;
    return n > 0 ? (unsigned)n : 1;
}

/* Writers that a test stops are numbered from here. */
constexpr unsigned kStoppedWriters = 1000000;

/* Checks what a reader receives: every message whole, and from each writer
 * the messages 0, 1, 2... with none missing or twice (a writer killed in a
 * put loses at most that one message, which is then its last). */
struct Receiver {
    std::map<unsigned, int> last; /* writer -> last message number */
    std::atomic<unsigned> received{0};
    std::atomic<unsigned> receivedBelow{0}; /* from writers numbered below kStoppedWriters */
    std::atomic<bool> lateArrived{false};   /* a message of writer 1, the one putLateMessage starts */
    unsigned bad = 0, disorder = 0, damagedAnswers = 0;

    void take(HostStatus status, const std::string &text)
    {
        if (status == HOSTRT_ERR_QUEUE_DAMAGED) {
            damagedAnswers++;
            return;
        }
        unsigned w, t, s;
        if (status != 0 || !hostrt_test::checkPayload(text, w, t, s)) {
            bad++;
            return;
        }
        received++;
        if (w < kStoppedWriters)
            receivedBelow++;
        if (w == 1)
            lateArrived.store(true);
        auto it = last.find(w);
        int expected = it == last.end() ? 0 : it->second + 1;
        if ((int)s != expected)
            disorder++;
        last[w] = (int)s;
    }
    /* Gets while writers work, until done is set, then drains what is left. */
    void readUntil(HostHandle q, const std::atomic<bool> &done)
    {
        std::string buffer(65535, '\0');
        while (!done.load()) {
            uint16_t length = 0;
            HostStatus status = HostQueueGet(q, buffer.data(), 65535, 0, 10, &length);
            if (status != HOST_ERR_QUEUE_EMPTY)
                take(status, buffer.substr(0, length));
        }
        drain(q, 600);
    }
    /* Gets until the queue stays empty for quietMs. */
    void drain(HostHandle q, int quietMs)
    {
        std::string buffer(65535, '\0');
        auto quietSince = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(quietMs)) {
            uint16_t length = 0;
            HostStatus status = HostQueueGet(q, buffer.data(), 65535, 0, 10, &length);
            if (status == HOST_ERR_QUEUE_EMPTY)
                continue;
            take(status, buffer.substr(0, length));
            quietSince = std::chrono::steady_clock::now();
        }
    }
};

/* Once the damage stopped: a writer started then gets in as soon as the idle
 * reader has put the queue right, and the reader then takes its message.
 * Both are waited for, not given a fixed time, which a loaded machine can
 * overrun. */
void putLateMessage(const char *queue, const Receiver &receiver)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string answer;
    for (;;) {
        Child writer({"putone", queue, "100"});
        answer = writer.readLine();
        if (answer == "open=0 put=0" || std::chrono::steady_clock::now() >= giveUp)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(answer, "open=0 put=0");
    while (!receiver.lateArrived.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

/* One letter for a process's state (R, S, T stopped, Z...), '?' once it is gone. */
char processState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : '?';
}

/* The line a flooding writer ends with. Until it comes the reader must keep
 * receiving: once 60 s pass without a message (a bound only for a slow
 * machine) the wait ends as a failure that shows where everybody was. */
std::string lastLineWhileReceiving(Child &writer, const Receiver &receiver, const char *queue,
                                   const std::vector<std::unique_ptr<Child>> &writers)
{
    unsigned seen = receiver.received.load();
    for (;;) {
        const auto asked = std::chrono::steady_clock::now();
        std::string line = writer.readLine(60000);
        if (!line.empty() || std::chrono::steady_clock::now() - asked < std::chrono::seconds(59))
            return line; /* its line, or its end */
        const unsigned now = receiver.received.load();
        if (now != seen) {
            seen = now;
            continue;
        }
        bool found = false;
        HostServerQueueInfo info = hostrt_test::findQueue(queue, found);
        std::string states;
        for (auto &w : writers)
            states += std::to_string(w->pid()) + ":" + processState(w->pid()) + " ";
        ADD_FAILURE() << "no message for 60 s; received " << now << ", listed " << found << " depth " << info.depth
                      << " delivered " << info.delivered << " dropped " << info.dropped << " damaged " << info.damaged
                      << " skipped " << info.skipped << " at rest " << info.atRest << "; writers " << states;
        return line;
    }
}

class QueueFaultTest : public DataDirTest {
protected:
    std::string queueFile(const char *encodedName) { return hostrt_test::runtimeDirOf(dataDir) + "/queues/" + encodedName; }

    /* A writer that put one message of 10 bytes and ended, and the lane it
     * used: its number (-1 when none is found), its lock word as the writer
     * left it, and the queue's region open for writing (the caller closes it). */
    struct EndedWriter {
        pid_t pid = 0;
        int region = -1;
        int lane = -1;
        uint64_t lock = 0;
    };
    EndedWriter writerThatPutOnceAndEnded(const char *queue, const char *encodedName)
    {
        EndedWriter ended;
        Child writer({"putone", queue, "10"});
        EXPECT_EQ(writer.readLine(), "open=0 put=0");
        ended.pid = writer.pid();
        writer.closeInput();
        writer.wait();
        size_t bytes = 0;
        ended.region = hostrt_test::openQueueRegion(queueFile(encodedName), bytes);
        for (int i = 0; i < (int)hostrt::kLanes && ended.lane < 0 && ended.region >= 0; i++)
            if (pread(ended.region, &ended.lock, 8, (off_t)(hostrt::kLanesOffset + i * hostrt::kLaneStride)) == 8 &&
                ended.lock != 0)
                ended.lane = i;
        return ended;
    }
};

TEST_F(QueueFaultTest, WritersKilledAnywhereInAPutLoseNothingCommitted)
{
    /* Writers are killed after a random time in their loop of puts, four at
     * a time, thousands of times. Whatever a killed writer left (a claim, a
     * header without a commit, nothing) must cost the others nothing: every
     * message that arrives is whole, and each writer's arrive in order with
     * none missing. */
    HostHandle q = createHere("MQ$KILLED");
    const unsigned kills = 2000 * soak();
    std::atomic<bool> done{false};
    Receiver receiver;
    std::thread reader([&] { receiver.readUntil(q, done); });
    std::atomic<unsigned> nextWriter{0}, killed{0};
    std::vector<std::thread> killers;
    for (unsigned k = 0; k < 4; k++)
        killers.emplace_back([&, k] {
            std::mt19937 random(k + 1);
            while (true) {
                unsigned writer = nextWriter++;
                if (writer >= kills)
                    break;
                Child child({"writeloop", "MQ$KILLED", std::to_string(writer), "3000"});
                if (child.readLine() != "ready")
                    continue;
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
                child.signal(SIGKILL);
                if (child.wait() == -SIGKILL)
                    killed++;
            }
        });
    for (auto &t : killers)
        t.join();
    done.store(true);
    reader.join();

    bool found = false;
    HostServerQueueInfo info = hostrt_test::findQueue("MQ$KILLED", found);
    ASSERT_TRUE(found);
    printf("writers killed: %u, messages checked: %u, claims passed: %llu\n", killed.load(), receiver.received.load(),
           (unsigned long long)info.skipped);
    RecordProperty("killed", (int)killed.load());
    RecordProperty("messages", (int)receiver.received.load());
    EXPECT_EQ(killed.load(), kills);
    EXPECT_EQ(receiver.bad, 0u);
    EXPECT_EQ(receiver.disorder, 0u);
    EXPECT_EQ(receiver.damagedAnswers, 0u);
    EXPECT_EQ(info.damaged, 0u);
    EXPECT_EQ(info.depth, 0u);
    EXPECT_GT(receiver.received.load(), kills);
    EXPECT_EQ(info.delivered, receiver.received);
}

TEST_F(QueueFaultTest, AStoppedWriterCostsTheOthersNothing)
{
    /* One writer is stopped at a random point of its loop of puts, often in
     * the middle of one; three others then put as fast as they can. None of
     * their puts is refused or lost, and once the stopped writer goes on its
     * messages follow whole and in order too. */
    HostHandle q = createHere("MQ$STOPPED");
    const unsigned rounds = 20 * soak();
    Receiver receiver;
    std::atomic<bool> done{false};
    std::thread reader([&] { receiver.readUntil(q, done); });
    std::mt19937 random(7);
    unsigned othersOk = 0, othersRefused = 0;
    uint64_t passedWhileStopped = 0;
    for (unsigned round = 0; round < rounds; round++) {
        /* Each round starts once the others' messages so far have arrived and
         * puts less than the ring holds, so no put is refused however slowly
         * this reader reads. */
        for (int i = 0; i < 2000 && receiver.receivedBelow.load() < othersOk; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bool found = false;
        uint64_t skippedBefore = hostrt_test::findQueue("MQ$STOPPED", found).skipped;
        /* Short messages: most of its loop is then spent in the put itself. */
        Child stopped({"writeloop", "MQ$STOPPED", std::to_string(kStoppedWriters + round), "40"});
        ASSERT_EQ(stopped.readLine(), "ready");
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 2000));
        stopped.signal(SIGSTOP);
        std::vector<std::unique_ptr<Child>> others;
        for (unsigned w = 0; w < 3; w++)
            others.push_back(std::make_unique<Child>(std::vector<std::string>{
                "put", "MQ$STOPPED", std::to_string(round * 10 + w), "1", "10000", "200"}));
        for (auto &other : others) {
            unsigned ok = 0, full = 0, other_ = 0;
            std::string line = other->readLine();
            ASSERT_EQ(sscanf(line.c_str(), "done ok=%u full=%u other=%u", &ok, &full, &other_), 3) << line;
            othersOk += ok;
            othersRefused += full + other_;
        }
        passedWhileStopped += hostrt_test::findQueue("MQ$STOPPED", found).skipped - skippedBefore;
        stopped.signal(SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stopped.signal(SIGKILL);
        stopped.wait();
    }
    done.store(true);
    reader.join();
    printf("rounds: %u, stopped in the middle of a put: %llu, others' messages: %u\n", rounds,
           (unsigned long long)passedWhileStopped, othersOk);
    EXPECT_EQ(othersRefused, 0u);
    EXPECT_EQ(receiver.bad, 0u);
    EXPECT_EQ(receiver.disorder, 0u);
    EXPECT_EQ(receiver.damagedAnswers, 0u);
    EXPECT_GE(receiver.received.load(), othersOk);
}

TEST_F(QueueFaultTest, WritersStoppedAndContinuedAnywhereLoseNoAnsweredMessage)
{
    /* Four writers put as fast as they can into the smallest queue, which
     * is full much of the time; at random moments one of them is stopped and
     * continued again, anywhere in its puts. Every put answered 0 must
     * arrive, whole and in order: each writer tries a refused message again,
     * so its messages must arrive as 0, 1, 2 ... up to its last. */
    writeConfig("HOSTRT_QUEUE_CAPACITY = 131072\n");
    HostHandle q = createHere("MQ$PAUSED");
    constexpr unsigned kWriters = 4;
    const unsigned perWriter = 250000 * soak();
    std::atomic<bool> done{false};
    Receiver receiver;
    std::thread reader([&] { receiver.readUntil(q, done); });
    std::vector<std::unique_ptr<Child>> writers;
    for (unsigned w = 0; w < kWriters; w++)
        writers.push_back(std::make_unique<Child>(std::vector<std::string>{
            "flood", "MQ$PAUSED", std::to_string(w), std::to_string(perWriter), "120"}));
    std::atomic<bool> writing{true};
    std::atomic<unsigned> stops{0};
    std::thread stopper([&] {
        std::mt19937 random(11);
        while (writing.load()) {
            Child &writer = *writers[random() % kWriters];
            writer.signal(SIGSTOP);
            stops++;
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            writer.signal(SIGCONT);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        }
    });
    unsigned long long refused = 0;
    for (auto &writer : writers) {
        std::string line = lastLineWhileReceiving(*writer, receiver, "MQ$PAUSED", writers);
        unsigned ok = 0;
        unsigned long long full = 0;
        EXPECT_EQ(sscanf(line.c_str(), "done ok=%u refused=%llu", &ok, &full), 2) << line;
        EXPECT_EQ(ok, perWriter);
        refused += full;
    }
    writing.store(false);
    stopper.join();
    for (auto &writer : writers) {
        writer->closeInput();
        EXPECT_EQ(writer->wait(), 0);
    }
    done.store(true);
    reader.join();
    bool found = false;
    HostServerQueueInfo info = hostrt_test::findQueue("MQ$PAUSED", found);
    printf("puts answered 0: %u, refused and tried again: %llu, stops: %u\n", kWriters * perWriter, refused,
           stops.load());
    EXPECT_EQ(receiver.received.load(), kWriters * perWriter);
    for (unsigned w = 0; w < kWriters; w++)
        EXPECT_EQ(receiver.last[w], (int)perWriter - 1) << "writer " << w;
    EXPECT_EQ(receiver.bad, 0u);
    EXPECT_EQ(receiver.disorder, 0u);
    EXPECT_EQ(receiver.damagedAnswers, 0u);
    EXPECT_EQ(info.damaged, 0u);
    EXPECT_EQ(info.skipped, 0u);
    EXPECT_EQ(info.depth, 0u);
}

TEST_F(QueueFaultTest, WrittenPositionsMovedWhileWritersRunNeverMixDeliveries)
{
    /* Another process keeps moving the lanes' written positions and the
     * reader's published ones a little back or forth while two writers put.
     * Nothing delivered may differ from what one writer put; what is lost
     * is counted, and the queue goes on working. */
    writeConfig("HOSTRT_QUEUE_CAPACITY = 131072\n");
    HostHandle q = createHere("MQ$SHOVED");
    std::atomic<bool> done{false};
    Receiver receiver;
    std::thread reader([&] { receiver.readUntil(q, done); });
    std::vector<std::unique_ptr<Child>> writers;
    for (unsigned w = 0; w < 2; w++)
        writers.push_back(std::make_unique<Child>(std::vector<std::string>{
            "put", "MQ$SHOVED", std::to_string(10 + w), "1", std::to_string(30000 * soak()), "300"}));
    const unsigned rounds = 20000 * soak();
    Child shover({"corrupt", queueFile("q.MQ%24SHOVED"), std::to_string(rounds), "5", "lanes"});
    EXPECT_EQ(shover.readLine(), "done " + std::to_string(rounds));
    EXPECT_EQ(shover.wait(), 0);
    unsigned answered = 0;
    for (auto &writer : writers) {
        unsigned ok = 0, full = 0, other = 0;
        std::string line = writer->readLine();
        EXPECT_EQ(sscanf(line.c_str(), "done ok=%u full=%u other=%u", &ok, &full, &other), 3) << line;
        answered += ok;
        EXPECT_EQ(writer->wait(), 0);
    }
    putLateMessage("MQ$SHOVED", receiver);
    done.store(true);
    reader.join();
    bool found = false;
    HostServerQueueInfo info = hostrt_test::findQueue("MQ$SHOVED", found);
    printf("positions moved: %u, damage found: %llu, unread messages thrown away: %llu, delivered: %u\n", rounds,
           (unsigned long long)info.damaged, (unsigned long long)info.skipped, receiver.received.load());
    EXPECT_GT(info.damaged, 0u);
    EXPECT_EQ(receiver.bad, 0u);
    /* Every answered message arrived or was counted as thrown away. */
    EXPECT_GE(receiver.received.load() + info.skipped, answered + 1);
    EXPECT_EQ(receiver.last.count(1), 1u); /* the message put afterwards arrived */
}

TEST_F(QueueFaultTest, ShortenedAndStrangeRuntimeFilesCrashAndHangNobody)
{
    /* The named queue file shortened under a flood, the index emptied and
     * then replaced by a FIFO, a FIFO where a status line belongs: nobody
     * crashes or waits, the host log says what was refused, and the queue
     * is reached again at once or after the next create. */
    HostHandle q = createHere("MQ$SHRUNK");
    std::atomic<bool> done{false};
    Receiver receiver;
    std::thread reader([&] { receiver.readUntil(q, done); });
    std::string queues = hostrt_test::runtimeDirOf(dataDir) + "/queues";
    /* A helper's answer, past the host log's lines it echoes. */
    auto answerOf = [](Child &child) {
        std::string line;
        while ((line = child.readLine(10000)).compare(0, 5, "open=") != 0 && !line.empty()) {
        }
        return line;
    };
    Child writer({"put", "MQ$SHRUNK", "3", "2", "20000", "200"});
    for (off_t size : {(off_t)0, (off_t)100, (off_t)4095}) {
        ASSERT_EQ(truncate(queueFile("q.MQ%24SHRUNK").c_str(), size), 0);
        /* The reader writes its page back within an idle pass or two; until
         * then a new writer finds no queue there, and nobody faults. */
        std::string answer;
        for (int i = 0; i < 100 && answer != "open=0 put=0"; i++) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Child one({"putone", "MQ$SHRUNK", "64"});
            answer = answerOf(one);
        }
        EXPECT_EQ(answer, "open=0 put=0") << "shortened to " << size;
    }
    ASSERT_EQ(truncate((queues + "/.index").c_str(), 0), 0);
    {
        Child one({"putone", "MQ$SHRUNK", "64"});
        EXPECT_EQ(answerOf(one), "open=0 put=0") << "index emptied";
    }
    ASSERT_EQ(unlink((queues + "/.index").c_str()), 0);
    ASSERT_EQ(mkfifo((queues + "/.index").c_str(), 0600), 0);
    {
        Child one({"putone", "MQ$SHRUNK", "64"});
        EXPECT_EQ(answerOf(one), "open=0 put=0") << "index a FIFO";
    }
    /* A create replaces it with a real index. */
    ASSERT_EQ(HostQueueCreate("MQ$OTHER", 0, 0), 0);
    struct stat st;
    ASSERT_EQ(lstat((queues + "/.index").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    {
        Child one({"putone", "MQ$SHRUNK", "64"});
        EXPECT_EQ(answerOf(one), "open=0 put=0") << "index made anew";
    }
    std::string statusFifo = hostrt_test::runtimeDirOf(dataDir) + "/status/" + std::to_string(getpid()) + ".77";
    std::filesystem::create_directories(hostrt_test::runtimeDirOf(dataDir) + "/status");
    ASSERT_EQ(mkfifo(statusFifo.c_str(), 0600), 0);
    HostServerListStatusLines(nullptr, nullptr); /* would wait for a writer of the FIFO forever */
    EXPECT_NE(lstat(statusFifo.c_str(), &st), 0);
    std::string line = writer.readLine();
    EXPECT_EQ(line.compare(0, 8, "done ok="), 0) << line;
    EXPECT_EQ(writer.wait(), 0);
    done.store(true);
    reader.join();
    EXPECT_EQ(receiver.bad, 0u);
    std::ifstream log(dataDir + "/host.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(queues + "/.index is not a regular file"), std::string::npos) << text;
    EXPECT_NE(text.find(statusFifo + " is not a regular file"), std::string::npos) << text;
}

TEST_F(QueueFaultTest, OverwritingTheSharedFileCrashesNobodyAndIsRepaired)
{
    /* Another process writes random values over every header field and over
     * ring bytes, thousands of times, while two writer processes and this
     * reader work. Nobody crashes or hangs, the damage is counted, what is
     * delivered is whole, and afterwards the queue works as before. */
    writeConfig("HOSTRT_QUEUE_CAPACITY = 262144\n");
    HostHandle q = createHere("MQ$DAMAGE");
    const unsigned rounds = 4000 * soak();
    std::atomic<bool> done{false};
    Receiver receiver;
    std::thread reader([&] {
        std::string buffer(65535, '\0');
        while (!done.load()) {
            /* The container's way: an idle pass, then a drain. */
            HostIdleDelay(5);
            uint16_t length = 0;
            HostStatus status;
            while ((status = HostQueueGet(q, buffer.data(), 65535, 0, 0, &length)) != HOST_ERR_QUEUE_EMPTY &&
                   status != HOST_ERR_QUEUE_QUIT)
                receiver.take(status, buffer.substr(0, length));
            if (status == HOST_ERR_QUEUE_QUIT)
                break;
        }
    });
    /* Writers of one thread each: block owners written over can put two
     * lanes into one block, which a thread sanitizer inside one writer
     * process would rightly report as a race between its threads. */
    std::vector<std::unique_ptr<Child>> writers;
    for (unsigned w = 0; w < 4; w++)
        writers.push_back(std::make_unique<Child>(
            std::vector<std::string>{"put", "MQ$DAMAGE", std::to_string(10 + w), "1", std::to_string(20000 * soak()), "600"}));
    Child corrupter({"corrupt", queueFile("q.MQ%24DAMAGE"), std::to_string(rounds), "11"});
    EXPECT_EQ(corrupter.readLine(), "done " + std::to_string(rounds));
    EXPECT_EQ(corrupter.wait(), 0);
    for (auto &writer : writers) {
        std::string line = writer->readLine();
        EXPECT_EQ(line.compare(0, 8, "done ok="), 0) << line;
        EXPECT_EQ(writer->wait(), 0);
    }
    /* An idle pass repairs what the last writes broke. */
    putLateMessage("MQ$DAMAGE", receiver);
    /* Lanes the corrupter broke still count records until the reader's
     * sweep takes them back (their records then count as thrown away). */
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (bool listed = false; hostrt_test::findQueue("MQ$DAMAGE", listed).depth != 0 &&
                              std::chrono::steady_clock::now() < giveUp;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    done.store(true);
    HostServerQueueRequestQuit("MQ$DAMAGE");
    reader.join();

    bool found = false;
    HostServerQueueInfo info = hostrt_test::findQueue("MQ$DAMAGE", found);
    ASSERT_TRUE(found);
    printf("corruption rounds: %u, damage repaired: %llu, messages checked: %u\n", rounds,
           (unsigned long long)info.damaged, receiver.received.load());
    EXPECT_GT(info.damaged, 0u);
    EXPECT_EQ(receiver.bad, 0u);
    /* The last message (writer 1), put after the damage stopped, arrived whole. */
    EXPECT_EQ(receiver.last.count(1), 1u);
    EXPECT_EQ(info.depth, 0u);
}

TEST_F(QueueFaultTest, ARecordWrittenOverWhereTheReaderReadsItIsPassedAndCounted)
{
    /* One lane whose records the reader already knows to be whole (it read
     * the lane's written position for the first get): a record written over
     * in place after that fails its check. Each row spoils another byte of
     * the second record; that get answers damage, the next one delivers the
     * third message whole, and the counts say so. */
    struct Row {
        const char *what;
        size_t offset; /* from the record's start */
    };
    const Row rows[] = {
        {"message byte", hostrt::kRecordHeaderBytes + 50},
        {"stamp", 8},
        {"check", 16},
        {nullptr, 0},
    };
    const std::string texts[3] = {std::string(100, 'a'), std::string(100, 'b'), std::string(100, 'c')};
    unsigned round = 0;
    for (const Row *row = rows; row->what; row++, round++) {
        SCOPED_TRACE(row->what);
        const std::string name = "MQ$SPOILED" + std::to_string(round);
        HostHandle q = createHere(name.c_str());
        for (const std::string &text : texts)
            ASSERT_EQ(HostQueuePut(q, 0, text.data(), (uint16_t)text.size(), 0), 0);
        size_t bytes = 0;
        int fd = hostrt_test::openQueueRegion(queueFile(("q.MQ%24SPOILED" + std::to_string(round)).c_str()), bytes);
        ASSERT_GE(fd, 0);
        auto *base = static_cast<unsigned char *>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        close(fd);
        ASSERT_NE(base, MAP_FAILED);
        char buffer[512];
        uint16_t length = 0;
        ASSERT_EQ(HostQueueGet(q, buffer, sizeof buffer, 0, 0, &length), 0);
        EXPECT_EQ(std::string(buffer, length), texts[0]);
        auto *second = static_cast<unsigned char *>(
            memmem(base + hostrt::kDataOffset, bytes - hostrt::kDataOffset, texts[1].data(), texts[1].size()));
        ASSERT_NE(second, nullptr);
        second[row->offset - hostrt::kRecordHeaderBytes] ^= 0x01;
        EXPECT_EQ(HostQueueGet(q, buffer, sizeof buffer, 0, 0, &length), HOSTRT_ERR_QUEUE_DAMAGED);
        ASSERT_EQ(HostQueueGet(q, buffer, sizeof buffer, 0, 0, &length), 0);
        EXPECT_EQ(std::string(buffer, length), texts[2]);
        EXPECT_EQ(HostQueueGet(q, buffer, sizeof buffer, 0, 0, &length), HOST_ERR_QUEUE_EMPTY);
        munmap(base, bytes);
        bool found = false;
        HostServerQueueInfo info = hostrt_test::findQueue(name, found);
        ASSERT_TRUE(found);
        EXPECT_EQ(info.damaged, 1u);
        EXPECT_EQ(info.delivered, 2u);
        EXPECT_EQ(info.depth, 0u);
        EXPECT_EQ(HostQueueClose(q, 0), 0);
    }
}

TEST_F(QueueFaultTest, OneWriteIntoTheHeaderLocksWritersOutForOneIdlePassAtMost)
{
    /* Each row breaks one field that a new writer checks; the reader, idle
     * as the container is, puts it right, and a writer gets in again. */
    HostHandle q = createHere("MQ$FLAGS");
    std::atomic<bool> stop{false};
    std::thread idler([&] {
        while (!stop.load())
            HostIdleDelay(20);
    });
    /* The identity is read from the named file (never mapped); the
     * region's own copy of it and the retired flag are what writers check
     * once mapped. */
    const struct {
        const char *field;
        bool inRegion;
        uint64_t value;
    } rows[] = {{"magic", false, 0},          {"version", false, 99},   {"capacity", false, 4096},
                {"name", false, 0x4141414141414141ull}, {"region pid", false, 1}, {"region handle", false, 0},
                {"magic", true, 0},           {"version", true, 99},    {"retired", true, 1},
                {nullptr, false, 0}};
    std::string file = queueFile("q.MQ%24FLAGS");
    bool found = false;
    for (int i = 0; rows[i].field; i++) {
        const hostrt_test::HeaderField *field = nullptr;
        for (const auto &f : hostrt_test::kHeaderFields)
            if (std::string(f.name) == rows[i].field)
                field = &f;
        ASSERT_NE(field, nullptr);
        uint64_t before = hostrt_test::findQueue("MQ$FLAGS", found).damaged;
        Child poke({"poke", (rows[i].inRegion ? "region:" : "") + file, std::to_string(field->offset),
                    std::to_string(field->size), std::to_string(rows[i].value)});
        ASSERT_EQ(poke.readLine(), "poked");
        /* The idle reader counts the damage once it has put it right; a
         * writer started after that gets in. How soon that is depends on the
         * scheduler, so the test waits for it rather than for a time. */
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (hostrt_test::findQueue("MQ$FLAGS", found).damaged <= before &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GT(hostrt_test::findQueue("MQ$FLAGS", found).damaged, before) << rows[i].field;
        Child writer({"putone", "MQ$FLAGS", "64"});
        EXPECT_EQ(writer.readLine(), "open=0 put=0") << rows[i].field;
        std::string buffer(512, '\0');
        uint16_t length = 0;
        EXPECT_EQ(HostQueueGet(q, buffer.data(), 512, 0, 5000, &length), 0) << rows[i].field;
        EXPECT_EQ(length, 64u) << rows[i].field;
    }
    stop.store(true);
    idler.join();
}

TEST_F(QueueFaultTest, NobodyWaitsForAHeldDirectoryLock)
{
    /* Another process holds the directory lock for good. A writer that meets
     * a queue whose creator is gone answers at once; a create answers
     * "try once more" after its short try; both come back. */
    Child creator({"create", "MQ$LOCKED"});
    ASSERT_EQ(creator.readLine(), "ready open=0");
    HostHandle q = 0;
    ASSERT_EQ(HostQueueOpen("MQ$LOCKED", 0, &q), 0);
    ASSERT_EQ(HostQueueClose(q, 0), 0);
    creator.signal(SIGKILL);
    creator.wait();
    {
        Child holder({"holdlock", hostrt_test::runtimeDirOf(dataDir) + "/queues/.create"});
        ASSERT_EQ(holder.readLine(), "held");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(HostQueueOpen("MQ$LOCKED", 0, &q), HOST_ERR_QUEUE_ABSENT);
        Child writer({"putone", "MQ$LOCKED", "10"});
        EXPECT_EQ(writer.readLine(20000), "open=1125 put=0");
        EXPECT_EQ(HostQueueCreate("MQ$LOCKED", 0, 0), HOST_ERR_QUEUE_RETRY);
    }
    /* With the lock free again the name is taken at once. */
    q = createHere("MQ$LOCKED");
    EXPECT_EQ(HostQueueClose(q, 0), 0);
}

TEST_F(QueueFaultTest, CreatorKilledInTheMiddleOfACreateLeavesNothingBehind)
{
    /* A large ring takes a while to set up; its creator is killed at random
     * points of it. The next listing, and the next create, leave nothing of
     * it: no half-built file, no stale queue, no index entry. */
    writeConfig("HOSTRT_QUEUE_CAPACITY = 67108864\n");
    std::mt19937 random(3);
    std::string queues = hostrt_test::runtimeDirOf(dataDir) + "/queues";
    for (unsigned round = 0; round < 20 * soak(); round++) {
        {
            Child creator({"create", "MQ$HALF"});
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
            creator.signal(SIGKILL);
            creator.wait();
        }
        if (round % 2 == 0)
            HostServerListQueues(nullptr, nullptr);
        else
            ASSERT_EQ(HostQueueCreate("MQ$OTHER", 0, 0), 0);
        EXPECT_EQ(hostrt_test::entriesOf(queues, {".index", ".create", "q.MQ%24OTHER"}), "") << "round " << round;
        HostHandle q = 0;
        EXPECT_EQ(HostQueueOpen("MQ$HALF", 0, &q), HOST_ERR_QUEUE_ABSENT);
        if (round % 2 == 1) {
            ASSERT_EQ(HostQueueOpen("MQ$OTHER", 0, &q), 0);
            EXPECT_EQ(HostQueueClose(q, 0), 0);
        }
    }
    /* And the name is free for a new creator. */
    HostHandle q = createHere("MQ$HALF");
    EXPECT_EQ(HostQueueClose(q, 0), 0);
}

TEST_F(QueueFaultTest, ADamagedLaneWhoseWriterDiedInAPutGoesBackAndTheReaderRests)
{
    /* A writer killed in the middle of a put leaves its lane with a put
     * begun and never ended; when that lane is damaged as well, the reader
     * can never see the put end. The lane must still go back once its
     * process is seen gone: else it is lost to writers for good and the
     * reader, which sees it waiting, never rests. */
    HostHandle q = createHere("MQ$BUSYDEAD");
    const EndedWriter ended = writerThatPutOnceAndEnded("MQ$BUSYDEAD", "q.MQ%24BUSYDEAD");
    const pid_t dead = ended.pid;
    const int fd = ended.region, lane = ended.lane;
    const uint64_t lock = ended.lock;
    ASSERT_GE(fd, 0);
    ASSERT_GE(lane, 0);
    /* In the dead writer's name (its thread's end gave the lane back), its
     * next put begun (the begun word, word 4, one ahead of the ended one,
     * word 5), with a written position no put makes. */
    const off_t at = (off_t)(hostrt::kLanesOffset + lane * hostrt::kLaneStride);
    uint64_t held = (lock & ~((1ull << 33) - 1)) | ((uint64_t)(uint32_t)dead << 1);
    uint64_t written = 0, begun = 0;
    ASSERT_EQ(pread(fd, &written, 8, at + 16), 8);
    ASSERT_EQ(pread(fd, &begun, 8, at + 40), 8);
    written += 8;
    begun += 1;
    ASSERT_EQ(pwrite(fd, &held, 8, at), 8);
    ASSERT_EQ(pwrite(fd, &begun, 8, at + 32), 8);
    ASSERT_EQ(pwrite(fd, &written, 8, at + 16), 8);
    close(fd);
    char buffer[64];
    uint16_t length = 0;
    EXPECT_EQ(HostQueueGet(q, buffer, sizeof buffer, 0, 0, &length), (HostStatus)HOSTRT_ERR_QUEUE_DAMAGED);
    /* The process is looked at once a second at most; the bound is only for a slow machine. */
    bool found = false, rested = false;
    for (int i = 0; i < 600 && !rested; i++) {
        HostQueueGet(q, buffer, sizeof buffer, 0, 50, &length);
        rested = hostrt_test::findQueue("MQ$BUSYDEAD", found).atRest != 0;
    }
    EXPECT_TRUE(rested);
    EXPECT_EQ(hostrt_test::findQueue("MQ$BUSYDEAD", found).skipped, 1u);
    /* And the queue goes on delivering. */
    Child next({"putone", "MQ$BUSYDEAD", "12"});
    EXPECT_EQ(next.readLine(), "open=0 put=0");
    EXPECT_EQ(HostQueueGet(q, buffer, sizeof buffer, 0, 5000, &length), 0);
    EXPECT_EQ(length, 12u);
    next.closeInput();
    next.wait();
    EXPECT_EQ(HostQueueClose(q, 0), 0);
}

TEST_F(QueueFaultTest, ALaneTakenBackShowsItsNextOwnerNoneOfTheLastOwnersRecords)
{
    /* A writer put one message and ended; the reader took it and then the
     * lane back. The next writer to claim that lane is killed (or stopped)
     * right after its claim, before it put anything: the lane must not show
     * the last owner's record as waiting in it, nor, once the reader takes
     * it back again, as thrown away. */
    HostHandle q = createHere("MQ$RECLAIM");
    const EndedWriter ended = writerThatPutOnceAndEnded("MQ$RECLAIM", "q.MQ%24RECLAIM");
    ASSERT_GE(ended.region, 0);
    ASSERT_GE(ended.lane, 0);
    const int fd = ended.region;
    char buffer[64];
    uint16_t length = 0;
    ASSERT_EQ(HostQueueGet(q, buffer, sizeof buffer, 0, 5000, &length), 0);
    const off_t at = (off_t)(hostrt::kLanesOffset + ended.lane * hostrt::kLaneStride);
    /* The reader's idle passes take the lane back (its writer ended); the bound is only for a slow machine. */
    auto takenBack = [&] {
        uint64_t now = ~0ull;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < giveUp &&
               (pread(fd, &now, 8, at) != 8 || now != 0))
            HostQueueGet(q, buffer, sizeof buffer, 0, 20, &length);
        return now == 0;
    };
    ASSERT_TRUE(takenBack());
    /* A claim in the dead writer's name, of a new epoch, and nothing after it. */
    const uint64_t epoch = ((ended.lock >> 33) + 1) & 0x7FFFFFFF;
    const uint64_t claimed = ((epoch ? epoch : 1) << 33) | ((uint64_t)(uint32_t)ended.pid << 1);
    ASSERT_EQ(pwrite(fd, &claimed, 8, at), 8);
    bool found = false;
    HostServerQueueInfo info = hostrt_test::findQueue("MQ$RECLAIM", found);
    ASSERT_TRUE(found);
    EXPECT_EQ(info.depth, 0u);
    ASSERT_TRUE(takenBack());
    close(fd);
    info = hostrt_test::findQueue("MQ$RECLAIM", found);
    EXPECT_EQ(info.skipped, 0u);
    EXPECT_EQ(info.delivered, 1u);
    EXPECT_EQ(info.damaged, 0u);
    EXPECT_EQ(HostQueueClose(q, 0), 0);
}

TEST_F(QueueFaultTest, ForkedChildOfACreatorSeesItsParentsQueueAsAnyWriterDoes)
{
    Child parent({"forker", "MQ$FORKED"});
    std::string ready = parent.readLine();
    int child = 0;
    ASSERT_EQ(sscanf(ready.c_str(), "ready child=%d", &child), 1) << ready;
    parent.send("1");
    EXPECT_EQ(parent.readLine(), "open=0 put=0");
    parent.signal(SIGKILL);
    EXPECT_EQ(parent.wait(), -SIGKILL);
    /* Past the time a writer trusts its cached look at the creator. */
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    parent.send("1");
    EXPECT_EQ(parent.readLine(), "open=1125 put=0");
    /* The child ends at the end of its input (a zombie of whoever adopted it counts as ended). */
    parent.closeInput();
    auto running = [child] {
        const char state = processState(child);
        return state != '?' && state != 'Z';
    };
    for (int i = 0; i < 500 && running(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(running());
}

}  // namespace
