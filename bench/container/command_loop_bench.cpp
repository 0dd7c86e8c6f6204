// command_loop_bench.cpp - commands handled per second by one loop pass of
// the container into a Java processCommand that does nothing.
//
// Runs the container's own start-up against the host runtime stand-in and the
// JVM stand-in in this process: a host program directory with the build's JVM
// and the scenario fixture as launcher.jar, the profile "bench".
#include "container/command_line.h"
#include "container/container_context.h"
#include "container/container_main.h"
#include "container/java_bridge.h"
#include "container/jvm_loader.h"
#include "container/task_service.h"
#include "host/host.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path g_root;
ContainerContext g_context;
ContainerQueue g_queue;
HostHandle g_writer = 0;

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
    return HostQueueOpen(g_queue.name, 0, &g_writer) == 0;
}

void BM_LoopPass(benchmark::State &state)
{
    const int perPass = (int)state.range(0);
    const char command[] = "[[event:47]];/srv/data/sales.nsf,8F2A,1";
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < perPass; i++)
            HostQueuePut(g_writer, 0, command, (uint16_t)(sizeof command - 1), 0);
        state.ResumeTiming();
        if (!RunLoopPass(&g_context, &g_queue))
            state.SkipWithError("the loop ended");
    }
    state.SetItemsProcessed(state.iterations() * perPass);
}
BENCHMARK(BM_LoopPass)->Arg(1)->Arg(64)->Arg(1024);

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
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
    return 0;
}
