// worker_pool.cpp - fork+exec of the workers with a command pipe and an
// answer pipe each.
#include "worker_pool.h"

#include "server_tasks.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace hostserver {

// The pool keeps one child process per slot, each with a pipe for commands and a pipe for answers.
// Send, Broadcast and SendEach write lines and read one answer per line. A failed write or read
// clears the slot's alive mark, which leads through Died to Reap and Restart, while Check finds
// workers that ended when idle. A worker that cannot be restarted leaves its slot in place with
// pid -1, so the indexes of the others do not shift.
WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Spawn(int index, Worker *w)
{
    int down[2], up[2];
    // Close-on-exec keeps later workers from inheriting these ends. A sibling holding a copy of
    // the write end would keep this worker from ever seeing end of input.
    if (pipe2(down, O_CLOEXEC) != 0)
        return false;
    if (pipe2(up, O_CLOEXEC) != 0) {
        close(down[0]);
        close(down[1]);
        return false;
    }
    std::vector<std::string> args = {program_, "--worker", std::to_string(index + 1)};
    for (const auto &e : extensions_) {
        args.push_back("--extension");
        args.push_back(e);
    }
    for (const auto &h : hookDrivers_) {
        args.push_back("--hook-driver");
        args.push_back(h);
    }
    // These pointers lead into the strings of args, which must not change from here until the
    // exec.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Console signals (Ctrl-C) are the server's to handle; a worker
        // whose server is gone has nothing left to do.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The copies made by dup2 do not carry close-on-exec, so standard input and output survive
        // the exec while the original ends close.
        dup2(down[0], 0);
        dup2(up[1], 1);
        execv(program_.c_str(), argv.data());
        // Leaves without flushing stdio buffers copied from the server. The server notices the
        // failed exec as an end of file where the greeting should be.
        _exit(127);
    }
    // The server must drop the worker's ends: with its own copy of up[1] open, a read would never
    // report that the worker is gone.
    close(down[0]);
    close(up[1]);
    *w = Worker{};
    w->pid = pid;
    w->toWorker = down[1];
    w->fromWorker = up[0];
    w->alive = pid > 0;
    return pid > 0;
}

bool WorkerPool::Start(const std::string &program, int count, const std::vector<std::string> &extensions,
                       const std::vector<std::string> &hookDrivers, std::vector<std::string> *greetings)
{
    program_ = program;
    extensions_ = extensions;
    hookDrivers_ = hookDrivers;
    for (int i = 0; i < count; ++i) {
        Worker w;
        if (!Spawn(i, &w) && w.pid < 0)
            return false;
        workers_.push_back(w);
    }
    // Read only after all are spawned, so the workers load side by side. One that dies while
    // loading adds "error worker is gone" here and keeps its slot.
    for (auto &w : workers_)
        greetings->push_back(ReadLine(w));
    return true;
}

std::string WorkerPool::Reap(Worker &w)
{
    // Its pipes are gone, so it is ending; one that lingers is ended here.
    int status = 0;
    pid_t r = 0;
    // 200 tries with 10 ms between them give the worker about two seconds to end by itself.
    for (int i = 0; i < 200 && (r = waitpid(w.pid, &status, WNOHANG)) == 0; ++i)
        usleep(10000);
    if (r == 0) {
        kill(w.pid, SIGKILL);
        r = waitpid(w.pid, &status, 0);
    }
    // waitpid fails if the child was already collected elsewhere, and then there is no status to
    // describe.
    return r == w.pid ? DescribeExit(status) : "ended";
}

void WorkerPool::Forget(Worker &w)
{
    if (w.toWorker >= 0)
        close(w.toWorker);
    if (w.fromWorker >= 0)
        close(w.fromWorker);
    // Also drops unread bytes, which would otherwise be taken for the start of the next worker's
    // greeting.
    w = Worker{};
}

std::string WorkerPool::Restart(int index, const std::string &how)
{
    Worker &w = workers_[(size_t)index];
    // Built before Forget, which resets the pid named here.
    std::string line = "worker " + std::to_string(index + 1) + " (pid " + std::to_string(w.pid) + ") died: " + how;
    Forget(w);
    if (!Spawn(index, &w)) {
        // Spawn can fail after its pipes were made, so the ends it left in the slot are closed
        // here.
        Forget(w);
        return line + "; it could not be started again";
    }
    std::string greeting = ReadLine(w);
    if (greeting.rfind("ok", 0) != 0) {
        // Left stopped rather than started again and again.
        kill(w.pid, SIGKILL);
        waitpid(w.pid, nullptr, 0);
        Forget(w);
        return line + "; it could not be started again: " + greeting;
    }
    return line + "; started again: " + greeting;
}

