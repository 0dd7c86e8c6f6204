/*
 * queue_bench.cpp - what a writer pays per message of 100 bytes, side by
 * side with what the same post costs on a bare single-producer ring (the
 * floor: one ring per writer, nothing shared between writers), a connected
 * Unix datagram socket and a POSIX message queue, with 1, 4 and 8 writer
 * threads and 4 and 8 writer processes; the reader of each is a process of
 * its own that drains as fast as it can. After the runs a table gives each
 * figure and its ratios to the baselines. Beside them, the bare cost of what
 * the writers contend on: one compare-and-swap claim on one shared line per
 * post (no ring), which is what moving that line between cores costs here,
 * and the same with a fetch-and-add, which never fails and retries.
 *
 * Also: the cached open + put + close the libraries make per event with a
 * reader that sleeps whenever the queue is empty (as the container reads),
 * an open of an absent queue (also once a creator was killed), and the get.
 *
 * Run: hostrt_queue_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
 */
#include "platform/runtime/host_server.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <new>
#include <mqueue.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kMessage = 100;
constexpr int kMaxWriters = 8;
/* Posts per writer process in the process runs (the slow baselines post fewer). */
constexpr int kProcessPuts = 200000;
constexpr int kProcessPutsSlow = 10000;

const char kBusyQueue[] = "MQ$BENCH";
const char kIdleQueue[] = "MQ$BENCHIDLE";
char socketName[108];
char mqName[64];

/* ------------------------------------------------------------ bare ring */

/* One single-producer ring per writer in memory shared with the reader process. */
struct alignas(64) BareRing {
    static constexpr uint64_t kSlots = 8192;
    static constexpr uint64_t kSlotBytes = 128;
    alignas(64) std::atomic<uint64_t> head{0};
    alignas(64) std::atomic<uint64_t> tail{0};
    alignas(64) uint64_t tailSeen = 0; /* the producer's */
    unsigned char data[kSlots * kSlotBytes];

    void put(const void *bytes, uint32_t length)
    {
        uint64_t h = head.load(std::memory_order_relaxed);
        while (h - tailSeen >= kSlots)
            tailSeen = tail.load(std::memory_order_acquire);
        unsigned char *slot = data + (h % kSlots) * kSlotBytes;
        memcpy(slot, &length, sizeof length);
        memcpy(slot + 8, bytes, length);
        head.store(h + 1, std::memory_order_release);
    }
    unsigned drain(unsigned char *out)
    {
        uint64_t t = tail.load(std::memory_order_relaxed), h = head.load(std::memory_order_acquire);
        for (uint64_t i = t; i < h; i++) {
            const unsigned char *slot = data + (i % kSlots) * kSlotBytes;
            uint32_t length;
            memcpy(&length, slot, sizeof length);
            memcpy(out, slot + 8, length < kSlotBytes - 8 ? length : kSlotBytes - 8);
        }
        tail.store(h, std::memory_order_release);
        return (unsigned)(h - t);
    }
};
BareRing *bareRings = nullptr;

/* The one line every claim moves: a tail that writers advance by compare-and-swap, as the queue's writers do. */
struct alignas(64) SharedLine {
    std::atomic<uint64_t> tail{0};
};
SharedLine *sharedLine = nullptr;

/* ------------------------------------------------------------- readers */

std::vector<pid_t> readers;

/* Starts a reader process; ready() runs in it before it reports, then serve() forever. */
template <typename Ready, typename Serve>
bool startReader(Ready ready, Serve serve)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    pid_t pid = fork();
    if (pid != 0) {
        close(pipeFds[1]);
        char c;
        bool ok = read(pipeFds[0], &c, 1) == 1;
        close(pipeFds[0]);
        if (pid > 0)
            readers.push_back(pid);
        return ok;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(pipeFds[0]);
    if (!ready() || write(pipeFds[1], "r", 1) != 1)
        _exit(1);
    serve();
    _exit(0);
}

bool startQueueReader(const char *name, bool sleeps)
{
    static HostHandle q = 0;
    return startReader([name] { return HostQueueCreate(name, 0, 0) == 0 && HostQueueOpen(name, 0, &q) == 0; },
                       [sleeps] {
                           char buffer[512];
                           uint16_t length;
                           for (;;) {
                               /* The container's way: an idle wait, then a drain; or
                                * a drain every 200 us, which keeps the ring from filling. */
                               if (sleeps)
                                   HostIdleDelay(1000);
                               while (HostQueueGet(q, buffer, sizeof buffer, 0, 0, &length) == 0) {
                               }
                               if (!sleeps) {
                                   struct timespec pause = {0, 200000};
                                   nanosleep(&pause, nullptr);
                               }
                           }
                       });
}

