// worker_pool.h - the server's side of its worker processes: start them, send
// each a command line and read its one-line answer. A worker that dies is
// reported with its signal or exit status as soon as the server sees it (on
// its next command, or within a console tick when idle) and started again with
// the same libraries.
#ifndef HOSTSERVER_WORKER_POOL_H
#define HOSTSERVER_WORKER_POOL_H

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace hostserver {

class WorkerPool {
  public:
    using Output = std::function<void(const std::string &)>;
    explicit WorkerPool(Output out) : out_(std::move(out)) {}
    ~WorkerPool();

    // Starts count workers of program (this executable in worker mode); the
    // first line each answers is collected in *greetings.
    bool Start(const std::string &program, int count, const std::vector<std::string> &extensions,
               const std::vector<std::string> &hookDrivers, std::vector<std::string> *greetings);
    int Count() const { return (int)workers_.size(); }
    // The next worker in turn (0-based).
    int NextIndex();
    // One command to worker index; its answer line ("error ..." when it is gone).
    std::string Send(int index, const std::string &line);
    // The same command to every worker, all at once; the answers in order.
    std::vector<std::string> Broadcast(const std::string &line);
    // Different commands to every worker at once (lines[i] to worker i).
    std::vector<std::string> SendEach(const std::vector<std::string> &lines);
    // Reports and restarts every worker that has died since the last look.
    void Check();
    // Asks every worker to quit and reaps it (bounded; then killed).
    void Stop();
    // True when pid is one of the workers (the server's reaper leaves those to Stop).
    bool Owns(pid_t pid) const;

  private:
    struct Worker {
        pid_t pid = -1;
        int toWorker = -1;
        int fromWorker = -1;
        std::string pending;  // bytes read past the last answer
        bool alive = false;
    };
    bool Spawn(int index, Worker *w);
    // How a worker whose pipes failed ended, once it has.
    std::string Reap(Worker &w);
    // Closes what the server held of a worker that is gone.
    void Forget(Worker &w);
    // Starts a worker that ended (how) again with the same libraries; the console line.
    std::string Restart(int index, const std::string &how);
    bool WriteLine(Worker &w, const std::string &line);
    std::string ReadLine(Worker &w);
    // The answer to a command whose worker died meanwhile.
    std::string Died(int index);
    Output out_;
    std::string program_;
    std::vector<std::string> extensions_, hookDrivers_;
    std::vector<Worker> workers_;
    int next_ = 0;
};

}  // namespace hostserver

#endif