std::string WorkerPool::Died(int index)
{
    Worker &w = workers_[(size_t)index];
    // Restart gave up on this slot earlier; it is not tried again.
    if (w.pid <= 0)
        return "error worker " + std::to_string(index + 1) + " could not be started again";
    out_(Restart(index, Reap(w)));
    return "error the worker died doing this (see above); nothing was retried";
}

void WorkerPool::Check()
{
    for (size_t i = 0; i < workers_.size(); ++i) {
        Worker &w = workers_[i];
        int status = 0;
        // The pid test matters because waitpid(-1) would collect any child of the server. A match
        // has already been collected here, so Reap is not needed.
        if (w.pid > 0 && waitpid(w.pid, &status, WNOHANG) == w.pid)
            out_(Restart((int)i, DescribeExit(status)));
    }
}

int WorkerPool::NextIndex()
{
    if (workers_.empty())
        return -1;
    int index = next_;
    // Goes round in order, 0, 1, 2, 0 with three workers, and does not skip a stopped one; Send
    // then answers with an error.
    next_ = (next_ + 1) % (int)workers_.size();
    return index;
}

bool WorkerPool::WriteLine(Worker &w, const std::string &line)
{
    if (!w.alive)
        return false;
    std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        // A pipe may take only part of the text, so the loop goes on from what was written. A
        // vanished reader shows up as an error here only while SIGPIPE is ignored or handled.
        ssize_t n = write(w.toWorker, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            w.alive = false;
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

std::string WorkerPool::ReadLine(Worker &w)
{
    for (;;) {
        // Buffered lines come first, so an answer that arrived before the worker died is still
        // delivered.
        size_t nl = w.pending.find('\n');
        if (nl != std::string::npos) {
            std::string line = w.pending.substr(0, nl);
            w.pending.erase(0, nl + 1);
            return line;
        }
        if (!w.alive)
            return "error worker is gone";
        char buffer[4096];
        ssize_t n = read(w.fromWorker, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            w.alive = false;
            return "error worker is gone";
        }
        w.pending.append(buffer, (size_t)n);
    }
}

std::string WorkerPool::Send(int index, const std::string &line)
{
    if (index < 0 || index >= (int)workers_.size())
        return "error no worker " + std::to_string(index + 1);
    Worker &w = workers_[(size_t)index];
    if (!WriteLine(w, line))
        return Died(index);
    std::string answer = ReadLine(w);
    // The mark is tested after the read because ReadLine clears it when the pipe ends before a
    // full line.
    return w.alive ? answer : Died(index);
}

std::vector<std::string> WorkerPool::Broadcast(const std::string &line)
{
    return SendEach(std::vector<std::string>(workers_.size(), line));
}

std::vector<std::string> WorkerPool::SendEach(const std::vector<std::string> &lines)
{
    // All lines are written before any answer is read, so the workers run at the same time; failed
    // writes are dealt with in the second pass, which keeps the answers in order.
    std::vector<bool> sent(workers_.size(), false);
    for (size_t i = 0; i < workers_.size() && i < lines.size(); ++i)
        sent[i] = WriteLine(workers_[i], lines[i]);
    std::vector<std::string> answers;
    for (size_t i = 0; i < workers_.size() && i < lines.size(); ++i) {
        std::string answer = sent[i] ? ReadLine(workers_[i]) : "";
        answers.push_back(sent[i] && workers_[i].alive ? answer : Died((int)i));
    }
    return answers;
}

bool WorkerPool::Owns(pid_t pid) const
{
    for (const auto &w : workers_)
        if (w.pid == pid)
            return true;
    return false;
}

void WorkerPool::Stop()
{
    for (auto &w : workers_) {
        if (w.alive)
            WriteLine(w, "quit");
        // Closing the pipe gives the worker an end of input, which ends its loop even if "quit"
        // could not be written.
        if (w.toWorker >= 0)
            close(w.toWorker);
        w.toWorker = -1;
    }
    // A worker that does not end within five seconds is killed.
    timespec start;
    // One start time serves all workers, so the limit covers the whole pool and not each worker in
    // turn.
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (auto &w : workers_) {
        if (w.pid <= 0)
            continue;
        for (;;) {
            int status = 0;
            pid_t r = waitpid(w.pid, &status, WNOHANG);
            // An error other than an interruption means there is no such child left to wait for.
            if (r == w.pid || (r < 0 && errno != EINTR))
                break;
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec >= 5) {
                kill(w.pid, SIGKILL);
                waitpid(w.pid, &status, 0);
                break;
            }
            usleep(10000);
        }
        w.pid = -1;
        // Closed only once the worker has ended, so that its last answer still finds a reader.
        if (w.fromWorker >= 0)
            close(w.fromWorker);
        w.fromWorker = -1;
        w.alive = false;
    }
    // With no slots left, a second call, such as the destructor's after an explicit Stop, does
    // nothing.
    workers_.clear();
}

}  // namespace hostserver
