// main.cpp - the host server: reads host.ini, starts its workers (which load
// the extensions and hook drivers) and its server tasks, runs the console,
// and on shutdown asks the tasks to quit, then stops the workers.
//
//   hostserver [--data DIR] [--play FILE] [--batch]
//     --data DIR   the data directory (else HOST_DATA_DIR, else the current directory)
//     --play FILE  run the commands of FILE first
//     --batch      do not read the console after --play (end when it ends)
// The console reads standard input, whatever it is, to its end; it shows a
// prompt only on a terminal, and echoes each command otherwise.
//   hostserver --worker N ...   (started by the server itself; see worker.h)
#include "console.h"
#include "console_output.h"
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

void Say(const std::string &line) { SayLine(line); }

// The file's text; false when there is no such file.
bool ReadFile(const std::string &path, std::string *text)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::stringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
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

// Reads one console line while watching the workers; false at end of input or
// on an interrupt. A line longer than the console's limit is refused whole
// (and said so) and reading goes on after its end.
bool ReadConsoleLine(WorkerPool &workers, bool prompt, std::string *line)
{
    static std::string pending;
    static size_t refusing = 0;  // bytes of an over-long line dropped so far
    bool prompted = false;
    for (;;) {
        size_t nl = pending.find('\n');
        size_t length = nl == std::string::npos ? pending.size() : nl;
        if (refusing > 0 || length > kConsoleLineLimit) {
            // An over-long line is dropped as it comes and refused once its end is seen.
            if (nl == std::string::npos) {
                refusing += pending.size();
                pending.clear();
            } else {
                Say(Console::RefusedLine(refusing + nl));
                refusing = 0;
                pending.erase(0, nl + 1);
                prompted = false;
                continue;
            }
        } else if (nl != std::string::npos) {
            *line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return true;
        }
        if (g_interrupted)
            return false;
        if (prompt && !prompted) {
            std::fputs("> ", stdout);
            std::fflush(stdout);
            prompted = true;
        }
        pollfd fd{0, POLLIN, 0};
        int r = poll(&fd, 1, 250);
        workers.Check();
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            continue;
        char buffer[65536];
        ssize_t n = read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (refusing > 0) {
                Say(Console::RefusedLine(refusing));
                refusing = 0;
            }
            if (!pending.empty()) {
                *line = pending;
                pending.clear();
                return true;
            }
            return false;
        }
        pending.append(buffer, (size_t)n);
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
        else if (a == "--data" && i + 1 < argc)
            setenv("HOST_DATA_DIR", argv[++i], 1);
        else if (a == "--batch")
            batch = true;
        else if (a == "--help" || a == "-h") {
            Say("usage: hostserver [--data DIR] [--play FILE] [--batch]");
            Say("  --data DIR   the data directory, with host.ini (else HOST_DATA_DIR, else the current directory)");
            Say("  --play FILE  run the commands of a workload file first");
            Say("  --batch      end after --play instead of reading commands from standard input");
            return 0;
        } else {
            std::fprintf(stderr, "hostserver: unknown option %s (try --help)\n", a.c_str());
            return 2;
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
    std::string iniPath = std::string(dataDir) + "/host.ini", iniText;
    bool haveIni = ReadFile(iniPath, &iniText);
    ServerConfig config = ReadServerConfig(iniText, &warnings);
    Say(std::string("host server: program directory ") + programDir + ", data directory " + dataDir);
    if (!haveIni)
        Say("host server: warning: no configuration file " + iniPath +
            ": no extensions, hook drivers or server tasks; start the server with --data DIR (or HOST_DATA_DIR) "
            "naming the data directory");
    for (auto &w : warnings)
        Say("host.ini: " + w);
    HostLogText("Host server started", 0);

    WorkerPool workers(Say);
    std::vector<std::string> greetings;
    workers.Start(SelfPath(), config.workers, config.extensions, config.hookDrivers, &greetings);
    for (auto &g : greetings)
        Say(g);

    ServerTasks tasks(programDir, Say);
    for (auto &t : config.serverTasks)
        Say(tasks.Load(t));

    Console console(workers, tasks, Say);
    bool running = true;
    if (!playFile.empty())
        running = console.Play(playFile);
    if (running && !batch) {
        bool echo = !isatty(0);
        if (!echo)
            Say("host server console: type help for the commands");
        std::string line;
        while (running && ReadConsoleLine(workers, !echo, &line)) {
            if (echo && !line.empty())
                Say("> " + line);
            running = console.Execute(line);
        }
    }

    Say("host server: shutting down");
    HostLogText("Host server shutting down", 0);
    tasks.StopAll(config.taskStopSeconds);
    tasks.Close();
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
