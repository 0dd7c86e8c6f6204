/*
 * queue_bench.cpp - what a writer pays per message of 100 bytes taken by
 * the queue, with 1, 2, 4 and 8 writer threads and writer processes, as a
 * put on a kept handle and as the cached open + put + close the libraries
 * make per event, side by side with what the same post costs on a bare
 * single-producer ring per writer (the floor: nothing shared between
 * writers). The reader of each is a process of its own that drains every
 * 200 us; each writer puts 25,000 messages a run, which 8 writers' fit in
 * the queue (of the default capacity) and in a bare ring each, so the put is
 * measured and not the reader's pace. Only taken posts count all the same:
 * a put answered "full" is tried again, and the share of such answers is
 * shown. A writer process is timed warm, as a writer thread is: after
 * posts of its own that mapped the pages it goes on to; its first posts are
 * shown apart (cold), with the page faults of both. The runs are
 * interleaved in random order and repeated; a table at the end gives each
 * median figure and its ratios. Also: the open+put+close with a reader that sleeps
 * whenever the queue is empty (as the container reads), an open of an
 * absent queue (also once a creator was killed), and the get.
 *
 * Run: hostrt_queue_bench (defaults: 10 interleaved repetitions, medians only;
 * any Google Benchmark flag given overrides them).
 */
#include "platform/runtime/host_server.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kMessage = 100;
constexpr int kMaxWriters = 8;
/* Posts per writer in each run, threads and processes alike: 8 writers'
 * records fit the busy queue of the default capacity (and a bare ring
 * each) with room to spare, so what is measured is the put and not how fast
 * the reader drains; runs are many instead. */
constexpr int kPutsPerWriter = 25000;
constexpr uint32_t kBusyCapacity = 0; /* the default */
const int kWriterCounts[] = {1, 2, 4, 8};

const char kBusyQueue[] = "MQ$BENCH";
const char kIdleQueue[] = "MQ$BENCHIDLE";

/* ------------------------------------------------------------ bare ring */

/* One single-producer ring per writer in memory shared with the reader process. */
struct alignas(64) BareRing {
    static constexpr uint64_t kSlots = 32768;
    static constexpr uint64_t kSlotBytes = 128;
    alignas(64) std::atomic<uint64_t> head{0};
    alignas(64) std::atomic<uint64_t> tail{0};
    alignas(64) uint64_t tailSeen = 0; /* the producer's */
    unsigned char data[kSlots * kSlotBytes];

