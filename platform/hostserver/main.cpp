// main.cpp - the host server: reads host.ini, starts its workers (which load
// the extensions and hook drivers) and its server tasks, runs the console,
// and on shutdown asks the tasks to quit, then stops the workers.
//
//   hostserver [--play FILE] [--batch]
//     --play FILE  run the commands of FILE first
//     --batch      do not read the console after --play (end when it ends)
//   hostserver --worker N ...   (started by the server itself; see worker.h)
#include "console.h"
#include "platform/runtime/host_server.h"
#include "server_config.h"
#include "server_tasks.h"
#include "worker.h"
#include "worker_pool.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace hostserver;

namespace {

volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

void Say(const std::string &line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string SelfPath()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "hostserver";
    path[n] = '\0';
    return path;
}

// Reads one console line while watching the tasks; false at end of input or
// on an interrupt.
bool ReadConsoleLine(ServerTasks &tasks, std::string *line)
{
    static std::string pending;
    for (;;) {
        size_t nl = pending.find('\n');
        if (nl != std::string::npos) {
            *line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return true;
        }
        if (g_interrupted)
            return false;
        pollfd fd{0, POLLIN, 0};
        int r = poll(&fd, 1, 250);
        for (auto &l : tasks.Reap())
            Say(l);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (!pending.empty()) {
                *line = pending;
                pending.clear();
                return true;
            }
            return false;
        }
        pending.append(buffer, (size_t)n);
        // A line without end is taken as it stands rather than held without bound.
        if (pending.size() > 65536 && pending.find('\n') == std::string::npos) {
            *line = pending;
            pending.clear();
            return true;
        }
    }
}

int RunServer(int argc, char **argv)
{
    std::string playFile;
    bool batch = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--play" && i + 1 < argc)
            playFile = argv[++i];
        else if (a == "--batch")
            batch = true;
        else if (a == "--help" || a == "-h") {
            Say("hostserver [--play FILE] [--batch]   (configuration: host.ini in HOST_DATA_DIR)");
            return 0;
        }
    }
    HostStatus status = HostRuntimeInit(argc, argv);
    if (status != 0) {
        char text[256];
        HostErrorText(status, text, sizeof text);
        std::fprintf(stderr, "hostserver: the host runtime did not start: %s\n", text);
        return 1;
    }
    char programDir[HOST_MAXPATH] = {0};
    char dataDir[HOST_MAXPATH] = {0};
    HostProgramDir(programDir);
    HostDataDir(dataDir);
    // The tasks and workers find the same directories.
    setenv("HOST_PROGRAM_DIR", programDir, 1);
    setenv("HOST_DATA_DIR", dataDir, 1);
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    std::vector<std::string> warnings;
    ServerConfig config = ReadServerConfig(ReadFile(std::string(dataDir) + "/host.ini"), &warnings);
    for (auto &w : warnings)
        Say("host.ini: " + w);
    Say(std::string("host server: program directory ") + programDir + ", data directory " + dataDir);
    HostLogText("Host server started", 0);

    WorkerPool workers;
    std::vector<std::string> greetings;
    workers.Start(SelfPath(), config.workers, config.extensions, config.hookDrivers, &greetings);
    for (auto &g : greetings)
        Say(g);

    ServerTasks tasks(programDir);
    for (auto &t : config.serverTasks)
        Say(tasks.Load(t));

    Console console(config, workers, tasks, Say);
    bool running = true;
    if (!playFile.empty())
        running = console.Play(playFile);
    if (running && !batch) {
        bool echo = !isatty(0);
        if (!echo)
            Say("host server console: type help for the commands");
        std::string line;
        while (running && ReadConsoleLine(tasks, &line)) {
            if (echo && !line.empty())
                Say("> " + line);
            running = console.Execute(line);
        }
    }

    Say("host server: shutting down");
    HostLogText("Host server shutting down", 0);
    for (auto &l : tasks.StopAll(config.taskStopSeconds))
        Say(l);
    workers.Stop();
    HostLogText("Host server stopped", 0);
    Say("host server: stopped");
    HostRuntimeTerm();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--worker") == 0)
            return RunWorker(argc, argv);
    return RunServer(argc, argv);
}
