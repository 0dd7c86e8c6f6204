// server_tasks.cpp - task processes, their output, their queues and their
// status lines.
#include "server_tasks.h"

#include "platform/runtime/host_server.h"
#include "words.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace hostserver {

// The watch's view of a task: the public facts and its output pipe, one for
// standard output and error so that their lines keep the order they were written in.
struct ServerTasks::Watched {
    ServerTask task;
    // -1 once closed; the watch then leaves it out of its poll.
    int out = -1;          // read end
    std::string partial;   // bytes after the last line end
};

namespace {

// A task's output line that never ends is passed on in pieces of this size.
constexpr size_t kOutputLineLimit = 16384;
// How often the watch looks at status lines and ended tasks when nothing is written.
constexpr int kWatchMilliseconds = 10;
// The longest message a queue takes.
constexpr size_t kMaxTellBytes = 65535;

// Called back by the host for each status line; copies the line so that the list outlives the
// call.
void CollectLine(const HostServerStatusLine *line, void *context)
{
    static_cast<std::vector<HostServerStatusLine> *>(context)->push_back(*line);
}

std::vector<HostServerStatusLine> StatusLines()
{
    std::vector<HostServerStatusLine> lines;
    HostServerListStatusLines(CollectLine, &lines);
    return lines;
}

// Leaves -1 behind, so a second call does nothing and cannot close a descriptor that has since
// reused the number.
void CloseFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

}  // namespace

std::string DescribeExit(int status)
{
    // Exit codes are shown signed: a task that ends with -1 is reported by the system as 255 and
    // shown here as -1.
    if (WIFEXITED(status))
        return "exit status " + std::to_string((int)(signed char)WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "status " + std::to_string(status);
}

// Returns what follows a 21-character time stamp of the given shape, where d stands for a digit
// and other characters must match exactly. An empty result means the line is not a host-log line
// or has nothing after the stamp.
std::string LogLineText(const std::string &line)
{
    const char *shape = "dddd-dd-dd dd:dd:dd  ";
    size_t n = strlen(shape);
    if (line.size() < n)
        return "";
    for (size_t i = 0; i < n; ++i)
        if (shape[i] == 'd' ? !isdigit((unsigned char)line[i]) : line[i] != shape[i])
            return "";
    return line.substr(n);
}

ServerTasks::ServerTasks(std::string programDir, Output out) : programDir_(std::move(programDir)), out_(std::move(out))
{
    // Non-blocking, so that neither a wake nor the draining of the pipe can hang. Without a pipe
    // both ends are -1 and WatchPass falls back to short timed polls.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
    // Started last, because the watch uses the wake pipe from its first pass.
    watcher_ = std::thread([this] { Watch(); });
}

ServerTasks::~ServerTasks() { Close(); }

// Ends the watch, not the tasks: StopAll has to come first, as it relies on the watch to notice
// that tasks end. A second call, such as the destructor's, returns at once.
void ServerTasks::Close()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (closing_)
            return;
        closing_ = true;
    }
    // The watch may be in a poll without a timeout and would otherwise not see closing_.
    Wake();
    // Joined without lock_, which the watch needs to finish its pass. The descriptors are closed
    // only after this, when the watch can no longer poll or read them.
    if (watcher_.joinable())
        watcher_.join();
    for (auto &t : tasks_)
        CloseFd(t->out);
    CloseFd(wake_[0]);
    CloseFd(wake_[1]);
}

void ServerTasks::Wake()
{
    if (wake_[1] >= 0) {
        char c = 1;
        // A failed write on a full pipe does no harm: the bytes already waiting wake the watch.
        ssize_t n = write(wake_[1], &c, 1);
        (void)n;
    }
}