    /* False when full (the writer then tries again, as with the queue). */
    bool put(const void *bytes, uint32_t length)
    {
        uint64_t h = head.load(std::memory_order_relaxed);
        if (h - tailSeen >= kSlots) {
            tailSeen = tail.load(std::memory_order_acquire);
            if (h - tailSeen >= kSlots)
                return false;
        }
        unsigned char *slot = data + (h % kSlots) * kSlotBytes;
        memcpy(slot, &length, sizeof length);
        memcpy(slot + 8, bytes, length);
        head.store(h + 1, std::memory_order_release);
        return true;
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

/* Posts a writer process makes before its timed ones: its bare ring written
 * all round four times (the timed posts then go over slots it wrote), and
 * its lane through as many blocks, so that the blocks its lane gets in the
 * timed posts, which depend on how the lanes of all writers met, are mostly
 * ones it had already: a writer that has put for a while. */
constexpr int kWarmUpPosts = 4 * (int)BareRing::kSlots;
static_assert(kWarmUpPosts % BareRing::kSlots == 0 && kWarmUpPosts > kPutsPerWriter, "the warm-up ends where a ring begins");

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

void pause200us()
{
    struct timespec pause = {0, 200000};
    nanosleep(&pause, nullptr);
}

bool startQueueReader(const char *name, uint32_t capacity, bool sleeps)
{
    static HostHandle q = 0;
    return startReader([name, capacity] { return HostQueueCreate(name, capacity, 0) == 0 && HostQueueOpen(name, 0, &q) == 0; },
                       [sleeps] {
                           char buffer[512];
                           uint16_t length;
                           for (;;) {
                               /* The container's way: an idle wait, then a drain; or
                                * a drain every 200 us, as the bare ring's reader does. */
                               if (sleeps)
                                   HostIdleDelay(1000);
                               while (HostQueueGet(q, buffer, sizeof buffer, 0, 0, &length) == 0) {
                               }
                               if (!sleeps)
                                   pause200us();
                           }
                       });
}

bool startBareReader()
{
    void *rings = mmap(nullptr, sizeof(BareRing) * kMaxWriters, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (rings == MAP_FAILED)
        return false;
    bareRings = static_cast<BareRing *>(rings);
    for (int i = 0; i < kMaxWriters; i++)
        new (&bareRings[i]) BareRing();
    return startReader([] { return true; },
                       [] {
                           unsigned char out[128];
                           for (;;) {
                               for (int i = 0; i < kMaxWriters; i++)
                                   bareRings[i].drain(out);
                               pause200us();
                           }
                       });
}

/* ------------------------------------------------------------- writers */

enum class Kind { hostrt, hostrtKept, bareRing };
const char *const kKindNames[] = {"open+put+close", "kept handle", "bare ring"};

/* One writer: posts one message, and its set-up for this writer. */
class Writer {
public:
    Writer(Kind kind, int index) : kind_(kind), index_(index)
    {
        memset(message_, 'm', sizeof message_);
        if (kind == Kind::hostrtKept)
            HostQueueOpen(kBusyQueue, 0, &handle_);
    }
    ~Writer()
    {
        if (handle_)
            HostQueueClose(handle_, 0);
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    /* Posts one message, trying again while it is answered "full"; the number of such answers. */
    int64_t post()
    {
        int64_t refused = 0;
        while (!tryPost()) {
            refused++;
            sched_yield();
        }
        return refused;
    }

private:
    bool tryPost()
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
            return bareRings[index_].put(message_, kMessage);
        }
        return false;
    }

    Kind kind_;
    int index_;
    char message_[kMessage];
    HostHandle handle_ = 0;
};

void refusedShare(benchmark::State &state, int64_t refused, int64_t posts)
{
    state.counters["refused%"] = benchmark::Counter(
        posts + refused > 0 ? 100.0 * (double)refused / (double)(posts + refused) : 0.0, benchmark::Counter::kAvgThreads);
}

void ThreadWriters(benchmark::State &state, Kind kind)
{
    Writer writer(kind, state.thread_index());
    int64_t refused = 0, posts = 0;
    for (auto _ : state) {
        refused += writer.post();
        posts++;
    }
    refusedShare(state, refused, posts);
}

/* What one writer process reports of a run of posts. */
struct PhaseResult {
    int64_t refused = 0;
    int64_t ns = 0;
    int64_t faults = 0; /* page faults the process took meanwhile */
};

int64_t minorFaults()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return (int64_t)usage.ru_minflt;
}

PhaseResult timedPosts(Writer &writer, int posts)
{
    PhaseResult result;
    const int64_t faults = minorFaults();
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < posts; i++)
        result.refused += writer.post();
    result.ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count();
    result.faults = minorFaults() - faults;
    return result;
}

/* True once the reader has taken every message of the busy queue, or of every bare ring. */
bool readerDrained(Kind kind)
{
    if (kind == Kind::bareRing) {
        for (int i = 0; i < kMaxWriters; i++)
            if (bareRings[i].head.load(std::memory_order_acquire) != bareRings[i].tail.load(std::memory_order_acquire))
                return false;
        return true;
    }
    uint32_t depth = 0;
    HostServerListQueues(
        [](const HostServerQueueInfo *queue, void *context) {
            if (strcmp(queue->name, kBusyQueue) == 0)
                *static_cast<uint32_t *>(context) = queue->depth;
        },
        &depth);
    return depth == 0;
}

/* Reads one PhaseResult from each of P writers; false when one is missing. */
bool readResults(int fd, int processes, PhaseResult &sum)
{
    for (int p = 0; p < processes; p++) {
        PhaseResult result;
        if (read(fd, &result, sizeof result) != sizeof result)
            return false;
        sum.refused += result.refused;
        sum.ns += result.ns;
        sum.faults += result.faults;
    }
    return true;
}

