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

#include <cstdint>
#include <deque>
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
    std::vector<std::string> arguments;  // the program's path, then its arguments
    uint64_t lastLine = 0;    // the number of its latest output line (ServerTasks::OutputCount), 0: none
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
    // program directory. A second start of the same program with the same
    // arguments is refused; another profile, say, is a task of its own.
    // The line for the console in *answer; false when nothing was started.
    bool Load(const std::string &commandLine, std::string *answer);
    // "tell NAME TEXT": quit (and stop) ask for the quit; any other text is put on
    // the task's queue. What was done is printed before anything the task answers.
    // False when no task of that name took it.
    bool Tell(const std::string &name, const std::string &text);
    // How many lines the tasks have printed so far.
    uint64_t OutputCount() const;
    // True when every running task NAME printed a line after line number mark.
    bool AnsweredSince(const std::string &name, uint64_t mark) const;
    // True when a task line after line number mark holds text (of the latest kKeptOutputLines).
    bool PrintedSince(uint64_t mark, const std::string &text) const;
    static constexpr size_t kKeptOutputLines = 4096;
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
    void Print(Watched &task, const std::string &line);
    void Finish(Watched &task, int status);

    std::string programDir_;
    Output out_;
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<Watched>> tasks_;
    uint64_t outputCount_ = 0;
    std::deque<std::pair<uint64_t, std::string>> recentLines_;  // (number, line), oldest first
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