bool startOtherReaders()
{
    void *rings = mmap(nullptr, sizeof(BareRing) * kMaxWriters, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (rings == MAP_FAILED)
        return false;
    bareRings = static_cast<BareRing *>(rings);
    void *line = mmap(nullptr, sizeof(SharedLine), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (line == MAP_FAILED)
        return false;
    sharedLine = new (line) SharedLine();
    for (int i = 0; i < kMaxWriters; i++)
        new (&bareRings[i]) BareRing();
    bool ok = startReader([] { return true; },
                          [] {
                              unsigned char out[128];
                              for (;;)
                                  for (int i = 0; i < kMaxWriters; i++)
                                      bareRings[i].drain(out);
                          });
    snprintf(socketName + 1, sizeof socketName - 1, "hostrt-bench-%d", (int)getpid());
    static int readerSocket = -1;
    ok = ok && startReader(
                   [] {
                       readerSocket = socket(AF_UNIX, SOCK_DGRAM, 0);
                       struct sockaddr_un address{};
                       address.sun_family = AF_UNIX;
                       memcpy(address.sun_path, socketName, sizeof socketName);
                       return readerSocket >= 0 && bind(readerSocket, (struct sockaddr *)&address, sizeof address) == 0;
                   },
                   [] {
                       char buffer[512];
                       for (;;)
                           recv(readerSocket, buffer, sizeof buffer, 0);
                   });
    snprintf(mqName, sizeof mqName, "/hostrt-bench-%d", (int)getpid());
    struct mq_attr attributes{};
    attributes.mq_maxmsg = 10;
    attributes.mq_msgsize = 128;
    mqd_t mq = mq_open(mqName, O_CREAT | O_RDWR, 0600, &attributes);
    if (mq == (mqd_t)-1)
        return ok;
    ok = ok && startReader([] { return true; },
                           [mq] {
                               char buffer[128];
                               for (;;)
                                   mq_receive(mq, buffer, sizeof buffer, nullptr);
                           });
    mq_close(mq);
    return ok;
}

/* ------------------------------------------------------------- writers */

enum class Kind { hostrt, hostrtKept, bareRing, unixDatagram, posixMq, claimOnly, claimAdd };
const char *const kKindNames[] = {"hostrt open+put+close", "hostrt put (kept handle)", "bare ring", "unix datagram",
                                  "posix mq", "claim on one line", "fetch-and-add on one line"};

/* One writer: a function that posts one message, and its set-up for this writer. */
class Writer {
public:
    Writer(Kind kind, int index) : kind_(kind), index_(index)
    {
        memset(message_, 'm', sizeof message_);
        if (kind == Kind::hostrtKept)
            HostQueueOpen(kBusyQueue, 0, &handle_);
        if (kind == Kind::unixDatagram) {
            fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
            struct sockaddr_un address{};
            address.sun_family = AF_UNIX;
            memcpy(address.sun_path, socketName, sizeof socketName);
            connect(fd_, (struct sockaddr *)&address, sizeof address);
        }
        if (kind == Kind::posixMq)
            mq_ = mq_open(mqName, O_WRONLY);
    }
    ~Writer()
    {
        if (handle_)
            HostQueueClose(handle_, 0);
        if (fd_ >= 0)
            close(fd_);
        if (mq_ != (mqd_t)-1)
            mq_close(mq_);
    }
    /* False when the post was refused. */
    bool post()
    {
        switch (kind_) {
        case Kind::hostrt: {
            HostHandle q = 0;
            HostStatus s = HostQueueOpen(kBusyQueue, 0, &q);
            if (s == 0)
                s = HostQueuePut(q, 0, message_, kMessage, 0);
            HostQueueClose(q, 0);
            return s == 0;
        }
        case Kind::hostrtKept:
            return HostQueuePut(handle_, 0, message_, kMessage, 0) == 0;
        case Kind::bareRing:
            bareRings[index_].put(message_, kMessage);
            return true;
        case Kind::unixDatagram:
            return send(fd_, message_, kMessage, 0) == (ssize_t)kMessage;
        case Kind::posixMq:
            return mq_send(mq_, message_, kMessage, 0) == 0;
        case Kind::claimOnly: {
            uint64_t t = sharedLine->tail.load(std::memory_order_relaxed);
            while (!sharedLine->tail.compare_exchange_weak(t, t + 128, std::memory_order_relaxed)) {
            }
            return true;
        }
        case Kind::claimAdd:
            sharedLine->tail.fetch_add(128, std::memory_order_relaxed);
            return true;
        }
        return false;
    }

private:
    Kind kind_;
    int index_;
    char message_[kMessage];
    HostHandle handle_ = 0;
    int fd_ = -1;
    mqd_t mq_ = (mqd_t)-1;
};

void ThreadWriters(benchmark::State &state, Kind kind)
{
    Writer writer(kind, state.thread_index());
    int64_t refused = 0;
    for (auto _ : state)
        refused += !writer.post();
    state.counters["refused"] = benchmark::Counter((double)refused, benchmark::Counter::kAvgThreads);
}

/* P writer processes, each kProcessPuts posts; the figure is the wall time per post per writer. */
void ProcessWriters(benchmark::State &state, Kind kind)
{
    const int processes = (int)state.range(0);
    const int puts = kind == Kind::unixDatagram || kind == Kind::posixMq ? kProcessPutsSlow : kProcessPuts;
    int64_t refused = 0;
    for (auto _ : state) {
        int go[2], done[2];
        if (pipe(go) != 0 || pipe(done) != 0)
            return;
        std::vector<pid_t> children;
        for (int p = 0; p < processes; p++) {
            pid_t pid = fork();
            if (pid == 0) {
                close(go[1]);
                Writer writer(kind, p);
                char c;
                if (read(go[0], &c, 1) < 0) /* the end of the pipe is the start signal */
                    _exit(1);
                int32_t failed = 0;
                for (int i = 0; i < puts; i++)
                    failed += !writer.post();
                _exit(write(done[1], &failed, sizeof failed) == sizeof failed ? 0 : 1);
            }
            children.push_back(pid);
        }
        close(go[0]);
        close(done[1]);
        usleep(20000); /* every writer set up */
        auto start = std::chrono::steady_clock::now();
        close(go[1]); /* all start at once */
        for (int p = 0; p < processes; p++) {
            int32_t failed = 0;
            if (read(done[0], &failed, sizeof failed) != sizeof failed)
                break;
            refused += failed;
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        close(done[0]);
        for (pid_t pid : children)
            waitpid(pid, nullptr, 0);
        state.SetIterationTime(seconds / puts);
    }
    state.counters["refused"] = benchmark::Counter((double)refused);
}

void ContainerReaderOpenPutClose(benchmark::State &state)
{
    char message[kMessage];
    memset(message, 'm', sizeof message);
    int64_t refused = 0;
    for (auto _ : state) {
        HostHandle q = 0;
        HostStatus s = HostQueueOpen(kIdleQueue, 0, &q);
        if (s == 0)
            s = HostQueuePut(q, 0, message, sizeof message, 0);
        HostQueueClose(q, 0);
        refused += s != 0;
    }
    state.counters["refused"] = benchmark::Counter((double)refused);
}

void AbsentOpen(benchmark::State &state)
{
    for (auto _ : state) {
        HostHandle q = 0;
        benchmark::DoNotOptimize(HostQueueOpen("MQ$ABSENT", 0, &q));
    }
}

/* A creator killed outright: this process had it cached, then finds it gone. */
void AbsentOpenAfterKilledCreator(benchmark::State &state)
{
    const char name[] = "MQ$KILLEDBENCH";
    pid_t creator = -1;
    startReader([&] { return HostQueueCreate(name, 0, 0) == 0; }, [] { pause(); });
    creator = readers.back();
    HostHandle q = 0;
    HostQueueOpen(name, 0, &q);
    HostQueueClose(q, 0);
    kill(creator, SIGKILL);
    waitpid(creator, nullptr, 0);
    readers.pop_back();
    /* Past the cached look at the creator. */
    usleep(150000);
    for (auto _ : state) {
        HostHandle h = 0;
        benchmark::DoNotOptimize(HostQueueOpen(name, 0, &h));
    }
}

void Get(benchmark::State &state)
{
    const char name[] = "MQ$BENCHGET";
    HostQueueCreate(name, 0, 0);
    HostHandle q = 0;
    HostQueueOpen(name, 0, &q);
    char message[kMessage];
    memset(message, 'g', sizeof message);
    char buffer[512];
    uint16_t length;
    for (auto _ : state) {
        if (HostQueueGet(q, buffer, sizeof buffer, 0, 0, &length) != 0) {
            state.PauseTiming();
            for (int i = 0; i < 100000; i++)
                HostQueuePut(q, 0, message, sizeof message, 0);
            state.ResumeTiming();
        }
    }
    HostQueueClose(q, 0);
}

/* Keeps each run's median (or only) real time per writer, for the table. */
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "median")
                continue;
            std::string name = run.run_name.function_name;
            /* With threads the library reports the time per post of all
             * threads together; per writer it is that many times longer. */
            figures[name] = run.GetAdjustedRealTime() * (double)run.threads;
        }
    }
    std::map<std::string, double> figures;
};

