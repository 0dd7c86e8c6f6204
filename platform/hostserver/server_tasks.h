// server_tasks.h - the server tasks the host server runs as child processes:
// start with a command line, watch, tell, ask to quit, stop.
#ifndef HOSTSERVER_SERVER_TASKS_H
#define HOSTSERVER_SERVER_TASKS_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace hostserver {

struct ServerTask {
    std::string name;         // the program word, e.g. nvela
    std::string commandLine;  // as loaded
    pid_t pid = -1;
    bool running = false;
    std::string ended;        // how it ended, once it has
    std::string lastStatus;   // the latest text seen on its status line
};

class ServerTasks {
  public:
    explicit ServerTasks(std::string programDir) : programDir_(std::move(programDir)) {}

    // Starts a task from its command line; the program is looked up in the
    // program directory. Returns a line for the console.
    std::string Load(const std::string &commandLine);
    // Reaps every task that ended; one console line for each, with the last
    // status text seen (the line goes when the process goes).
    std::vector<std::string> Reap();
    // "tell NAME TEXT": quit (and stop) ask for the quit; any other text is put on the task's queue.
    std::string Tell(const std::string &name, const std::string &text);
    // Lines for "show tasks": each task with its status lines.
    std::vector<std::string> Show() const;
    // Asks every running task to quit, waits up to seconds, then kills what is left.
    std::vector<std::string> StopAll(int seconds);
    // The queue name a task created, "" when none yet.
    static std::string QueueOf(pid_t pid);
    const std::vector<ServerTask> &Tasks() const { return tasks_; }

  private:
    void Snapshot();
    std::string programDir_;
    std::vector<ServerTask> tasks_;
};

// How a waitpid status reads on the console.
std::string DescribeExit(int status);

}  // namespace hostserver

#endif
