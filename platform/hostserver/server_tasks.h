// server_tasks.h - the server tasks the host server runs as child processes:
// start with a command line, watch, tell, ask to quit, stop.
//
// A task's standard output and error come to the console line by line with
// the task's name in front, read by a thread of their own so that a task
// never waits on the console. The same thread notices a task's end at once
// and says how it ended: with its last status line, or, for a task that ended
// before it started (it never showed a status text nor created a queue), with
// its last host-log lines as the reason.
#ifndef HOSTSERVER_SERVER_TASKS_H
#define HOSTSERVER_SERVER_TASKS_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace hostserver {

struct ServerTask {
    std::string name;         // the program word, e.g. nvela
    std::string commandLine;  // as loaded
    pid_t pid = -1;
    bool running = false;
    bool started = false;     // it showed a status text or created a queue
    std::string ended;        // how it ended, once it has
    std::string lastStatus;   // the latest text seen on its status line
    std::vector<std::string> lastLogLines;  // its latest host-log lines (date stamp dropped), at most two
};

class ServerTasks {
  public:
    using Output = std::function<void(const std::string &)>;
    ServerTasks(std::string programDir, Output out);
    ~ServerTasks();
    ServerTasks(const ServerTasks &) = delete;
    ServerTasks &operator=(const ServerTasks &) = delete;

    // Starts a task from its command line; the program is looked up in the
    // program directory. Returns a line for the console.
    std::string Load(const std::string &commandLine);
    // "tell NAME TEXT": quit (and stop) ask for the quit; any other text is put on
    // the task's queue. What was done is printed before anything the task answers.
    void Tell(const std::string &name, const std::string &text);
    // Lines for "show tasks": each task with its status lines.
    std::vector<std::string> Show() const;
    // Asks every running task to quit, waits up to seconds, then kills what is left.
    void StopAll(int seconds);
    // Ends the watch (after StopAll); output of tasks still running is no longer read.
    void Close();
    // The queue name a task created, "" when none yet.
    static std::string QueueOf(pid_t pid);
    // A copy of the tasks as they are now.
    std::vector<ServerTask> Tasks() const;
    // Whether a task of this name runs.
    bool Running(const std::string &name) const;

  private:
    struct Watched;
    void Watch();
    bool WatchPass();
    void Wake();
    void TakeOutput(Watched &task, const char *bytes, size_t length);
    void Finish(Watched &task, int status);

    std::string programDir_;
    Output out_;
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<Watched>> tasks_;
    int wake_[2] = {-1, -1};
    bool closing_ = false;
    std::thread watcher_;
};

// How a waitpid status reads on the console.
std::string DescribeExit(int status);

// "YYYY-MM-DD HH:MM:SS  text" (a host-log line): its text; else "".
std::string LogLineText(const std::string &line);

}  // namespace hostserver

#endif
