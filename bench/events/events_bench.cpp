// One event through EMHandlerProc (event 47) and one velaNoteOpen, each in
// the shared library the host loads, on the host runtime stand-in: with a
// live "MQ$VELA" that a reader drains, and with no queue (no container); at
// the end each beside its baseline, the same host calls made directly.
#include "host/host.h"
#include "platform/runtime/host_server.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using EventCallback = HostStatus (*)(HostEventRecord *);
using EntryWithVector = HostStatus (*)(void *);
using EntryPlain = HostStatus (*)(void);
using NoteOpen = HostStatus (*)(void *, const char *, uint64_t, uint64_t, uint32_t, uint64_t, uint16_t);

// The literal in hostOpenPutClose spells out this same path, so a change here must be made there
// too, or the baseline posts a text of another length.
const char kPath[] = "C:\\srv\\data\\sales";

struct Host {
    std::string dataDir;
    EventCallback emHandlerProc = nullptr;
    NoteOpen noteOpen = nullptr;
    HostHandle db = 0;
    HostHandle note = 0;
};

// The first call does the whole set-up inside the initialiser of a local static, so it happens
// once per process and later calls only return the same object.
Host &host()
{
    static Host h = [] {
        Host made;
        char pattern[] = "/tmp/vela-bench-XXXXXX";
        made.dataDir = mkdtemp(pattern);
        // Set before the runtime starts and the libraries load, so that whichever of them reads it
        // finds the fresh directory.
        setenv("HOST_DATA_DIR", made.dataDir.c_str(), 1);
        HostRuntimeInit(0, nullptr);

        // RTLD_NOW makes an unresolved symbol fail here and not within a timed call. Both
        // libraries export a MainEntryPoint, so each is looked up through its own handle.
        void *ext = dlopen(VELA_EXTMGR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        void *hook = dlopen(VELA_DBHOOK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (ext == nullptr || hook == nullptr) {
            fprintf(stderr, "cannot load the libraries: %s\n", dlerror());
            exit(1);
        }
        reinterpret_cast<EntryPlain>(dlsym(ext, "MainEntryPoint"))();
        made.emHandlerProc = reinterpret_cast<EventCallback>(dlsym(ext, "EMHandlerProc"));
        unsigned char vector[64] = {};
        reinterpret_cast<EntryWithVector>(dlsym(hook, "MainEntryPoint"))(vector);
        // The note-open function is not looked up by name: the entry point has put its address
        // into the vector, 24 bytes in, which is the fourth slot with 8-byte pointers. memcpy
        // reads it out of the byte array without an aliasing or alignment problem.
        memcpy(&made.noteOpen, vector + 24, sizeof made.noteOpen);

        made.db = HostServerDbAdd(kPath);
        made.note = HostServerNoteAdd(made.db, 812);
        return made;
    }();
    return h;
}

// The container's side of a live queue: created, and drained on a thread.
class LiveQueue {
  public:
    // The handle stays 0 when the create or the open fails, which live() reports. The thread
    // starts in either case, so the destructor can join it without a test.
    LiveQueue()
    {
        if (HostQueueCreate("MQ$VELA", 0, 0) == 0)
            HostQueueOpen("MQ$VELA", 0, &handle);
        reader = std::thread([this] {
            char buffer[511];
            uint16_t length = 0;
            // Relaxed order is enough, as the flag hands over no other data. It is looked at
            // between gets, so a stop takes effect once the get in progress has returned.
            while (!stopping.load(std::memory_order_relaxed))
                if (HostQueueGet(handle, buffer, sizeof buffer, 0, 10, &length) == 0)
                    received.fetch_add(1, std::memory_order_relaxed);
        });
    }
    // The order matters: the reader uses the handle until it ends, so it is stopped and joined
    // before the handle is closed.
    ~LiveQueue()
    {
        stopping.store(true);
        reader.join();
        HostQueueClose(handle, 0);
    }
    bool live() const { return handle != 0; }
    uint64_t dropped() const
    {
        uint64_t total = 0;
        // The callback is a plain function pointer and can capture nothing, so the total travels
        // through the context argument. It stays 0 if the listing does not name the queue.
        HostServerListQueues(
            [](const HostServerQueueInfo *queue, void *context) {
                if (strcmp(queue->name, "MQ$VELA") == 0)
                    *static_cast<uint64_t *>(context) = queue->dropped;
            },
            &total);
        return total;
    }
    // Written by the reader thread and read by the benchmark thread while the reader still runs,
    // hence atomic.
    std::atomic<uint64_t> received{0};

  private:
    HostHandle handle = 0;
    std::atomic<bool> stopping{false};
    std::thread reader;
};

void event47(benchmark::State &state)
{
    // Fetched before the loop, so neither the set-up nor the static's guard is part of the timed
    // call.
    Host &h = host();
    uint64_t slots[8] = {h.note, 3};
    HostEventRecord record{47, 2, 0, 0, slots};
    for (auto _ : state)
        benchmark::DoNotOptimize(h.emHandlerProc(&record));
}

void noteOpen(benchmark::State &state)
{
    Host &h = host();
    for (auto _ : state)
        benchmark::DoNotOptimize(h.noteOpen(nullptr, "memo", 0, h.db, 812, 9, 1));
}

// The host's share alone: what one post costs without either library.
void hostOpenPutClose(benchmark::State &state)
{
    // 36 bytes without the terminator: 13 of prefix, 17 of path and 6 for ",812,3", the note and
    // the second slot that event47 passes.
    static const char text[] = "[[event:47]];C:\\srv\\data\\sales,812,3";
    for (auto _ : state) {
        HostHandle queue = 0;
        // Without a queue the open yields no handle, so the put and close are skipped and the loop
        // times the open alone.
        if (HostQueueOpen("MQ$VELA", 0, &queue) == 0 && queue != 0) {
            HostQueuePut(queue, 0, text, sizeof text - 1, 0);
            HostQueueClose(queue, 0);
        }
    }
}

void hostLookups(benchmark::State &state)
{
    Host &h = host();
    for (auto _ : state) {
        uint32_t db = 0, noteId = 0;
        char szPathName[HOST_MAXPATH];
        // The first lookup must come before HostDbPath, which takes the database it returns.
        HostNoteInfo(h.note, 0, &db);
        HostNoteInfo(h.note, 1, &noteId);
        benchmark::DoNotOptimize(HostDbPath(db, szPathName, nullptr));
    }
}

// Event 83 with state.range(0) recipients of 255 bytes in "SendTo": the
// builder stops as soon as the text can no longer be posted, so a huge list
// costs about what the first 65535 bytes of it cost.
void event83(benchmark::State &state)
{
    Host &h = host();
    const auto count = static_cast<uint16_t>(state.range(0));
    static HostHandle mail = 0;
    static uint16_t filledWith = 0;
    if (mail == 0)
        mail = HostServerNoteAdd(h.db, 4711);
    // The library calls this function several times per argument while it settles the iteration
    // count, so the note is refilled only when the recipient count changes.
    if (filledWith != count) {
        const std::string recipient(255, 'r');
        std::vector<const char *> entries(count, recipient.c_str());
        HostServerNoteSetText(mail, "From", "A/Orka");
        HostServerNoteSetTextList(mail, "SendTo", entries.data(), count);
        HostServerNoteSetTextList(mail, "CopyTo", nullptr, 0);
        filledWith = count;
    }
    uint64_t slots[8] = {mail, 0, 1};
    HostEventRecord record{83, 2, 0, 0, slots};
    for (auto _ : state)
        benchmark::DoNotOptimize(h.emHandlerProc(&record));
}

template <void (*Body)(benchmark::State &)>
void withLiveQueue(benchmark::State &state)
{
    // Hosts the runtime's start-up: it must precede the queue calls, and hostOpenPutClose does not
    // call host() itself.
    host();
    LiveQueue queue;
    if (!queue.live()) {
        state.SkipWithError("the queue could not be created");
        return;
    }
    Body(state);
    // Read while the reader is still draining, so messages waiting in the queue at this moment are
    // not counted as received.
    state.counters["received"] = static_cast<double>(queue.received.load());
    state.counters["dropped"] = static_cast<double>(queue.dropped());
}

template <void (*Body)(benchmark::State &)>
void withoutQueue(benchmark::State &state)
{
    host();
    Body(state);
}

// Real time, because a wait on the reader thread would not show in this thread's CPU time.
// PrintRatios finds its figures by these names, so a renamed benchmark must be renamed in kRows
// too.
BENCHMARK(withLiveQueue<event47>)->Name("EMHandlerProc/event47/live_queue")->UseRealTime();
BENCHMARK(withoutQueue<event47>)->Name("EMHandlerProc/event47/no_queue")->UseRealTime();
BENCHMARK(withLiveQueue<noteOpen>)->Name("velaNoteOpen/live_queue")->UseRealTime();
BENCHMARK(withoutQueue<noteOpen>)->Name("velaNoteOpen/no_queue")->UseRealTime();

// The recipients alone come to 16 x 255 = 4080 bytes, then 65025, just under the 65535 limit, then
// 1020000 and about 16.7 million, far beyond it. 65535 is also the largest count that fits the
// uint16_t.
BENCHMARK(withLiveQueue<event83>)->Name("EMHandlerProc/event83/recipients")->Arg(16)->Arg(255)->Arg(4000)->Arg(65535)->UseRealTime();

BENCHMARK(withLiveQueue<hostOpenPutClose>)->Name("host/open_put_close/live_queue")->UseRealTime();
BENCHMARK(withoutQueue<hostOpenPutClose>)->Name("host/open/no_queue")->UseRealTime();
BENCHMARK(withoutQueue<hostLookups>)->Name("host/note_info_and_path")->UseRealTime();

// The usual console output, then each library path beside its baseline (the
// same host calls and post made directly) and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Colours only on a terminal, as the library's own reporter does.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

    bool ReportContext(const Context &context) override
    {
        // The base class's ReportContext is not called, so the column width, header flag and
        // counter state that its ReportRuns relies on are set here.
        name_field_width_ = context.name_field_width;
        printed_header_ = false;
        prev_counters_.clear();
        // Debian builds the library without NDEBUG, and it says so on every run; its checks
        // cost the system and its baseline alike, so the ratio stands: said once, plainly.
        std::ostringstream text;
        // Printed into a string first, so that the lines can be filtered one by one.
        PrintBasicContext(&text, context);
        std::istringstream lines(text.str());
        for (std::string line; std::getline(lines, line);)
            if (line.find("built as DEBUG") == std::string::npos)
                GetErrorStream() << line << "\n";
        GetErrorStream() << "(Google Benchmark from Debian is built without NDEBUG: the same small cost in "
                            "every row; compare the ratios)\n";
        // False would make the library skip the benchmarks.
        return true;
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        // The library's own aggregates (mean, median and so on) are left out, or they would count
        // as further samples. Times are converted to nanoseconds whatever the run's unit: 2 us
        // becomes 2 x 1e9 / 1e6 = 2000.
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                ns_[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)]
                    .push_back(run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit));
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const
    {
        struct Row {
            const char *label, *system, *queue;
        };
        static const Row kRows[] = {
            {"EMHandlerProc event 47, live queue", "EMHandlerProc/event47/live_queue", "host/open_put_close/live_queue"},
            {"EMHandlerProc event 47, no queue", "EMHandlerProc/event47/no_queue", "host/open/no_queue"},
            {"velaNoteOpen, live queue", "velaNoteOpen/live_queue", "host/open_put_close/live_queue"},
            {"velaNoteOpen, no queue", "velaNoteOpen/no_queue", "host/open/no_queue"},
            {nullptr, nullptr, nullptr},  // end of table
        };
        printf("\nper call, medians of the repetitions; baseline: the note and path lookups and the queue calls "
               "made directly\n");
        printf("%-38s %10s %10s %7s\n", "", "system", "baseline", "ratio");
        for (const Row *r = kRows; r->label != nullptr; ++r) {
            // The baseline is a sum of two medians: with lookups of 100 ns and queue calls of 400
            // ns it is 500 ns, and a system figure of 600 ns gives the ratio 1.20.
            double system = Median(r->system), baseline = Median("host/note_info_and_path") + Median(r->queue);
            // Median gives 0 for a benchmark that was filtered out or failed; such a row is left
            // out when either side is 0, which also avoids dividing by zero.
            if (system > 0 && baseline > 0)
                printf("%-38s %7.0f ns %7.0f ns %7.2f\n", r->label, system, baseline, system / baseline);
        }
    }

  private:
    double Median(const std::string &name) const
    {
        // UseRealTime adds this suffix to a benchmark's name, but the stored key may lack it, so
        // both forms are tried.
        auto found = ns_.find(name + "/real_time");
        if (found == ns_.end())
            found = ns_.find(name);
        if (found == ns_.end() || found->second.empty())
            return 0;
        // Sorted as a copy, since the method is const. An even count takes the mean of the middle
        // two: 1, 2, 3, 10 gives 2.5.
        std::vector<double> v = found->second;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }

    std::map<std::string, std::vector<double>> ns_;
};

}  // namespace

int main(int argc, char **argv)
{
    // Takes the library's own flags out of argv, so whatever is left over is unknown and ends the
    // program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    HostRuntimeTerm();
    std::error_code ignored;
    // Removed only after the runtime has ended. The error_code overload does not throw, so a
    // failed clean-up leaves the exit status as it is.
    std::filesystem::remove_all(host().dataDir, ignored);
    return 0;
}
