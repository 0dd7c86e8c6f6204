// command_loop_bench.cpp - one loop pass of the container into a Java
// processCommand that does nothing, per message, against a bare JNI loop.
//
// Runs the container's own start-up against the host runtime stand-in and the
// JVM stand-in in this process: a host program directory with the build's JVM
// and the scenario fixture as launcher.jar, the profile "bench".
//
//   System    RunLoopPass on a queue holding N messages of the text: reads,
//             stop-word and showprofile tests, the Java string, processCommand,
//             then one addinDispatch; each text in a call of its own, as for a
//             task manager without processCommands.
//   Batched   the same pass with the texts of the pass in one processCommands
//             call, which makes each text's string in Java and hands it to the
//             same no-op processCommand.
//   Baseline  the same JVM, the same task manager and methods: per message a
//             local frame, the text's bytes widened, NewString, processCommand,
//             an exception check; one addinDispatch per pass. No queue.
//   BaselineUtf the baseline with NewStringUTF of the bytes as they are (what
//             System makes of an ASCII text) in place of widening and NewString.
//   QueueRead the N reads alone (no JVM), the part of System the baseline lacks.
//
// Only the pass is timed (manual time around it), so the puts that fill the
// queue before it cost nothing: pausing and resuming the benchmark's timers
// around them costs more than a one-message pass. After the runs a table gives
// the medians per message and the ratio System / Baseline.
//
//   command_loop_bench HOST_PROGRAM_DIR FIXTURE_JAR [benchmark options]
//   e.g. --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include "container/command_line.h"
#include "container/container_context.h"
#include "container/container_main.h"
#include "container/java_bridge.h"
#include "container/jvm_loader.h"
#include "container/task_service.h"
#include "host/host.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path g_root;
ContainerContext g_context;
ContainerQueue g_queue;
HostHandle g_writer = 0;
jmethodID g_batchMethod = nullptr;  // processCommands, set back for the batched runs only

// The texts: event 47's line (39 bytes) and one of 100 bytes.
const std::string kEventLine = "[[event:47]];/srv/data/sales.nsf,8F2A,1";
std::string Text(int bytes)
{
    std::string text((size_t)bytes, '0');
    for (size_t i = 0; i < text.size(); i++)
        if (i < kEventLine.size())
            text[i] = kEventLine[i];
        else if ((i - kEventLine.size()) % 2 == 0)
            text[i] = ',';
    return text;
}

bool StartContainer(const char *hostProgramDir, const char *fixtureJar)
{
    char rootTemplate[] = "/tmp/nvela-bench-XXXXXX";
    if (!mkdtemp(rootTemplate))
        return false;
    fs::path root = rootTemplate;
    g_root = root;
    fs::create_directories(root / "prog" / "osgi-vela");
    fs::create_directories(root / "data");
    fs::create_directory_symlink(fs::absolute(hostProgramDir) / "jvm", root / "prog" / "jvm");
    fs::copy_file(fixtureJar, root / "prog" / "osgi-vela" / "launcher.jar");
    setenv("HOST_PROGRAM_DIR", (root / "prog").c_str(), 1);
    setenv("HOST_DATA_DIR", (root / "data").c_str(), 1);

    char program[] = "command_loop_bench";
    char option[] = "-profile";
    char profile[] = "bench";
    char *argv[] = {program, option, profile, nullptr};
    if (HostRuntimeInit(3, argv) != 0)
        return false;
    ParseCommandLine(&g_context, 3, argv);
    if (LoadJvm(&g_context) != 0 || g_context.env == nullptr || !CreateProfile(&g_context))
        return false;
    snprintf(g_queue.name, sizeof g_queue.name, "MQ$BENCH");
    if (HostQueueCreate(g_queue.name, 0, 0) != 0 || HostQueueOpen(g_queue.name, 0, &g_queue.handle) != 0)
        return false;
    g_queue.created = true;
    StartTaskService(&g_context);
    if (JavaExceptionPending(&g_context) || g_context.taskManager == nullptr)
        return false;
    g_batchMethod = g_context.processCommandsMethod;
    if (g_batchMethod == nullptr)
        return false;
    return HostQueueOpen(g_queue.name, 0, &g_writer) == 0;
}

void Fill(const std::string &text, int count)
{
    for (int i = 0; i < count; i++)
        HostQueuePut(g_writer, 0, text.data(), (uint16_t)text.size(), 0);
}

void SetSeconds(benchmark::State &state, Clock::time_point begin, Clock::time_point end)
{
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
}

void RunPasses(benchmark::State &state)
{
    const int perPass = (int)state.range(0);
    const std::string text = Text((int)state.range(1));
    for (auto _ : state) {
        Fill(text, perPass);
        auto begin = Clock::now();
        QueueWatch unwatched(0);  // a pass ends as soon as the queue is empty
        PassEnd passEnd = RunLoopPass(&g_context, &g_queue, &unwatched);
        auto end = Clock::now();
        if (passEnd == PassEnd::Stop)
            state.SkipWithError("the loop ended");
        SetSeconds(state, begin, end);
    }
    state.SetItemsProcessed(state.iterations() * perPass);
}

void BM_System(benchmark::State &state)
{
    g_context.processCommandsMethod = nullptr;
    RunPasses(state);
    g_context.processCommandsMethod = g_batchMethod;
}

void BM_Batched(benchmark::State &state)
{
    g_context.processCommandsMethod = g_batchMethod;
    RunPasses(state);
}

