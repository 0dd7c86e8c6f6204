/*
 * queue_bench.cpp - what the libraries pay per event (a cached open, a put
 * of 100 bytes and a close), what an open of an absent queue costs (no
 * container running), and the reader's get.
 *
 * The reader is another process, as the container is for the libraries:
 * either one that keeps the ring busy (it drains every fraction of a
 * millisecond, so writers seldom find it asleep) or one that reads as the
 * container does (an idle wait, then a drain, and again), so that writers
 * meet a reader that sleeps whenever the queue is empty.
 * Run: hostrt_queue_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
 */
#include "platform/runtime/host_server.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <csignal>
#include <ctime>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kBusyQueue[] = "MQ$BENCH";
const char kIdleQueue[] = "MQ$BENCHIDLE";

enum class Reader { busy, container };

/* The reader, in a process of its own as the container is. */
pid_t startReader(const char *name, Reader kind)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t pid = fork();
    if (pid != 0) {
        close(ready[1]);
        char c;
        ssize_t n = read(ready[0], &c, 1);
        close(ready[0]);
        return n == 1 ? pid : -1;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(ready[0]);
    HostHandle q = 0;
    if (HostQueueCreate(name, 0, 0) != 0 || HostQueueOpen(name, 0, &q) != 0)
        _exit(1);
    if (write(ready[1], "r", 1) != 1)
        _exit(1);
    char buffer[512];
    uint16_t length;
    for (;;) {
        if (kind == Reader::container)
            HostIdleDelay(1000);
        while (HostQueueGet(q, buffer, sizeof buffer, 0, 0, &length) == 0) {
        }
        if (kind == Reader::busy) {
            struct timespec pause = {0, 200000};
            nanosleep(&pause, nullptr);
        }
    }
}

void CachedOpenPutClose(benchmark::State &state, const char *name)
{
    char message[100];
    memset(message, 'm', sizeof message);
    int64_t refused = 0;
    for (auto _ : state) {
        HostHandle q = 0;
        HostStatus s = HostQueueOpen(name, 0, &q);
        if (s == 0)
            s = HostQueuePut(q, 0, message, sizeof message, 0);
        HostQueueClose(q, 0);
        refused += s != 0;
    }
    state.counters["refused"] = benchmark::Counter((double)refused);
}
BENCHMARK_CAPTURE(CachedOpenPutClose, busy_reader, kBusyQueue)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(CachedOpenPutClose, container_reader, kIdleQueue)->Threads(1)->Threads(4)->UseRealTime();

void AbsentOpen(benchmark::State &state)
{
    for (auto _ : state) {
        HostHandle q = 0;
        benchmark::DoNotOptimize(HostQueueOpen("MQ$ABSENT", 0, &q));
    }
}
BENCHMARK(AbsentOpen);

void Get(benchmark::State &state)
{
    const char name[] = "MQ$BENCHGET";
    HostQueueCreate(name, 0, 0);
    HostHandle q = 0;
    HostQueueOpen(name, 0, &q);
    char message[100];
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
BENCHMARK(Get);

}  // namespace

int main(int argc, char **argv)
{
    char pattern[] = "/tmp/hostrt-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    setenv("HOST_DATA_DIR", pattern, 1);
    HostRuntimeInit(argc, argv);
    benchmark::Initialize(&argc, argv);
    pid_t busy = startReader(kBusyQueue, Reader::busy);
    pid_t idle = startReader(kIdleQueue, Reader::container);
    if (busy <= 0 || idle <= 0)
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (pid_t reader : {busy, idle}) {
        kill(reader, SIGKILL);
        waitpid(reader, nullptr, 0);
    }
    HostRuntimeTerm();
    std::filesystem::remove_all(pattern);
    return 0;
}
