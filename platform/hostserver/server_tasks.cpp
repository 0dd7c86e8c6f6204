// server_tasks.cpp - task processes, their queues and their status lines.
#include "server_tasks.h"

#include "platform/runtime/host_server.h"
#include "words.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace hostserver {

std::string DescribeExit(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string((int)(signed char)WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "status " + std::to_string(status);
}

std::string ServerTasks::Load(const std::string &commandLine)
{
    Words split = SplitWords(commandLine);
    if (!split.error.empty() || split.words.empty())
        return "load: give a program and its arguments";
    std::vector<std::string> args = split.words;
    std::string program = args[0].find('/') == std::string::npos ? programDir_ + "/" + args[0] : args[0];
    if (access(program.c_str(), X_OK) != 0)
        return "load: " + program + " is not an executable program";
    std::vector<char *> argv;
    args[0] = program;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return std::string("load: fork failed: ") + strerror(errno);
    if (pid == 0) {
        // The console and its signals belong to the server, not to its tasks;
        // a task outliving a killed server is ended.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ServerTask task;
    task.name = args[0].substr(args[0].rfind('/') == std::string::npos ? 0 : args[0].rfind('/') + 1);
    task.commandLine = commandLine;
    task.pid = pid;
    task.running = true;
    tasks_.push_back(task);
    return "task " + task.name + " started (pid " + std::to_string(pid) + "): " + commandLine;
}

namespace {

void CollectLine(const HostServerStatusLine *line, void *context)
{
    static_cast<std::vector<HostServerStatusLine> *>(context)->push_back(*line);
}

}  // namespace

void ServerTasks::Snapshot()
{
    std::vector<HostServerStatusLine> statusLines;
    HostServerListStatusLines(CollectLine, &statusLines);
    for (auto &task : tasks_)
        for (const auto &s : statusLines)
            if (task.running && s.pid == task.pid && s.text[0] != '\0')
                task.lastStatus = s.text;
}

std::vector<std::string> ServerTasks::Reap()
{
    std::vector<std::string> lines;
    bool any = false;
    for (auto &task : tasks_)
        any = any || task.running;
    if (any)
        Snapshot();
    for (auto &task : tasks_) {
        if (!task.running)
            continue;
        int status = 0;
        pid_t r = waitpid(task.pid, &status, WNOHANG);
        if (r == task.pid) {
            task.running = false;
            task.ended = DescribeExit(status);
            lines.push_back("task " + task.name + " (pid " + std::to_string(task.pid) + ") ended: " + task.ended +
                            (task.lastStatus.empty() ? "" : "; last status: " + task.lastStatus));
        }
    }
    return lines;
}

namespace {

struct QueueSearch {
    pid_t pid;
    std::string name;
};

void VisitQueue(const HostServerQueueInfo *queue, void *context)
{
    auto *search = static_cast<QueueSearch *>(context);
    if (queue->creatorPid == search->pid && search->name.empty())
        search->name = queue->name;
}

}  // namespace

std::string ServerTasks::QueueOf(pid_t pid)
{
    QueueSearch search{pid, {}};
    HostServerListQueues(VisitQueue, &search);
    return search.name;
}

std::string ServerTasks::Tell(const std::string &name, const std::string &text)
{
    std::string answer;
    for (auto &task : tasks_) {
        if (!task.running || strcasecmp(task.name.c_str(), name.c_str()) != 0)
            continue;
        std::string queue = QueueOf(task.pid);
        if (!answer.empty())
            answer += "; ";
        if (queue.empty()) {
            answer += "task " + task.name + " (pid " + std::to_string(task.pid) + ") has no queue yet";
            continue;
        }
        if (strcasecmp(text.c_str(), "quit") == 0 || strcasecmp(text.c_str(), "stop") == 0) {
            HostStatus s = HostServerQueueRequestQuit(queue.c_str());
            answer += s == 0 ? "quit requested of " + task.name + " (" + queue + ")"
                             : "quit request on " + queue + " failed with status " + std::to_string(s);
            continue;
        }
        HostHandle handle = 0;
        HostStatus s = HostQueueOpen(queue.c_str(), 0, &handle);
        if (s == 0 && handle != 0) {
            s = HostQueuePut(handle, 0, text.data(), (uint16_t)(text.size() > 65535 ? 65535 : text.size()), 0);
            HostQueueClose(handle, 0);
        }
        answer += s == 0 ? "told " + task.name + " (" + queue + "): " + text
                         : "tell on " + queue + " failed with status " + std::to_string(s);
    }
    return answer.empty() ? "no running task " + name : answer;
}

std::vector<std::string> ServerTasks::Show() const
{
    std::vector<HostServerStatusLine> statusLines;
    HostServerListStatusLines(CollectLine, &statusLines);
    std::vector<std::string> lines;
    for (const auto &task : tasks_) {
        std::string line = task.name + " (pid " + std::to_string(task.pid) + ") " +
                           (task.running ? "running" : "ended: " + task.ended) + "  [" + task.commandLine + "]";
        lines.push_back(line);
        for (const auto &s : statusLines)
            if (s.pid == task.pid)
                lines.push_back("    " + std::string(s.title) + "    " + s.text);
    }
    // Status lines of processes that are not tasks of this server (a task started by hand).
    for (const auto &s : statusLines) {
        bool known = false;
        for (const auto &task : tasks_)
            known = known || task.pid == s.pid;
        if (!known)
            lines.push_back("(pid " + std::to_string(s.pid) + ")    " + s.title + "    " + s.text);
    }
    if (lines.empty())
        lines.push_back("no tasks");
    return lines;
}

std::vector<std::string> ServerTasks::StopAll(int seconds)
{
    std::vector<std::string> lines;
    for (auto &task : tasks_) {
        if (!task.running)
            continue;
        std::string queue = QueueOf(task.pid);
        if (!queue.empty() && HostServerQueueRequestQuit(queue.c_str()) == 0) {
            lines.push_back("quit requested of " + task.name + " (pid " + std::to_string(task.pid) + ")");
        } else {
            // No queue yet (still starting): the task cannot see a quit request.
            kill(task.pid, SIGTERM);
            lines.push_back("task " + task.name + " has no queue; sent SIGTERM");
        }
    }
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        for (auto &l : Reap())
            lines.push_back(l);
        bool any = false;
        for (auto &task : tasks_)
            any = any || task.running;
        if (!any)
            break;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= seconds) {
            for (auto &task : tasks_) {
                if (!task.running)
                    continue;
                kill(task.pid, SIGKILL);
                lines.push_back("task " + task.name + " (pid " + std::to_string(task.pid) + ") did not end within " +
                                std::to_string(seconds) + " s; killed");
            }
            for (auto &task : tasks_) {
                if (!task.running)
                    continue;
                int status = 0;
                waitpid(task.pid, &status, 0);
                task.running = false;
                task.ended = DescribeExit(status);
            }
            break;
        }
        usleep(10000);
    }
    return lines;
}

}  // namespace hostserver
