/*
 * queue_helper.cpp - a separate process for the runtime's tests: a queue
 * creator, a reader task, a writer (single, threaded or in bursts), a writer
 * running as another user, or a status-line owner. It reports on standard
 * output, one line per fact, and waits on standard input where the test
 * decides when it ends.
 *
 *   create NAME                         create, open, "ready", wait for stdin to close
 *   serve NAME                          add-in task: create, open, "ready", idle until asked to stop, "stopped quit=Q get=S"
 *   echo NAME [idle]                    create, open, "ready", then "got N" per message read with a 60 s get, until a
 *                                       quit request; with idle, a second thread sleeps in HostIdleDelay meanwhile
 *   put NAME WRITER THREADS COUNT MAX   per message open+put+close; "done ok=N full=N other=N"
 *   burst NAME COUNT SIZE               one handle, COUNT puts of SIZE bytes; "done ok=N full=N other=N"
 *   putone NAME LENGTH [UID]            (as user UID) open and put one message; "open=S put=S"
 *   statusline TITLE TEXT               a status line with that text, "ready", wait for stdin to close
 *   writeloop NAME WRITER MAX           "ready", then open+put+close of messages 0, 1, 2... until killed;
 *                                       a refused put is tried again with the same message
 *   flood NAME WRITER COUNT MAX         one kept handle, messages 0 .. COUNT-1 as fast as it can; a refused put
 *                                       is tried again with the same message; "done ok=COUNT refused=R"
 *                                       (or "open=S", "put=S"), then waits for stdin to close
 *   corrupt PATH ROUNDS SEED [lanes]    maps the region of the queue file PATH and writes ROUNDS random values
 *                                       over its header fields, lanes, block table and data, one every few
 *                                       microseconds (with lanes: only the lanes' written positions and
 *                                       the reader's published ones, moved back or forth a little); "done N"
 *   poke PATH OFFSET SIZE VALUE         writes VALUE (SIZE bytes, 1 to 8) at OFFSET of the file (of the queue's
 *                                       region for PATH region:FILE); "poked"
 *   holdlock PATH                       takes an exclusive flock on PATH, "held", waits for stdin to close
 *   forker NAME                         create, open, fork a child, "ready child=PID", then sleep until killed;
 *                                       the child does open+put+close per byte read ("open=S put=S") until EOF
 */
#include "platform/runtime/host_catalogue.h"
#include "test_support.h"

#include <atomic>
#include <cstdarg>
#include <fcntl.h>
#include <grp.h>
#include <random>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>

namespace {

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    printf("\n");
    fflush(stdout);
}

void waitForInputEnd()
{
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
}

int create(const char *name)
{
    HostStatus s = HostQueueCreate(name, 0, 0);
    if (s != 0) {
        say("create=%u", (unsigned)s);
        return 1;
    }
    HostHandle q = 0;
    s = HostQueueOpen(name, 0, &q);
    say("ready open=%u", (unsigned)s);
    waitForInputEnd();
    HostQueueClose(q, 0);
    return 0;
}

int serve(const char *name, char **argv)
{
    char *args[] = {argv[0], nullptr};
    if (HostAddInInit(1, args) != 0)
        return 1;
    /* A test that lists queues without pause holds the directory lock most
     * of the time; "try once more" is then the answer, and a task tries again. */
    HostStatus created;
    for (int attempt = 0; (created = HostQueueCreate(name, 0, 0)) == HOST_ERR_QUEUE_RETRY && attempt < 50; attempt++) {
    }
    if (created != 0)
        return 1;
    HostHandle q = 0;
    if (HostQueueOpen(name, 0, &q) != 0)
        return 1;
    say("ready");
    while (!HostIdleDelay(60000)) {
        char buffer[512];
        uint16_t length = 0;
        while (HostQueueGet(q, buffer, sizeof buffer - 1, 0, 0, &length) == 0)
            say("message %u", (unsigned)length);
    }
    char buffer[16];
    uint16_t length = 0;
    HostStatus get = HostQueueGet(q, buffer, sizeof buffer, 0, 0, &length);
    say("stopped quit=%d get=%u", HostQueueQuitPending(q), (unsigned)get);
    HostQueueClose(q, 0);
    HostAddInTerm(0);
    return 0;
}