/* P writer processes, each timing its own posts as each writer thread is
 * timed; the figure is their mean per post (the start of P processes at
 * once is not a writer's cost). A host worker maps a queue once and puts
 * for hours, and the writer threads run in one process whose page tables
 * stay: so each process first makes kPutsPerWriter posts of its own (the
 * cold figure, the first posts of a new process with the page faults of
 * every page it goes on to), then more untimed ones up to kWarmUpPosts, and
 * says it is ready; once the reader has drained everything the parent
 * releases all at once for the timed kPutsPerWriter posts, over pages the
 * process has mapped before. */
void ProcessWriters(benchmark::State &state, Kind kind)
{
    const int processes = (int)state.range(0);
    int64_t refused = 0, posts = 0;
    double coldNs = 0, faults = 0, coldFaults = 0;
    for (auto _ : state) {
        int go[2], warm[2], done[2];
        if (pipe(go) != 0 || pipe(warm) != 0 || pipe(done) != 0)
            return;
        std::vector<pid_t> children;
        for (int p = 0; p < processes; p++) {
            pid_t pid = fork();
            if (pid == 0) {
                close(go[1]);
                close(warm[1]);
                close(done[0]);
                Writer writer(kind, p);
                char c;
                /* The end of a pipe is a start signal that reaches every writer at once. */
                if (read(go[0], &c, 1) < 0)
                    _exit(1);
                const PhaseResult cold = timedPosts(writer, kPutsPerWriter);
                for (int i = kPutsPerWriter; i < kWarmUpPosts; i++)
                    writer.post();
                if (write(done[1], &cold, sizeof cold) != sizeof cold || read(warm[0], &c, 1) < 0)
                    _exit(1);
                const PhaseResult timed = timedPosts(writer, kPutsPerWriter);
                _exit(write(done[1], &timed, sizeof timed) == sizeof timed ? 0 : 1);
            }
            children.push_back(pid);
        }
        close(go[0]);
        close(warm[0]);
        close(done[1]);
        usleep(20000); /* every writer set up */
        close(go[1]);
        PhaseResult cold, timed;
        bool ready = readResults(done[0], processes, cold);
        for (int wait = 0; ready && wait < 10000 && !readerDrained(kind); wait++)
            usleep(100);
        close(warm[1]);
        bool finished = ready && readResults(done[0], processes, timed);
        close(done[0]);
        for (pid_t pid : children)
            waitpid(pid, nullptr, 0);
        if (!finished) {
            state.SkipWithError("a writer process did not report");
            return;
        }
        refused += timed.refused;
        posts += (int64_t)processes * kPutsPerWriter;
        coldNs += (double)cold.ns / processes / kPutsPerWriter;
        faults += (double)timed.faults / processes;
        coldFaults += (double)cold.faults / processes;
        state.SetIterationTime((double)timed.ns * 1e-9 / processes / kPutsPerWriter);
    }
    refusedShare(state, refused, posts);
    const double iterations = (double)state.iterations();
    state.counters["cold_ns"] = coldNs / iterations;
    state.counters["faults"] = faults / iterations;
    state.counters["cold_faults"] = coldFaults / iterations;
}

void ContainerReaderOpenPutClose(benchmark::State &state)
{
    char message[kMessage];
    memset(message, 'm', sizeof message);
    int64_t refused = 0, posts = 0;
    for (auto _ : state) {
        for (;;) {
            HostHandle q = 0;
            HostStatus s = HostQueueOpen(kIdleQueue, 0, &q);
            if (s == 0)
                s = HostQueuePut(q, 0, message, sizeof message, 0);
            HostQueueClose(q, 0);
            if (s == 0)
                break;
            refused++;
        }
        posts++;
    }
    refusedShare(state, refused, posts);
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
    static bool killed = false;
    if (!killed) {
        killed = true;
        startReader([&] { return HostQueueCreate(name, 0, 0) == 0; }, [] { pause(); });
        pid_t creator = readers.back();
        HostHandle q = 0;
        HostQueueOpen(name, 0, &q);
        HostQueueClose(q, 0);
        kill(creator, SIGKILL);
        waitpid(creator, nullptr, 0);
        readers.pop_back();
        /* Past the cached look at the creator. */
        usleep(150000);
    }
    for (auto _ : state) {
        HostHandle h = 0;
        benchmark::DoNotOptimize(HostQueueOpen(name, 0, &h));
    }
}

