// console.h - the host server's console: the commands a server admin types,
// also read from a workload file (one command per line) so a run can be
// repeated exactly. "help" lists them.
#ifndef HOSTSERVER_CONSOLE_H
#define HOSTSERVER_CONSOLE_H

#include "server_config.h"
#include "server_tasks.h"
#include "worker_pool.h"

#include <functional>
#include <string>

namespace hostserver {

class Console {
  public:
    Console(const ServerConfig &config, WorkerPool &workers, ServerTasks &tasks, std::function<void(const std::string &)> out)
        : config_(config), workers_(workers), tasks_(tasks), out_(std::move(out)) {}

    // Runs one command line; false once the server is to shut down.
    bool Execute(const std::string &line);
    // Plays a workload file; false when it asked for shutdown.
    bool Play(const std::string &path, int depth = 0);

  private:
    void ToWorker(int index, const std::string &line);
    void ToAllWorkers(const std::string &line);
    void Mail(const std::vector<std::string> &words);
    void Wait(const std::vector<std::string> &words);
    void Flood(const std::vector<std::string> &words);
    void ShowQueues();

    const ServerConfig &config_;
    WorkerPool &workers_;
    ServerTasks &tasks_;
    std::function<void(const std::string &)> out_;
    uint32_t nextMailNoteId_ = 1000;
};

}  // namespace hostserver

#endif