bool ServerTasks::Running(const std::string &name) const
{
    std::lock_guard<std::mutex> g(lock_);
    for (const auto &t : tasks_)
        if (t->task.running && strcasecmp(t->task.name.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

// Hands out copies, so callers can work without lock_; a task may have ended by the time its copy
// is looked at.
std::vector<ServerTask> ServerTasks::Tasks() const
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<ServerTask> copy;
    for (const auto &t : tasks_)
        copy.push_back(t->task);
    return copy;
}

// Starts a program as a child with its output on a pipe and hands it to the watch. On each failure
// *answer holds the reason and the result is false.
bool ServerTasks::Load(const std::string &commandLine, std::string *answer)
{
    Words split = SplitWords(commandLine);
    if (!split.error.empty())
        return *answer = "load: " + split.error, false;
    if (split.words.empty())
        return *answer = "usage: load PROGRAM [ARG...]", false;
    std::vector<std::string> args = split.words;
    // The name is the part after the last '/'. A bare word is looked for in programDir_, while a
    // word with a '/' is used as the path it is.
    std::string name = args[0].substr(args[0].rfind('/') == std::string::npos ? 0 : args[0].rfind('/') + 1);
    std::string program = args[0].find('/') == std::string::npos ? programDir_ + "/" + args[0] : args[0];
    args[0] = program;
    // The same program however it was named, for the comparison only.
    std::vector<std::string> same = args;
    // If the path cannot be resolved, the comparison uses it as written.
    if (char *real = realpath(program.c_str(), nullptr)) {
        same[0] = real;
        free(real);
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        // The whole argument list must match, so one program may run several times with different
        // arguments.
        for (const auto &t : tasks_)
            if (t->task.running && t->task.arguments == same)
                return *answer = "load: " + t->task.commandLine + " is already running (pid " +
                                 std::to_string(t->task.pid) + "); tell " + t->task.name + " TEXT gives it a command",
                       false;
    }
    // Checked before the fork so that the answer can say why; a failed exec in the child would
    // show only as exit status 127.
    if (access(program.c_str(), X_OK) != 0)
        return *answer = "load: " + program + " is not an executable program", false;
    // Built before the fork, because a child of a threaded process should not allocate memory. The
    // pointers lead into args, which must stay unchanged until execv.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int outPipe[2];
    // Close-on-exec keeps this pipe out of other programs the server starts. The copies dup2 makes
    // at 1 and 2 do not carry the flag, so the task keeps those.
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return *answer = std::string("load: no pipe: ") + strerror(errno), false;
    pid_t pid = fork();
    if (pid < 0) {
        // Saved first, since close may change errno.
        int e = errno;
        close(outPipe[0]);
        close(outPipe[1]);
        return *answer = std::string("load: fork failed: ") + strerror(e), false;
    }
    if (pid == 0) {
        // The console and its signals belong to the server, not to its tasks;
        // a task outliving a killed server is ended.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        dup2(outPipe[1], 1);
        dup2(outPipe[1], 2);
        execv(program.c_str(), argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and buffered output the
        // child inherited from the server.
        _exit(127);
    }
    // While the server held a write end, the read end would never report end of file.
    close(outPipe[1]);
    // The watch reads while holding lock_, so an empty pipe must not block it.
    fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    auto watched = std::make_unique<Watched>();
    watched->task.name = name;
    watched->task.commandLine = commandLine;
    watched->task.arguments = same;
    watched->task.pid = pid;
    watched->task.running = true;
    watched->out = outPipe[0];
    {
        std::lock_guard<std::mutex> g(lock_);
        // The watch waits only for tasks in this list; a child that has ended before this point
        // stays unreaped until then, so its pid is not reused.
        tasks_.push_back(std::move(watched));
    }
    // The watch may be sleeping without a timeout, on a poll set that lacks the new pipe.
    Wake();
    *answer = "task " + name + " started (pid " + std::to_string(pid) + "): " + commandLine;
    return true;
}

uint64_t ServerTasks::OutputCount() const
{
    std::lock_guard<std::mutex> g(lock_);
    return outputCount_;
}

// True when each running task of that name has printed since mark, a value from OutputCount. With
// mark 7, a last line numbered 7 is no answer and 8 is one. It is also true when no such task
// runs, so nobody waits for a task that has ended.
bool ServerTasks::AnsweredSince(const std::string &name, uint64_t mark) const
{
    std::lock_guard<std::mutex> g(lock_);
    for (const auto &t : tasks_)
        if (t->task.running && strcasecmp(t->task.name.c_str(), name.c_str()) == 0 && t->task.lastLine <= mark)
            return false;
    return true;
}

bool ServerTasks::PrintedSince(uint64_t mark, const std::string &text) const
{
    std::lock_guard<std::mutex> g(lock_);
    // Goes from the newest line back and stops at mark. Only the last kKeptOutputLines lines are
    // kept, so older ones cannot be found.
    for (auto line = recentLines_.rbegin(); line != recentLines_.rend() && line->first > mark; ++line)
        if (line->second.find(text) != std::string::npos)
            return true;
    return false;
}

// The caller holds lock_. Each whole line goes to the console with the task's
// name; its host-log lines are kept as the reason should it end before it started.
void ServerTasks::TakeOutput(Watched &t, const char *bytes, size_t length)
{
    std::string &p = t.partial;
    p.append(bytes, length);
    size_t start = 0;
    // With "ab" held over and "c\nde" arriving, "abc" is printed and "de" stays in partial.
    for (size_t nl; (nl = p.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = p.substr(start, nl - start);
        std::string logText = LogLineText(line);
        if (!logText.empty()) {
            t.task.lastLogLines.push_back(logText);
            // Two are kept, the newest last, for Finish to quote.
            if (t.task.lastLogLines.size() > 2)
                t.task.lastLogLines.erase(t.task.lastLogLines.begin());
        }
        Print(t, line);
    }
    p.erase(0, start);
    if (p.size() > kOutputLineLimit) {
        Print(t, p);
        p.clear();
    }
}

// The caller holds lock_.
void ServerTasks::Print(Watched &t, const std::string &line)
{
    std::string labelled = t.task.name + ": " + line;
    // The task and the kept line get the same number, which is what AnsweredSince and PrintedSince
    // compare with a mark.
    t.task.lastLine = ++outputCount_;
    recentLines_.emplace_back(outputCount_, labelled);
    if (recentLines_.size() > kKeptOutputLines)
        recentLines_.pop_front();
    out_(labelled);
}

// The caller holds lock_. Prints the task's remaining output, then how it ended.
void ServerTasks::Finish(Watched &t, int status)
{
    // What it wrote before it ended; a child it left behind keeps the pipe, not the console.
    if (t.out >= 0) {
        char buffer[4096];
        // Ends at end of file or, as the pipe is non-blocking, when nothing is left to read.
        for (ssize_t n; (n = read(t.out, buffer, sizeof buffer)) > 0;)
            TakeOutput(t, buffer, (size_t)n);
    }
    // The added line end sends an unfinished last line through the normal path, so it can still
    // count as a host-log line.
    if (!t.partial.empty())
        TakeOutput(t, "\n", 1);
    CloseFd(t.out);
    t.task.running = false;
    t.task.ended = DescribeExit(status);
    std::string line = "task " + t.task.name + " (pid " + std::to_string(t.task.pid) + ") ";
    if (t.task.started) {
        line += "ended: " + t.task.ended + (t.task.lastStatus.empty() ? "" : "; last status: " + t.task.lastStatus);
    } else {
        line += "ended before it started: " + t.task.ended + "; ";
        if (t.task.lastLogLines.empty()) {
            line += "it wrote nothing to the host log";
        } else {
            line += "reason (its last host-log line" + std::string(t.task.lastLogLines.size() > 1 ? "s" : "") + "): ";
            for (size_t i = 0; i < t.task.lastLogLines.size(); ++i)
                line += (i ? " | " : "") + t.task.lastLogLines[i];
        }
    }
    // Goes straight to out_ and not through Print, so it is not counted as output of the task.
    out_(line);
}

// One round of the watch: sleep until something happens, then take status, output and endings of
// the running tasks. Returns false only when closing.
bool ServerTasks::WatchPass()
{
    std::vector<pollfd> fds;
    bool watching = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (closing_)
            return false;
        fds.push_back({wake_[0], POLLIN, 0});
        for (const auto &t : tasks_) {
            watching = watching || t->task.running;
            if (t->out >= 0)
                fds.push_back({t->out, POLLIN, 0});
        }
    }
    // With no task running there is nothing to look at until a load wakes the watch.
    int r = poll(fds.data(), fds.size(), watching || wake_[0] < 0 ? kWatchMilliseconds : -1);
    // A failing poll returns at once, so this pause keeps the loop from spinning.
    if (r < 0 && errno != EINTR)
        usleep(kWatchMilliseconds * 1000);
    char drain[64];
    // Emptied completely, since a byte left behind would make the next poll return at once.
    while (read(wake_[0], drain, sizeof drain) > 0) {
    }

    // lock_ was free during the poll, so closing_ and the task list may have changed and are
    // looked at afresh.
    std::lock_guard<std::mutex> g(lock_);
    if (closing_)
        return false;
    bool any = false;
    for (auto &t : tasks_)
        any = any || t->task.running;
    if (!any)
        return true;
    // Status lines first: the text a task shows just before it ends is its last status.
    auto statusLines = StatusLines();
    for (auto &t : tasks_) {
        if (!t->task.running)
            continue;
        for (const auto &s : statusLines)
            if (s.pid == t->task.pid && s.text[0] != '\0') {
                t->task.lastStatus = s.text;
                t->task.started = true;
            }
        // A task without a status line counts as started once it has created a queue.
        if (!t->task.started && !QueueOf(t->task.pid).empty())
            t->task.started = true;
        if (t->out >= 0) {
            char buffer[4096];
            // One read of at most 4096 bytes per task and pass, so a busy task does not hold up
            // the others; the rest makes the next poll return at once.
            ssize_t n = read(t->out, buffer, sizeof buffer);
            // End of file means that all writers closed the pipe; the task itself may still be
            // running. A negative result leaves the pipe open for the next pass.
            if (n == 0)
                CloseFd(t->out);
            else if (n > 0)
                TakeOutput(*t, buffer, (size_t)n);
        }
        int status = 0;
        // Waits for this pid only, so the ends of the server's other children are left to be
        // collected elsewhere.
        if (waitpid(t->task.pid, &status, WNOHANG) == t->task.pid)
            Finish(*t, status);
    }
    return true;
}

void ServerTasks::Watch()
{
    while (WatchPass()) {
    }
}

// Name of the first listed queue that the process created, or empty when it has none.
std::string ServerTasks::QueueOf(pid_t pid)
{
    struct Search {
        pid_t pid;
        std::string name;
    } search{pid, {}};
    HostServerListQueues(
        [](const HostServerQueueInfo *queue, void *context) {
            auto *s = static_cast<Search *>(context);
            if (queue->creatorPid == s->pid && s->name.empty())
                s->name = queue->name;
        },
        &search);
    return search.name;
}

// True only when at least one running task has that name and each of them took the text.
bool ServerTasks::Tell(const std::string &name, const std::string &text)
{
    // The length is passed to HostQueuePut as 16 bits: 65536 would become 0.
    if (text.size() > kMaxTellBytes) {
        out_("tell: the text is " + std::to_string(text.size()) + " bytes; a queue message holds at most " +
             std::to_string(kMaxTellBytes));
        return false;
    }
    bool any = false, taken = true;
    // Works on a copy, because lock_ is taken again inside the loop and is not recursive.
    for (auto &task : Tasks()) {
        if (!task.running || strcasecmp(task.name.c_str(), name.c_str()) != 0)
            continue;
        any = true;
        std::string queue = QueueOf(task.pid);
        // Done and said under the watch's lock: what the task does about it is printed after.
        std::lock_guard<std::mutex> g(lock_);
        if (queue.empty()) {
            out_("task " + task.name + " (pid " + std::to_string(task.pid) + ") has no queue yet");
            taken = false;
            continue;
        }
        // Only the whole word counts, in either case: "Quit" asks for the end, "quit now" is sent
        // as a message.
        if (strcasecmp(text.c_str(), "quit") == 0 || strcasecmp(text.c_str(), "stop") == 0) {
            HostStatus s = HostServerQueueRequestQuit(queue.c_str());
            out_(s == 0 ? "quit requested of " + task.name + " (" + queue + ")"
                        : "quit request on " + queue + " failed with status " + std::to_string(s));
            taken = taken && s == 0;
            continue;
        }
        HostHandle handle = 0;
        HostStatus s = HostQueueOpen(queue.c_str(), 0, &handle);
        if (s == 0 && handle != 0) {
            s = HostQueuePut(handle, 0, text.data(), (uint16_t)text.size(), 0);
            HostQueueClose(handle, 0);
        }
        out_(s == 0 ? "told " + task.name + " (" + queue + "): " + text
                    : "tell on " + queue + " failed with status " + std::to_string(s));
        taken = taken && s == 0;
    }
    if (!any)
        out_("no running task " + name);
    return any && taken;
}

std::vector<std::string> ServerTasks::Show() const
{
    auto statusLines = StatusLines();
    std::vector<ServerTask> tasks = Tasks();
    std::vector<std::string> lines;
    for (const auto &task : tasks) {
        lines.push_back(task.name + " (pid " + std::to_string(task.pid) + ") " +
                        (task.running ? "running" : "ended: " + task.ended) + "  [" + task.commandLine + "]");
        // Matched for running tasks only, as the pid of an ended one may belong to another process
        // by now.
        for (const auto &s : statusLines)
            if (task.running && s.pid == task.pid)
                lines.push_back("    " + std::string(s.title) + "    " + s.text);
    }
    // Status lines of processes that are not tasks of this server (a task started by hand).
    for (const auto &s : statusLines) {
        bool known = false;
        for (const auto &task : tasks)
            known = known || (task.running && task.pid == s.pid);
        if (!known)
            lines.push_back("(pid " + std::to_string(s.pid) + ")    " + s.title + "    " + s.text);
    }
    if (lines.empty())
        lines.push_back("no tasks");
    return lines;
}

// Asks each running task to end, kills those left after the given seconds and gives up five
// seconds later. The watch must still be running, since it alone marks tasks as ended.
void ServerTasks::StopAll(int seconds)
{
    std::vector<ServerTask> tasks = Tasks();
    for (auto &task : tasks) {
        if (!task.running)
            continue;
        std::string queue = QueueOf(task.pid);
        // Said before it is done: what the task does about it comes after.
        auto hold = std::unique_lock<std::mutex>(lock_);
        if (!queue.empty() && HostServerQueueRequestQuit(queue.c_str()) == 0) {
            out_("quit requested of " + task.name + " (pid " + std::to_string(task.pid) + ")");
        } else {
            // No queue yet (still starting): the task cannot see a quit request.
            kill(task.pid, SIGTERM);
            out_("task " + task.name + " has no queue; sent SIGTERM");
        }
    }
    timespec start, now;
    // Monotonic, so setting the system clock does not change the wait. Only whole seconds are
    // compared: from 5.9 to 15.0 counts as 10.
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool killed = false;
    for (;;) {
        tasks = Tasks();
        bool any = false;
        for (auto &task : tasks)
            any = any || task.running;
        if (!any)
            return;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Done once; killed then leaves the loop just waiting for the watch to collect the ends.
        if (!killed && now.tv_sec - start.tv_sec >= seconds) {
            for (auto &task : tasks) {
                if (!task.running)
                    continue;
                out_("task " + task.name + " (pid " + std::to_string(task.pid) + ") did not end within " +
                     std::to_string(seconds) + " s; killing it");
                kill(task.pid, SIGKILL);
            }
            killed = true;
        }
        // With seconds at 10, the kill comes at 10 and the return at 15, even if a task is still
        // listed as running.
        if (killed && now.tv_sec - start.tv_sec >= seconds + 5)
            return;
        usleep(10000);
    }
}

}  // namespace hostserver
