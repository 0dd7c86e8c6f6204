// console.h - the host server's console: the commands a server admin types,
// also read from a workload file (one command per line) so a run can be
// repeated exactly. "help" lists them, from the same table that runs them.
#ifndef HOSTSERVER_CONSOLE_H
#define HOSTSERVER_CONSOLE_H

#include "server_tasks.h"
#include "worker_pool.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hostserver {

// The longest console or workload line; a longer one is refused whole.
constexpr size_t kConsoleLineLimit = 65536;
// How deep workload files may play one another.
constexpr int kPlayDepthLimit = 8;

class Console {
  public:
    using Output = std::function<void(const std::string &)>;
    Console(WorkerPool &workers, ServerTasks &tasks, Output out)
        : workers_(workers), tasks_(tasks), out_(std::move(out)) {}

    // Runs one command line; false once the server is to shut down.
    bool Execute(const std::string &line);
    // Plays a workload file; false when it asked for shutdown.
    bool Play(const std::string &path);
    // The answer to a line longer than kConsoleLineLimit (of length bytes).
    static std::string RefusedLine(size_t length);
    // Refuses a line of length bytes read past the limit: said, and counted as a failure.
    void Refuse(size_t length);
    // True once a command failed: refused, used wrongly, answered with an error, or not
    // reached within its time.
    bool Failed() const { return failed_; }
    // Waits up to seconds for the answers to what was told since the last wait for them
    // (see "wait answer"); says how it went under the name who. False when one is missing.
    bool WaitForAnswers(const std::string &who, long long seconds);
    // Whether something told has not been answered yet.
    bool AwaitingAnswers() const { return !awaited_.empty(); }
    // Waits and plays end early once *flag is set (the server's SIGTERM or SIGINT).
    void StopWhen(const volatile sig_atomic_t *flag) { stop_ = flag; }

    struct Command;

  private:
    using Words = std::vector<std::string>;
    bool Help(const std::string &, const Words &);
    bool Quit(const std::string &, const Words &);
    bool Load(const std::string &, const Words &);
    bool Tell(const std::string &, const Words &);
    bool Show(const std::string &, const Words &);
    bool OpenOrUpdate(const std::string &, const Words &);
    bool Note(const std::string &, const Words &);
    bool CreateDb(const std::string &, const Words &);
    bool CopyDb(const std::string &, const Words &);
    bool Mail(const std::string &, const Words &);
    bool Raise(const std::string &, const Words &);
    bool RaiseAll(const std::string &, const Words &);
    bool ToWorkerN(const std::string &, const Words &);
    bool Define(const std::string &, const Words &);
    bool Flood(const std::string &, const Words &);
    bool Pace(const std::string &, const Words &);
    bool PlayFile(const std::string &, const Words &);
    bool Wait(const std::string &, const Words &);
    bool Sleep(const std::string &, const Words &);
    bool Echo(const std::string &, const Words &);

    // The worker's answer, on the console; true when it began with "ok".
    bool ToWorker(int index, const std::string &line);
    void ToAllWorkers(const std::string &line);
    void ShowQueues();
    void Usage(const Command &command);
    // Says line and counts the command as failed.
    void Fail(const std::string &line);
    // Whether every running task NAME has an empty queue whose reader waits.
    bool TaskQueuesDrained(const std::string &name) const;

    WorkerPool &workers_;
    ServerTasks &tasks_;
    Output out_;
    uint32_t nextMailNoteId_ = 1000;
    int playDepth_ = 0;
    bool failed_ = false;
    const volatile sig_atomic_t *stop_ = nullptr;
    bool Stopping() const { return stop_ != nullptr && *stop_ != 0; }
    // Tasks told something since the last wait for answers, with the output line count then.
    std::vector<std::pair<std::string, uint64_t>> awaited_;
    uint64_t lastTellMark_ = 0;  // the output line count at the last tell
};

// The lines "help" prints.
std::vector<std::string> HelpLines();

}  // namespace hostserver

#endif