void Get(benchmark::State &state)
{
    const char name[] = "MQ$BENCHGET";
    static HostHandle q = 0;
    if (!q) {
        HostQueueCreate(name, 0, 0);
        HostQueueOpen(name, 0, &q);
    }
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
}

/* Keeps each run's median (or only) real time per writer and its refused share, for the table. */
class TableReporter : public benchmark::ConsoleReporter {
public:
    explicit TableReporter(bool colour) : ConsoleReporter(colour ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            bool aggregate = run.run_type == Run::RT_Aggregate;
            std::string name = run.run_name.function_name;
            if (!aggregate || run.aggregate_name == "median")
                fprintf(stderr, "hostrt_queue_bench: %s done\n", name.c_str());
            if (aggregate && run.aggregate_name != "median")
                continue;
            /* With threads the library reports the time per post of all
             * threads together; per writer it is that many times longer. */
            figures[name] = run.GetAdjustedRealTime() * (double)run.threads;
            auto share = run.counters.find("refused%");
            if (share != run.counters.end())
                refused[name] = share->second.value;
            for (const char *counter : {"cold_ns", "faults", "cold_faults"}) {
                auto found = run.counters.find(counter);
                if (found != run.counters.end())
                    processCounters[counter][name] = found->second.value;
            }
        }
    }
    std::map<std::string, double> figures;
    std::map<std::string, double> refused;
    /* Of the process runs: the cold figure and the page faults per writer, by counter name. */
    std::map<std::string, std::map<std::string, double>> processCounters;
};

std::string label(Kind kind, const char *unit, int writers)
{
    return std::string("put/") + kKindNames[(int)kind] + "/" + unit + ":" + std::to_string(writers);
}

int registerAll()
{
    int count = 0;
    const Kind kinds[] = {Kind::hostrt, Kind::hostrtKept, Kind::bareRing};
    for (Kind kind : kinds)
        for (int threads : kWriterCounts) {
            benchmark::RegisterBenchmark(label(kind, "threads", threads).c_str(), ThreadWriters, kind)
                ->Threads(threads)
                ->Iterations(kPutsPerWriter)
                ->UseRealTime();
            count++;
        }
    for (Kind kind : kinds)
        for (int processes : kWriterCounts) {
            benchmark::RegisterBenchmark(label(kind, "processes", processes).c_str(), ProcessWriters, kind)
                ->Arg(processes)
                ->Iterations(1)
                ->UseManualTime();
            count++;
        }
    benchmark::RegisterBenchmark("open+put+close/container reader", ContainerReaderOpenPutClose)->UseRealTime();
    benchmark::RegisterBenchmark("absent open", AbsentOpen);
    benchmark::RegisterBenchmark("absent open/creator killed", AbsentOpenAfterKilledCreator);
    benchmark::RegisterBenchmark("get", Get);
    return count + 4;
}