std::string label(Kind kind, const char *unit, int writers)
{
    return std::string("put/") + kKindNames[(int)kind] + "/" + unit + ":" + std::to_string(writers);
}

void registerAll()
{
    const Kind kinds[] = {Kind::hostrt, Kind::hostrtKept, Kind::bareRing, Kind::unixDatagram, Kind::posixMq,
                          Kind::claimOnly, Kind::claimAdd};
    for (Kind kind : kinds)
        for (int threads : {1, 4, 8})
            benchmark::RegisterBenchmark(label(kind, "threads", threads).c_str(), ThreadWriters, kind)
                ->Threads(threads)
                ->UseRealTime();
    for (Kind kind : kinds)
        for (int processes : {4, 8})
            benchmark::RegisterBenchmark(label(kind, "processes", processes).c_str(), ProcessWriters, kind)
                ->Arg(processes)
                ->Iterations(1)
                ->UseManualTime();
    benchmark::RegisterBenchmark("open+put+close/container reader", ContainerReaderOpenPutClose)->UseRealTime();
    benchmark::RegisterBenchmark("absent open", AbsentOpen);
    benchmark::RegisterBenchmark("absent open/creator killed", AbsentOpenAfterKilledCreator);
    benchmark::RegisterBenchmark("get", Get);
}