int echo(const char *name, bool idleToo)
{
    if (HostQueueCreate(name, 0, 0) != 0)
        return 1;
    HostHandle q = 0;
    if (HostQueueOpen(name, 0, &q) != 0)
        return 1;
    /* A second sleeper on the same queue: a wake-up must reach both. */
    std::atomic<bool> stop{false};
    std::thread idler;
    if (idleToo)
        idler = std::thread([&] {
            while (!stop.load() && !HostIdleDelay(60000)) {
            }
        });
    say("ready");
    char buffer[512];
    uint16_t length = 0;
    HostStatus s;
    while ((s = HostQueueGet(q, buffer, sizeof buffer, 0, 60000, &length)) != HOST_ERR_QUEUE_QUIT)
        say(s == 0 ? "got %u" : "status %u", s == 0 ? (unsigned)length : (unsigned)s);
    stop.store(true);
    if (idler.joinable())
        idler.join();
    say("stopped");
    HostQueueClose(q, 0);
    return 0;
}

struct Counts {
    std::atomic<unsigned> ok{0}, full{0}, other{0};
    void count(HostStatus s)
    {
        if (s == 0)
            ok++;
        else if (s == HOST_ERR_QUEUE_FULL)
            full++;
        else
            other++;
    }
};

int put(const char *name, unsigned writer, unsigned threads, unsigned count, size_t maxLength)
{
    Counts counts;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; t++)
        workers.emplace_back([&, t] {
            for (unsigned seq = 0; seq < count; seq++) {
                std::string text = hostrt_test::makePayload(writer, t, seq, hostrt_test::payloadLength(t, seq, maxLength));
                HostHandle q = 0;
                HostStatus s = HostQueueOpen(name, 0, &q);
                if (s == 0) {
                    s = HostQueuePut(q, 0, text.data(), (uint16_t)text.size(), 0);
                    HostQueueClose(q, 0);
                }
                counts.count(s);
            }
        });
    for (auto &w : workers)
        w.join();
    say("done ok=%u full=%u other=%u", counts.ok.load(), counts.full.load(), counts.other.load());
    return 0;
}

int burst(const char *name, unsigned count, size_t size)
{
    HostHandle q = 0;
    HostStatus s = HostQueueOpen(name, 0, &q);
    if (s != 0) {
        say("open=%u", (unsigned)s);
        return 1;
    }
    Counts counts;
    std::string text(size, 'b');
    for (unsigned i = 0; i < count; i++)
        counts.count(HostQueuePut(q, 0, text.data(), (uint16_t)text.size(), 0));
    HostQueueClose(q, 0);
    say("done ok=%u full=%u other=%u", counts.ok.load(), counts.full.load(), counts.other.load());
    return 0;
}

int putOne(const char *name, size_t length, const char *uid)
{
    if (uid) {
        gid_t gid = (gid_t)atoi(uid);
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid((uid_t)atoi(uid)) != 0) {
            say("setuid failed");
            return 1;
        }
        HostRuntimeInit(0, nullptr);
    }
    std::string text = hostrt_test::makePayload(1, 0, 0, length);
    HostHandle q = 0;
    HostStatus open = HostQueueOpen(name, 0, &q);
    HostStatus put = open == 0 ? HostQueuePut(q, 0, text.data(), (uint16_t)text.size(), 0) : 0;
    if (open == 0)
        HostQueueClose(q, 0);
    say("open=%u put=%u", (unsigned)open, (unsigned)put);
    return 0;
}

int statusLine(const char *title, const char *text)
{
    HostHandle line = HostStatusLineCreate(title);
    HostAddInSetDefaults(nullptr, line);
    HostStatusById(1, text);
    say("ready line=%u", (unsigned)line);
    waitForInputEnd();
    return 0;
}

int writeLoop(const char *name, unsigned writer, size_t maxLength)
{
    say("ready");
    for (unsigned seq = 0;;) {
        std::string text = hostrt_test::makePayload(writer, 0, seq, hostrt_test::payloadLength(0, seq, maxLength));
        HostHandle q = 0;
        HostStatus s = HostQueueOpen(name, 0, &q);
        if (s == 0) {
            s = HostQueuePut(q, 0, text.data(), (uint16_t)text.size(), 0);
            HostQueueClose(q, 0);
        }
        if (s == 0)
            seq++;
    }
}