// The bare loop: per message a local frame, the string MakeString gives,
// processCommand and an exception check; one addinDispatch per pass.
template <typename MakeString>
void RunBareLoop(benchmark::State &state, MakeString makeString)
{
    const int perPass = (int)state.range(0);
    const std::string text = Text((int)state.range(1));
    JNIEnv *env = g_context.env;
    for (auto _ : state) {
        auto begin = Clock::now();
        for (int i = 0; i < perPass; i++) {
            if (env->PushLocalFrame(8) != 0)
                break;
            jstring command = makeString(env, text);
            env->CallVoidMethod(g_context.taskManager, g_context.processCommandMethod, command);
            if (env->ExceptionCheck())
                env->ExceptionDescribe();
            env->PopLocalFrame(nullptr);
        }
        env->CallVoidMethod(g_context.taskManager, g_context.dispatchMethod);
        if (env->ExceptionCheck())
            env->ExceptionDescribe();
        auto end = Clock::now();
        SetSeconds(state, begin, end);
    }
    state.SetItemsProcessed(state.iterations() * perPass);
}

void BM_Baseline(benchmark::State &state)
{
    jchar units[512];
    RunBareLoop(state, [&units](JNIEnv *env, const std::string &text) {
        for (size_t k = 0; k < text.size(); k++)
            units[k] = (unsigned char)text[k];
        return env->NewString(units, (jsize)text.size());
    });
}

void BM_BaselineUtf(benchmark::State &state)
{
    RunBareLoop(state, [](JNIEnv *env, const std::string &text) { return env->NewStringUTF(text.c_str()); });
}

void BM_QueueRead(benchmark::State &state)
{
    const int perPass = (int)state.range(0);
    const std::string text = Text((int)state.range(1));
    char buffer[512];
    for (auto _ : state) {
        Fill(text, perPass);
        auto begin = Clock::now();
        uint16_t length = 0;
        for (int i = 0; i < perPass; i++)
            HostQueueGet(g_queue.handle, buffer, 511, 0, 0, &length);
        if (perPass < 1024)  // the pass's read that finds the queue empty
            HostQueueGet(g_queue.handle, buffer, 511, 0, 0, &length);
        auto end = Clock::now();
        benchmark::DoNotOptimize(length);
        SetSeconds(state, begin, end);
    }
    state.SetItemsProcessed(state.iterations() * perPass);
}

void Sizes(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"perPass", "bytes"});
    for (int bytes : {39, 100})
        for (int perPass : {1, 64, 1024})
            b->Args({perPass, bytes});
    b->UseManualTime();
}
BENCHMARK(BM_System)->Apply(Sizes);
BENCHMARK(BM_Batched)->Apply(Sizes);
BENCHMARK(BM_Baseline)->Apply(Sizes);
BENCHMARK(BM_BaselineUtf)->Apply(Sizes);
BENCHMARK(BM_QueueRead)->Apply(Sizes);

// Keeps every repetition's time per message, by benchmark and arguments.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            std::string name = run.run_name.function_name;
            std::string args = run.run_name.args;  // "perPass:N/bytes:M"
            int perPass = atoi(args.c_str() + args.find(':') + 1);
            double nsPerPass = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            times_[args][name].push_back(nsPerPass / perPass);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintTable() const
    {
        printf("\nper message, medians of the repetitions, %u cores\n", std::thread::hardware_concurrency());
        // Of System's excess over the baseline: the queue's reads, and the
        // string (NewStringUTF of the bytes against NewString of the widened
        // units, each measured in a baseline loop).
        printf("%-22s %10s %10s %10s %8s %8s %12s %14s %12s\n", "", "system", "batched", "baseline", "ratio",
               "batched", "queue reads", "ratio w/o reads", "UTF - units");
        for (const auto &[args, byName] : times_) {
            double system = Median(byName, "BM_System");
            double batched = Median(byName, "BM_Batched");
            double baseline = Median(byName, "BM_Baseline");
            double baselineUtf = Median(byName, "BM_BaselineUtf");
            double reads = Median(byName, "BM_QueueRead");
            double ratio = baseline > 0 ? system / baseline : 0.0;
            double batchedRatio = baseline > 0 ? batched / baseline : 0.0;
            double withoutReads = baseline > 0 ? (system - reads) / baseline : 0.0;
            printf("%-22s %8.0f ns %8.0f ns %8.0f ns %8.2f %8.2f %9.0f ns %14.2f %9.0f ns\n", args.c_str(), system,
                   batched, baseline, ratio, batchedRatio, reads, withoutReads, baselineUtf - baseline);
        }
    }

  private:
    static double Median(const std::map<std::string, std::vector<double>> &byName, const char *name)
    {
        auto found = byName.find(name);
        if (found == byName.end() || found->second.empty())
            return 0;
        std::vector<double> v = found->second;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }

    std::map<std::string, std::map<std::string, std::vector<double>>> times_;
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: command_loop_bench HOST_PROGRAM_DIR FIXTURE_JAR [benchmark options]\n");
        return 2;
    }
    if (!StartContainer(argv[1], argv[2])) {
        fprintf(stderr, "command_loop_bench: the container did not start\n");
        return 1;
    }
    argv[2] = argv[0];
    int rest = argc - 2;
    benchmark::Initialize(&rest, argv + 2);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTable();
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
    return 0;
}