void printTable(const std::map<std::string, double> &figures)
{
    auto find = [&](Kind kind, const char *unit, int writers) {
        for (const auto &[name, ns] : figures)
            if (name.compare(0, label(kind, unit, writers).size(), label(kind, unit, writers)) == 0)
                return ns;
        return 0.0;
    };
    printf("\nns per post per writer (100 bytes), and the system's ratios to the baselines\n");
    printf("%-14s %10s %10s %10s %10s %10s %10s %10s %8s %8s %8s\n", "writers", "hostrt", "kept", "bare", "udgram",
           "mq", "claim", "add", "/bare", "/udgram", "/mq");
    const struct {
        const char *unit;
        int writers;
    } rows[] = {{"threads", 1}, {"threads", 4}, {"threads", 8}, {"processes", 4}, {"processes", 8}, {nullptr, 0}};
    for (int i = 0; rows[i].unit; i++) {
        double system = find(Kind::hostrt, rows[i].unit, rows[i].writers);
        double kept = find(Kind::hostrtKept, rows[i].unit, rows[i].writers);
        double bare = find(Kind::bareRing, rows[i].unit, rows[i].writers);
        double dgram = find(Kind::unixDatagram, rows[i].unit, rows[i].writers);
        double mq = find(Kind::posixMq, rows[i].unit, rows[i].writers);
        double claim = find(Kind::claimOnly, rows[i].unit, rows[i].writers);
        double add = find(Kind::claimAdd, rows[i].unit, rows[i].writers);
        char name[32];
        snprintf(name, sizeof name, "%d %s", rows[i].writers, rows[i].unit);
        printf("%-14s %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %8.2f %8.2f %8.2f\n", name, system, kept, bare,
               dgram, mq, claim, add,
               bare > 0 ? system / bare : 0, dgram > 0 ? system / dgram : 0, mq > 0 ? system / mq : 0);
    }
    double one = find(Kind::hostrt, "threads", 1), eight = find(Kind::hostrt, "threads", 8);
    double oneKept = find(Kind::hostrtKept, "threads", 1), eightKept = find(Kind::hostrtKept, "threads", 8);
    if (one > 0 && oneKept > 0)
        printf("8 threads / 1 thread: open+put+close %.2f, kept handle %.2f; 8 processes / 1 thread: %.2f\n",
               eight / one, eightKept / oneKept, find(Kind::hostrt, "processes", 8) / one);
    double oneClaim = find(Kind::claimOnly, "threads", 1);
    if (oneClaim > 0)
        printf("the claim alone, 8 threads / 1 thread: %.2f; 8 processes / 1 thread: %.2f\n",
               find(Kind::claimOnly, "threads", 8) / oneClaim, find(Kind::claimOnly, "processes", 8) / oneClaim);
}

}  // namespace

int main(int argc, char **argv)
{
    char pattern[] = "/tmp/hostrt-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    setenv("HOST_DATA_DIR", pattern, 1);
    HostRuntimeInit(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!startQueueReader(kBusyQueue, false) || !startQueueReader(kIdleQueue, true) || !startOtherReaders())
        return 1;
    registerAll();
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter.figures);
    for (pid_t reader : readers) {
        kill(reader, SIGKILL);
        waitpid(reader, nullptr, 0);
    }
    mq_unlink(mqName);
    HostRuntimeTerm();
    /* What the killed readers left goes with the listing; then the runtime directory itself. */
    HostServerListQueues(nullptr, nullptr);
    std::error_code error;
    std::string real = std::filesystem::canonical(pattern, error).string();
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : real) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char runtime[128];
    snprintf(runtime, sizeof runtime, "/dev/shm/hostrt-%u/%016llx", (unsigned)geteuid(), (unsigned long long)h);
    std::filesystem::remove_all(runtime, error);
    std::filesystem::remove_all(pattern, error);
    return 0;
}