int floodQueue(const char *name, unsigned writer, unsigned count, size_t maxLength)
{
    HostHandle q = 0;
    HostStatus s = HostQueueOpen(name, 0, &q);
    if (s != 0) {
        say("open=%u", (unsigned)s);
        return 1;
    }
    unsigned long long refused = 0;
    for (unsigned seq = 0; seq < count;) {
        std::string text = hostrt_test::makePayload(writer, 0, seq, hostrt_test::payloadLength(0, seq, maxLength));
        s = HostQueuePut(q, 0, text.data(), (uint16_t)text.size(), 0);
        if (s == 0) {
            seq++;
        } else if (s == HOST_ERR_QUEUE_FULL) {
            refused++;
            std::this_thread::yield();
        } else {
            say("put=%u", (unsigned)s);
            return 1;
        }
    }
    HostQueueClose(q, 0);
    say("done ok=%u refused=%llu", count, refused);
    return 0;
}

/* The test that reads its line may still stop and continue it: it ends
 * only when told (a stop that came while the sanitizers' check at exit
 * holds the process would leave it hanging there). */
int flood(const char *name, unsigned writer, unsigned count, size_t maxLength)
{
    int result = floodQueue(name, writer, count, maxLength);
    waitForInputEnd();
    return result;
}

/* A lane whose lock word is set, or any lane when none is. */
static unsigned heldLane(const unsigned char *base, std::mt19937_64 &random)
{
    unsigned start = (unsigned)(random() % hostrt::kLanes);
    for (unsigned i = 0; i < hostrt::kLanes; i++) {
        unsigned lane = (start + i) % hostrt::kLanes;
        uint64_t lock;
        memcpy(&lock, base + hostrt::kLanesOffset + lane * hostrt::kLaneStride, sizeof lock);
        if (lock != 0)
            return lane;
    }
    return (unsigned)(random() % hostrt::kLanes);
}

/* Waits up to 10 s for a writer to take a lane, so the moves start with the writers. */
static void awaitHeldLane(const unsigned char *base)
{
    for (int tries = 0; tries < 100000; tries++) {
        for (unsigned lane = 0; lane < hostrt::kLanes; lane++) {
            uint64_t lock;
            memcpy(&lock, base + hostrt::kLanesOffset + lane * hostrt::kLaneStride, sizeof lock);
            if (lock != 0)
                return;
        }
        usleep(100);
    }
}

int corrupt(const char *path, unsigned rounds, unsigned seed, bool lanesOnly)
{
    size_t bytes = 0;
    int fd = hostrt_test::openQueueRegion(path, bytes);
    if (fd < 0)
        return 1;
    auto *base = static_cast<unsigned char *>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (base == MAP_FAILED)
        return 1;
    std::mt19937_64 random(seed);
    /* Where the words that steer writers and the reader lie: the lanes'
     * lock, first block, written position and count, the reader's page and
     * the blocks' owners and links. */
    const size_t tables = hostrt::kDataOffset - hostrt::kLanesOffset;
    if (lanesOnly)
        awaitHeldLane(base);
    for (unsigned round = 0; round < rounds; round++) {
        uint64_t value = random();
        size_t offset, size;
        if (lanesOnly) {
            /* A written position (word 2 of a lane) or the reader's published position (word 1 of its entry),
             * of a lane some writer holds: a free lane's words steer nobody, and a round spent on one would
             * leave it to the scheduler whether the writers' lanes are hit at all. */
            unsigned lane = heldLane(base, random);
            offset = round % 2 ? hostrt::kLanesOffset + lane * hostrt::kLaneStride + 16 : hostrt::kReaderOffset + lane * 32 + 8;
            memcpy(&value, base + offset, 8);
            value += (random() % 16) * 16 - 128;
            memcpy(base + offset, &value, 8);
            usleep(20);
            continue;
        }
        switch (round % 4) {
        case 0: {
            const hostrt_test::HeaderField &field = hostrt_test::kHeaderFields[(round / 4) % hostrt_test::kHeaderFieldCount];
            offset = field.offset;
            size = field.size;
            break;
        }
        case 1:
            offset = hostrt::kLanesOffset + (random() % (tables / 8)) * 8;
            size = 8;
            break;
        case 2: /* a lane's words moved a little, back or forth: the harder case */
            offset = hostrt::kLanesOffset + (random() % hostrt::kLanes) * hostrt::kLaneStride + 8 * (random() % 4);
            size = 8;
            memcpy(&value, base + offset, 8);
            value += (random() % 64) * 16 - 512;
            break;
        default:
            offset = hostrt::kDataOffset + random() % (bytes - hostrt::kDataOffset - 8);
            size = 1 + random() % 8;
            break;
        }
        memcpy(base + offset, &value, size);
        usleep(20);
    }
    munmap(base, bytes);
    close(fd);
    say("done %u", rounds);
    return 0;
}

