// main.cpp - the host server: reads host.ini, starts its workers (which load
// the extensions and hook drivers) and its server tasks, runs the console,
// and on shutdown asks the tasks to quit, then stops the workers.
//
//   hostserver [--data DIR] [--play FILE] [--batch]
//     --data DIR   the data directory (else HOST_DATA_DIR, else the current directory)
//     --play FILE  run the commands of FILE first
//     --batch      do not read the console after --play (end when it ends)
//   hostserver [--data DIR] --status | --stop
// The console reads standard input, whatever it is, to its end; it shows a
// prompt only on a terminal, and echoes each command otherwise. SIGTERM and
// SIGINT end the server as quit does. The exit status is 1 when a console
// command failed, 3 when the data directory is another server's.
//   hostserver --worker N ...   (started by the server itself; see worker.h)
#include "console.h"
#include "console_output.h"
#include "data_lock.h"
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
#include <sys/wait.h>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace hostserver;

namespace {

volatile sig_atomic_t g_interrupted = 0;
// How long the end of piped input waits for the answers to what was told.
constexpr long long kEndOfInputAnswerSeconds = 10;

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
bool ReadConsoleLine(WorkerPool &workers, Console &console, bool prompt, std::string *line)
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
                console.Refuse(refusing + nl);
                refusing = 0;
                pending.erase(0, nl + 1);
                prompted = false;
                continue;
            }
        } else if (nl != std::string::npos) {
            *line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            PromptTaken();
            return true;
        }
        if (g_interrupted)
            return false;
        if (prompt && !prompted) {
            ShowPrompt("> ");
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
                console.Refuse(refusing);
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

// The data directory a server started now would use.
std::string DataDirNamed()
{
    const char *named = getenv("HOST_DATA_DIR");
    if (named != nullptr && *named != '\0')
        return named;
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
}

// hostserver --status: 0 while a server runs in the data directory, 3 when none does.
int ShowStatus()
{
    std::string dir = DataDirNamed();
    pid_t pid = DataDirHolder(dir);
    if (pid == 0) {
        Say("hostserver: no host server runs in " + dir);
        return 3;
    }
    Say("hostserver: running in " + dir + " (pid " + std::to_string(pid) + ")");
    return 0;
}

// hostserver --stop: SIGTERM to the server of the data directory, then waits
// for its end (its tasks are stopped first, which takes up to their stop time).
int StopServer()
{
    constexpr int kStopWaitSeconds = 120;
    std::string dir = DataDirNamed();
    pid_t pid = DataDirHolder(dir);
    if (pid == 0) {
        Say("hostserver: no host server runs in " + dir);
        return 3;
    }
    if (kill(pid, SIGTERM) != 0) {
        Say("hostserver: cannot signal pid " + std::to_string(pid) + ": " + strerror(errno));
        return 1;
    }
    Say("hostserver: asked pid " + std::to_string(pid) + " to stop; waiting up to " +
        std::to_string(kStopWaitSeconds) + " s");
    for (int waited = 0; waited < kStopWaitSeconds * 10; ++waited) {
        if (DataDirHolder(dir) != pid) {
            Say("hostserver: pid " + std::to_string(pid) + " stopped");
            return 0;
        }
        usleep(100000);
    }
    Say("hostserver: pid " + std::to_string(pid) + " did not stop within " + std::to_string(kStopWaitSeconds) + " s");
    return 1;
}

int RunServer(int argc, char **argv)
{
    std::string playFile;
    bool batch = false;
    enum { kServe, kStatus, kStop } action = kServe;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--play" || a == "--data") && (i + 1 >= argc || argv[i + 1][0] == '\0')) {
            std::fprintf(stderr, "hostserver: %s needs %s (try --help)\n", a.c_str(),
                         a == "--play" ? "a workload file" : "a data directory");
            return 2;
        } else if (a == "--play") {
            playFile = argv[++i];
        } else if (a == "--data") {
            setenv("HOST_DATA_DIR", argv[++i], 1);
        } else if (a == "--batch") {
            batch = true;
        } else if (a == "--status") {
            action = kStatus;
        } else if (a == "--stop") {
            action = kStop;
        } else if (a == "--help" || a == "-h") {
            Say("usage: hostserver [--data DIR] [--play FILE] [--batch]");
            Say("       hostserver [--data DIR] --status | --stop");
            Say("  --data DIR   the data directory, with host.ini (else HOST_DATA_DIR, else the current directory)");
            Say("  --play FILE  run the commands of a workload file first");
            Say("  --batch      end after --play instead of reading commands from standard input");
            Say("  --status     whether a server runs in the data directory, and its pid (exit 0; 3: none)");
            Say("  --stop       stop that server (SIGTERM, as kill PID does) and wait up to 120 s for its end");
            Say("A running server writes its pid to hostserver.pid in its data directory and refuses to start");
            Say("where another one runs. Exit status: 0; 1 when a console command failed; 2 for wrong options;");
            Say("3 when the data directory is another server's.");
            return 0;
        } else {
            std::fprintf(stderr, "hostserver: unknown option %s (try --help)\n", a.c_str());
            return 2;
        }
    }
    if (action == kStatus)
        return ShowStatus();
    if (action == kStop)
        return StopServer();
    HostStatus status = HostRuntimeInit(argc, argv);
    if (status != 0) {
        char text[256];
        HostErrorText(status, text, sizeof text);
        std::fprintf(stderr, "hostserver: the host runtime did not start: %s (data directory %s)\n", text,
                     DataDirNamed().c_str());
        return 1;
    }
    char programDir[HOST_MAXPATH] = {0};
    char dataDir[HOST_MAXPATH] = {0};
    HostProgramDir(programDir);
    HostDataDir(dataDir);
    DataDirLock dataLock;
    pid_t holder = 0;
    std::string lockError;
    if (!dataLock.Take(dataDir, &holder, &lockError)) {
        if (holder != 0)
            std::fprintf(stderr, "hostserver: the data directory %s is in use by the host server with pid %d; "
                                 "stop it first (hostserver --data %s --stop)\n", dataDir, (int)holder, dataDir);
        else
            std::fprintf(stderr, "hostserver: %s\n", lockError.c_str());
        HostRuntimeTerm();
        return 3;
    }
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
    for (auto &t : config.serverTasks) {
        std::string answer;
        tasks.Load(t, &answer);
        Say(answer);
    }

    Console console(workers, tasks, Say);
    console.StopWhen(&g_interrupted);
    bool running = true;
    if (!playFile.empty())
        running = console.Play(playFile);
    if (running && !batch) {
        bool echo = !isatty(0);
        if (!echo)
            Say("host server console: type help for the commands");
        std::string line;
        while (running && ReadConsoleLine(workers, console, !echo, &line)) {
            if (echo && !line.empty())
                Say("> " + line);
            running = console.Execute(line);
        }
        // Answers to the last commands of a piped input come after its end.
        if (running && !g_interrupted && console.AwaitingAnswers())
            console.WaitForAnswers("console: end of input", kEndOfInputAnswerSeconds);
    }

    Say("host server: shutting down");
    HostLogText("Host server shutting down", 0);
    tasks.StopAll(config.taskStopSeconds);
    tasks.Close();
    workers.Stop();
    HostLogText("Host server stopped", 0);
    Say("host server: stopped");
    HostRuntimeTerm();
    return console.Failed() ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--worker") == 0)
            return RunWorker(argc, argv);
    return RunServer(argc, argv);
}