void printTable(const TableReporter &reporter)
{
    auto find = [&](const std::map<std::string, double> &in, const std::string &prefix) {
        for (const auto &[name, value] : in)
            if (name.compare(0, prefix.size(), prefix) == 0 &&
                (name.size() == prefix.size() || name[prefix.size()] == '/'))
                return value;
        return 0.0;
    };
    auto ns = [&](Kind kind, const char *unit, int writers) { return find(reporter.figures, label(kind, unit, writers)); };
    auto share = [&](Kind kind, const char *unit, int writers) {
        return find(reporter.refused, label(kind, unit, writers));
    };
    printf("\nns per taken post per writer (100 bytes); refused: share of puts answered \"full\" (tried again)\n");
    printf("%-12s %14s %9s %12s %9s %10s %10s %12s %12s\n", "writers", "open+put+close", "refused", "kept handle",
           "refused", "bare ring", "kept/bare", "opc/1 writer", "kept/1 writer");
    for (const char *unit : {"threads", "processes"})
        for (int writers : kWriterCounts) {
            double opc = ns(Kind::hostrt, unit, writers), kept = ns(Kind::hostrtKept, unit, writers);
            double bare = ns(Kind::bareRing, unit, writers);
            double opc1 = ns(Kind::hostrt, unit, 1), kept1 = ns(Kind::hostrtKept, unit, 1);
            char name[32];
            snprintf(name, sizeof name, "%d %s", writers, unit);
            printf("%-12s %14.1f %8.2f%% %12.1f %8.2f%% %10.1f %10.2f %12.2f %12.2f\n", name, opc,
                   share(Kind::hostrt, unit, writers), kept, share(Kind::hostrtKept, unit, writers), bare,
                   bare > 0 ? kept / bare : 0, opc1 > 0 ? opc / opc1 : 0, kept1 > 0 ? kept / kept1 : 0);
        }
    auto counter = [&](const char *name, Kind kind, int writers) {
        auto found = reporter.processCounters.find(name);
        return found == reporter.processCounters.end() ? 0.0 : find(found->second, label(kind, "processes", writers));
    };
    printf("\nprocesses: the timed posts above come after %d untimed ones of the same process; cold: its first %d "
           "posts (ns per taken post per writer); faults: page faults per writer process during the timed posts\n",
           kWarmUpPosts, kPutsPerWriter);
    printf("%-12s %14s %12s %10s %10s %12s %10s %12s %12s\n", "writers", "opc cold", "kept cold", "bare cold",
           "kept/bare", "kept/1 writer", "kept faults", "cold faults", "bare faults");
    for (int writers : kWriterCounts) {
        double kept = counter("cold_ns", Kind::hostrtKept, writers), bare = counter("cold_ns", Kind::bareRing, writers);
        double kept1 = counter("cold_ns", Kind::hostrtKept, 1);
        char name[32];
        snprintf(name, sizeof name, "%d processes", writers);
        printf("%-12s %14.1f %12.1f %10.1f %10.2f %12.2f %10.1f %12.1f %12.1f\n", name,
               counter("cold_ns", Kind::hostrt, writers), kept, bare, bare > 0 ? kept / bare : 0,
               kept1 > 0 ? kept / kept1 : 0, counter("faults", Kind::hostrtKept, writers),
               counter("cold_faults", Kind::hostrtKept, writers), counter("faults", Kind::bareRing, writers));
    }
    printf("open+put+close with a reader that sleeps as the container does: %.1f ns\n",
           find(reporter.figures, "open+put+close/container reader"));
    printf("absent open: %.1f ns; after its creator was killed: %.1f ns; get: %.1f ns\n",
           find(reporter.figures, "absent open"), find(reporter.figures, "absent open/creator killed"),
           find(reporter.figures, "get"));
}

}  // namespace

int main(int argc, char **argv)
{
    char pattern[] = "/tmp/hostrt-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    setenv("HOST_DATA_DIR", pattern, 1);
    HostRuntimeInit(argc, argv);
    /* Defaults first: any flag given on the command line comes later and wins. */
    const bool colour = isatty(STDOUT_FILENO) != 0;
    std::vector<char *> args = {argv[0]};
    char repetitions[] = "--benchmark_repetitions=10", interleaved[] = "--benchmark_enable_random_interleaving=true",
         aggregates[] = "--benchmark_report_aggregates_only=true", plain[] = "--benchmark_color=false";
    args.insert(args.end(), {repetitions, interleaved, aggregates});
    if (!colour)
        args.push_back(plain);
    args.insert(args.end(), argv + 1, argv + argc);
    int count = (int)args.size();
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (!startQueueReader(kBusyQueue, kBusyCapacity, false) || !startQueueReader(kIdleQueue, 0, true) ||
        !startBareReader())
        return 1;
    int benchmarks = registerAll();
    fprintf(stderr,
            "hostrt_queue_bench: %d benchmarks, each repeated and all interleaved in random order; "
            "a line on standard error as each run ends, the table at the end\n",
            benchmarks);
    TableReporter reporter(colour);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter);
    for (pid_t reader : readers) {
        kill(reader, SIGKILL);
        waitpid(reader, nullptr, 0);
    }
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