/* PATH "region:FILE" writes into the shared region that queue file names. */
int poke(const char *path, size_t offset, size_t size, uint64_t value)
{
    size_t bytes = 0;
    int fd = strncmp(path, "region:", 7) == 0 ? hostrt_test::openQueueRegion(path + 7, bytes) : open(path, O_RDWR);
    if (fd < 0 || size < 1 || size > 8 || pwrite(fd, &value, size, (off_t)offset) != (ssize_t)size)
        return 1;
    close(fd);
    say("poked");
    return 0;
}

int holdLock(const char *path)
{
    int fd = open(path, O_RDWR | O_CREAT, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0)
        return 1;
    say("held");
    waitForInputEnd();
    return 0;
}

int forker(const char *name)
{
    if (HostQueueCreate(name, 0, 0) != 0)
        return 1;
    HostHandle q = 0;
    if (HostQueueOpen(name, 0, &q) != 0)
        return 1;
    pid_t child = fork();
    if (child == 0) {
        char c;
        while (read(STDIN_FILENO, &c, 1) == 1) {
            HostHandle w = 0;
            HostStatus open = HostQueueOpen(name, 0, &w);
            HostStatus put = open == 0 ? HostQueuePut(w, 0, "child", 5, 0) : 0;
            if (open == 0)
                HostQueueClose(w, 0);
            say("open=%u put=%u", (unsigned)open, (unsigned)put);
        }
        _exit(0);
    }
    say("ready child=%d", (int)child);
    for (;;)
        pause();
}

}  // namespace

/* The helper's catalogue: one text that shows its argument. */
extern "C" const HostStringEntry HostStringTable[] = {
    {1, "%s"},         /* status text as given */
    {0, nullptr},      /* end of table */
};

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    std::string mode = argv[1];
    /* putone as another user starts the runtime only after giving up root. */
    if (!(mode == "putone" && argc > 4) && HostRuntimeInit(argc, argv) != 0)
        return 3;
    int result = 2;
    if (mode == "create")
        result = create(argv[2]);
    else if (mode == "serve")
        result = serve(argv[2], argv);
    else if (mode == "echo")
        result = echo(argv[2], argc > 3 && std::string(argv[3]) == "idle");
    else if (mode == "put" && argc == 7)
        result = put(argv[2], (unsigned)atoi(argv[3]), (unsigned)atoi(argv[4]), (unsigned)atoi(argv[5]), (size_t)atoi(argv[6]));
    else if (mode == "burst" && argc == 5)
        result = burst(argv[2], (unsigned)atoi(argv[3]), (size_t)atoi(argv[4]));
    else if (mode == "putone" && argc >= 4)
        result = putOne(argv[2], (size_t)atoi(argv[3]), argc > 4 ? argv[4] : nullptr);
    else if (mode == "statusline" && argc == 4)
        result = statusLine(argv[2], argv[3]);
    else if (mode == "writeloop" && argc == 5)
        result = writeLoop(argv[2], (unsigned)atoi(argv[3]), (size_t)atoi(argv[4]));
    else if (mode == "flood" && argc == 6)
        result = flood(argv[2], (unsigned)atoi(argv[3]), (unsigned)atoi(argv[4]), (size_t)atoi(argv[5]));
    else if (mode == "corrupt" && (argc == 5 || argc == 6))
        result = corrupt(argv[2], (unsigned)atoi(argv[3]), (unsigned)atoi(argv[4]), argc == 6);
    else if (mode == "poke" && argc == 6)
        result = poke(argv[2], (size_t)atoll(argv[3]), (size_t)atoll(argv[4]), strtoull(argv[5], nullptr, 0));
    else if (mode == "holdlock")
        result = holdLock(argv[2]);
    else if (mode == "forker")
        result = forker(argv[2]);
    HostRuntimeTerm();
    return result;
}
