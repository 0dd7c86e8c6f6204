// The host server's console through its standard input, on real processes:
// a real server with its real workers and extensions, no JVM. Each test
// starts one server in a data directory of its own and reads all it prints.
#include "host/host.h"
#include "runtime_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// Starts the hostserver program as a child process, feeds its console through a pipe or a
// pseudo-terminal and checks the lines it prints and its exit status. Server owns the process and
// both channels: WaitFor and Finish pull output through ReadSome into lines_, while Lines, Output
// and Answer look at what has been read so far. For that reason most checks come after Finish,
// which closes the input and reads to the end. ConsoleTest supplies a fresh data directory, and
// Run covers the common case of sending a script and expecting an exit status.
extern char **environ;

namespace {

// The tests rely on two workers: they wait for worker 2 as the last to come up, and expect
// "workers 1 to 2" in an answer.
const char *const kIni = "Extensions=velaExtMgr\nHookDrivers=velaDbHook\nWorkers=2\n";

// A host server whose console is a pipe; every line it prints is kept.
class Server {
  public:
    // With terminal, the console's input is a terminal (a pseudo-terminal) instead of a pipe.
    Server(const std::string &dataDir, const std::vector<std::string> &args = {}, bool terminal = false)
    {
        // Index 0 is the reading end and index 1 the writing end. In terminal mode in[1] is the
        // master side and in[0] the terminal the server sees.
        int in[2], out[2];
        if (terminal) {
            // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
            // process. The other side can be opened once grantpt and unlockpt have succeeded.
            in[1] = posix_openpt(O_RDWR | O_NOCTTY);
            if (in[1] < 0 || grantpt(in[1]) != 0 || unlockpt(in[1]) != 0)
                return;
            in[0] = open(ptsname(in[1]), O_RDWR | O_NOCTTY);
            if (in[0] < 0)
                return;
        } else if (pipe(in) != 0) {
            return;
        }
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Standard error shares the pipe with standard output, so the lines of both arrive in the
        // order they were written.
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        // If the child kept the writing end of its own input, it would not see the end of input
        // when the test closes its side.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string program = std::string(VELA_HOST_PROGRAM_DIR) + "/hostserver";
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        // argv holds pointers into the strings of this vector, so it must not change until
        // posix_spawn has returned. The same goes for env and envp below.
        for (auto &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"HOST_PROGRAM_DIR=" + std::string(VELA_HOST_PROGRAM_DIR),
                                        "HOST_DATA_DIR=" + dataDir};
        // HOST_ variables of the test's own environment are left out, so the settings of whoever
        // runs the tests cannot reach the server; the two set above take their place.
        for (char **e = environ; *e; ++e)
            if (strncmp(*e, "HOST_", 5) != 0)
                env.push_back(*e);
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // The parent has to drop its copy of the writing end, or read() would not report the end
        // of output and Finish() would not return.
        close(out[1]);
        toServer_ = in[1];
        fromServer_ = out[0];
    }
    // Kills a server that was not finished, for instance after a failed ASSERT, and reaps it.
    // Finish() sets pid_ to -1, so a pid that has already been reaped is not signalled.
    ~Server()
    {
        CloseInput();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fromServer_ >= 0)
            close(fromServer_);
    }
    void Send(const std::string &text)
    {
        // write() may take part of the text, so the loop goes on from where it stopped. It blocks
        // while the pipe is full, and no output is read meanwhile.
        for (size_t done = 0; done < text.size();) {
            ssize_t n = write(toServer_, text.data() + done, text.size() - done);
            if (n <= 0)
                return;
            done += (size_t)n;
        }
    }
    // May be called twice, as happens when the destructor runs after Finish(); the -1 keeps the
    // descriptor from being closed a second time.
    void CloseInput()
    {
        if (toServer_ >= 0)
            close(toServer_);
        toServer_ = -1;
    }
    // Reads until a line begins with prefix (the line) or 30 s pass or output ends ("").
    std::string WaitFor(const std::string &prefix)
    {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            // seen_ moves past the lines that did not match and past the match itself, so a later
            // call looks further on. Waits must therefore be written in the order in which the
            // lines appear.
            for (; seen_ < lines_.size(); ++seen_)
                if (lines_[seen_].rfind(prefix, 0) == 0)
                    return lines_[seen_++];
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            // ReadSome() also returns false when 250 ms pass in silence; that alone does not end
            // the wait, it takes ended_ as well. After a successful read the loop goes round and
            // checks the new lines first.
            if (now.tv_sec - start.tv_sec > 30 || (!ReadSome(250) && ended_))
                return "";
        }
    }
    // Closes the console and reads to the end; the server's exit status.
    int Finish()
    {
        CloseInput();
        // Reads to the end before waiting for the process, because a server blocked on a full pipe
        // could not exit. The end comes when the last process that holds the pipe has closed it,
        // so workers and tasks count too.
        while (!ended_)
            ReadSome(1000);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // A server ended by a signal gives -1, which no expected exit status in these tests
        // matches.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::vector<std::string> &Lines() const { return lines_; }
    int Pid() const { return (int)pid_; }
    std::string Output() const
    {
        std::string all;
        // Lines are cut at 300 characters to keep failure messages readable. A search in this text
        // therefore misses what stands further right in a long line.
        for (const auto &l : lines_)
            all += (l.size() > 300 ? l.substr(0, 300) + "..." : l) + "\n";
        return all;
    }
    // The lines after the echo of command up to the next echo.
    std::vector<std::string> Answer(const std::string &command) const
    {
        // For "> echo one", "one", "> echo two" the answer to "echo one" is {"one"}. The first
        // echo that matches is used, so commands checked this way should differ. The shutdown line
        // closes the answer of the last command. It depends on the echo, which a terminal console
        // does not give.
        std::vector<std::string> answer;
        bool in = false;
        for (const auto &l : lines_) {
            if (l.rfind("> ", 0) == 0 || l.rfind("host server: shutting down", 0) == 0) {
                if (in)
                    break;
                in = l == "> " + command;
                continue;
            }
            if (in)
                answer.push_back(l);
        }
        return answer;
    }

  private:
    // False means either that nothing came within ms or that the output ended; ended_ tells the
    // two apart.
    bool ReadSome(int ms)
    {
        pollfd p{fromServer_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        char buffer[65536];
        ssize_t n = read(fromServer_, buffer, sizeof buffer);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        partial_.append(buffer, (size_t)n);
        // Complete lines move to lines_ and the rest waits for more: "ab\ncd" gives the line "ab"
        // and keeps "cd". A prompt without a line end therefore shows up as the start of the line
        // that follows it.
        for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        return true;
    }
    pid_t pid_ = -1;
    int toServer_ = -1, fromServer_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
    size_t seen_ = 0;
    bool ended_ = false;
};

class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/hostserver-console-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dataDir_ = dir;
    }
    void TearDown() override
    {
        // The runtime directory belonging to the data directory is removed separately, as the
        // server's files are not confined to one place.
        std::string cmd = "rm -rf '" + dataDir_ + "' '" + RuntimeDirOf(dataDir_) + "'";
        (void)!system(cmd.c_str());
    }
    void WriteFile(const std::string &name, const std::string &text) { std::ofstream(dataDir_ + "/" + name) << text; }
    // Runs the commands through the console of a server with the usual configuration; the
    // server's exit status is 1 when a command failed.
    std::unique_ptr<Server> Run(const std::string &commands, int exitStatus = 0)
    {
        WriteFile("host.ini", kIni);
        auto server = std::make_unique<Server>(dataDir_);
        server->Send(commands);
        // No "quit" is needed: Finish() closes the pipe, and the server takes the end of input as
        // the end of its run.
        EXPECT_EQ(server->Finish(), exitStatus) << server->Output();
        return server;
    }
    std::string dataDir_;
};

TEST_F(ConsoleTest, ReadsAPipeToItsEndWithoutAPromptAndEchoesEachCommand)
{
    auto server = Run("echo one\necho two");  // the last line has no end
    const auto &lines = server->Lines();
    std::vector<std::string> expected = {"> echo one", "one", "> echo two", "two"};
    // std::search wants the four lines directly after one another, so a line printed between an
    // echo and its answer fails the test too.
    auto at = std::search(lines.begin(), lines.end(), expected.begin(), expected.end());
    EXPECT_NE(at, lines.end()) << server->Output();
    EXPECT_EQ(lines.back(), "host server: stopped");
    for (const auto &l : lines)
        EXPECT_NE(l.rfind("> ", 0) == 0 && l.size() == 2, true) << "a bare prompt on a pipe";
}

TEST_F(ConsoleTest, OnATerminalItPromptsAndDoesNotEchoTheCommand)
{
    WriteFile("host.ini", kIni);
    Server server(dataDir_, {}, true);
    server.Send("echo typed\n");
    // The prompt has no line end, so in the captured output the answer lands right behind it: "> "
    // and "typed" make one line.
    EXPECT_EQ(server.WaitFor("> typed"), "> typed") << server.Output();
    server.Send("quit\n");
    EXPECT_EQ(server.Finish(), 0) << server.Output();
    // The terminal's own echo goes back to the master side, which is not read here. A line "> echo
    // typed" could come from the server alone.
    for (const auto &l : server.Lines())
        EXPECT_NE(l, "> echo typed") << "a typed command is echoed";
}

TEST_F(ConsoleTest, OnATerminalALineThatComesUnderThePromptTakesItsPlaceAndThePromptIsDrawnAgain)
{
    WriteFile("host.ini", kIni);
    Server server(dataDir_, {}, true);
    // The half second gives the server time to draw its prompt before the task prints, so that the
    // line really arrives under a waiting prompt.
    server.Send("load /bin/sh -c \"sleep 0.5; echo late\"\n");
    // The prompt's line is cleared (carriage return, erase to its end) and the prompt follows the line.
    EXPECT_EQ(server.WaitFor("> \r\033[Ksh: late"), "> \r\033[Ksh: late") << server.Output();
    server.Send("echo next\n");
    // The answer directly behind "> " shows that the prompt was drawn again after the task's line.
    EXPECT_EQ(server.WaitFor("> next"), "> next") << server.Output();
    server.Send("quit\n");
    EXPECT_EQ(server.Finish(), 0) << server.Output();
}

TEST_F(ConsoleTest, AnOverLongLineIsRefusedWholeAndNothingOfItRuns)
{
    // 100 KB: past the limit, and its tail would be a command of its own if the line were split.
    std::string tail = "echo TAIL-RAN";
    // The x's and the tail make 102400 bytes, and "tell nvela " adds 11, so the refusal must name
    // 102411.
    std::string longLine = "tell nvela " + std::string(100 * 1024 - tail.size(), 'x') + tail;
    auto server = Run("echo before\n" + longLine + "\necho after\n", 1);
    std::string out = server->Output();
    EXPECT_NE(out.find("console: a line of " + std::to_string(longLine.size()) +
                       " bytes was refused whole; the limit is 65536 bytes"),
              std::string::npos)
        << out;
    // Had the tail run, it would have printed a short line of its own, which Output() shows in
    // full.
    EXPECT_EQ(out.find("TAIL-RAN"), std::string::npos) << out;
    // This would be the answer if the front part of the line had been carried out as a "tell",
    // since no task nvela runs.
    EXPECT_EQ(out.find("no running task"), std::string::npos) << out;
    EXPECT_NE(out.find("> echo before\nbefore\n"), std::string::npos) << out;
    EXPECT_NE(out.find("> echo after\nafter\n"), std::string::npos) << out;
}

TEST_F(ConsoleTest, EveryWrongUseIsAnsweredOnceWithItsOwnLine)
{
    // The order of the table matters: the three answers that come from workers name 1, 2 and 1, so
    // a new case that reaches a worker can shift the numbers after it.
    struct Case {
        const char *command;
        const char *answer;
    } cases[] = {
        {"open", "usage: open DB ID [FLAGS]"},
        {"open sales", "usage: open DB ID [FLAGS]"},
        {"open sales abc", "open: ID is a note number from 0 to 4294967295, not abc"},
        {"update sales 812 1 2", "usage: update DB ID [FLAGS]"},
        {"tell nvela", "usage: tell TASK TEXT"},
        {"show nothing", "usage: show tasks|queues|events|store"},
        {"show", "usage: show tasks|queues|events|store"},
        {"load", "usage: load PROGRAM [ARG...]"},
        {"raise", "usage: raise ID [status=N] [ARG...]"},
        {"raise abc", "raise: ID is an event number from 0 to 65535, not abc"},
        {"raise 9999", "worker 1: ok event 9999: nothing registered for it, nothing reached"},
        {"raise 12 db:sales 1 t:S 5", "worker 2: error slot 4 takes a number block [n,...] or null, not 5"},
        {"open sales 999", "worker 1: error unknown note sales/999"},
        {"@9 raise 4", "no worker 9 (workers 1 to 2)"},
        {"wait forever x", "usage: wait queue|drained|ended NAME [SECONDS] | wait answer [SECONDS] | wait log TEXT [SECONDS]"},
        {"wait answer 1 2", "usage: wait queue|drained|ended NAME [SECONDS] | wait answer [SECONDS] | wait log TEXT [SECONDS]"},
        {"wait queue MQ$NOBODY 0", "wait queue MQ$NOBODY: not reached within 0 s"},
        {"play /dev/zero", "play: /dev/zero:1: a line longer than 65536 bytes; the rest of the file is not played"},
        {"sleep soon", "sleep: MS is a number from 0 to 600000, not soon"},
        {"tell nvela hello", "no running task nvela"},
        {"frobnicate now", "unknown command: frobnicate (try help)"},
        {"mail \"A/Orka", "error: unterminated quote"},
    };
    std::string commands;
    for (const Case &c : cases)
        commands += std::string(c.command) + "\n";
    auto server = Run(commands, 1);
    // Comparing with a vector of one element checks the count as well: a second line under the
    // same command fails the case.
    for (const Case &c : cases)
        EXPECT_EQ(server->Answer(c.command), std::vector<std::string>{c.answer}) << c.command << "\n" << server->Output();
}

TEST_F(ConsoleTest, TheReadmeListsExactlyWhatHelpPrints)
{
    auto server = Run("help\n");
    std::vector<std::string> help = server->Answer("help");
    // Without this, an empty answer would equal an empty block and the comparison at the end would
    // pass.
    ASSERT_GT(help.size(), 10u) << server->Output();
    // The README shows the list as an indented block after the line that introduces it.
    std::ifstream readme(std::string(VELA_SOURCE_DIR) + "/README.md");
    std::vector<std::string> block;
    bool in = false;
    for (std::string line; std::getline(readme, line);) {
        if (!in) {
            in = line.find("`help` prints") != std::string::npos;
            continue;
        }
        // Blank lines between the introducing line and the list are skipped. Once the list has
        // begun, the first line without four leading spaces ends it, a blank one included.
        if (line.empty() && block.empty())
            continue;
        if (line.rfind("    ", 0) != 0)
            break;
        block.push_back(line.substr(4));
    }
    EXPECT_EQ(block, help);
}

TEST_F(ConsoleTest, AWorkloadThatPlaysItselfStopsAtTheNestingLimit)
{
    std::string self = dataDir_ + "/self.workload";
    // The file writes PLAY and the console Play, so the test also covers command words in other
    // letter cases.
    WriteFile("self.workload", "echo round\nPLAY " + self + "\n");
    auto server = Run("Play " + self + "\necho still here\n", 1);
    std::string out = server->Output();
    size_t rounds = 0;
    for (const auto &l : server->Lines())
        rounds += l == "round";
    // The console's Play opens level 1, whose PLAY opens level 2, and so on. Level 8 prints the
    // eighth "round", and its own PLAY is refused. The comparison with the whole line leaves out
    // the echoes of the command.
    EXPECT_EQ(rounds, 8u) << out;
    EXPECT_NE(out.find("play: " + self + " not played: workload files may play one another only 8 deep"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("> echo still here\nstill here\n"), std::string::npos) << out;
}

TEST_F(ConsoleTest, TheExitStatusSaysWhetherACommandFailed)
{
    // What a script piped into the console learns from the exit status alone.
    struct Case {
        const char *commands;
        int exitStatus;
    } cases[] = {
        {"echo fine\nraise 4 t:x\nwait answer 1\n", 0},
        {"frobnicate\necho fine\n", 1},
        {"@1 raise 4 x y z\n", 1},
        {"tell nobody hello\n", 1},
        {"load nosuch-program\n", 1},
        {"sleep 0\nquit\necho not reached\n", 0},
    };
    // A new server runs for each case, because one failed command marks the whole run:
    // "frobnicate" followed by a good "echo fine" still gives 1.
    for (const Case &c : cases) {
        auto server = Run(c.commands, c.exitStatus);
        // This matters for the case with "quit": neither the echo of the command after it nor its
        // output may appear.
        EXPECT_EQ(server->Output().find("not reached\n"), std::string::npos) << server->Output();
    }
}

TEST_F(ConsoleTest, OneServerPerDataDirectoryWithItsPidFileStatusAndStop)
{
    WriteFile("host.ini", kIni);
    const std::string pidFile = dataDir_ + "/hostserver.pid";
    Server first(dataDir_);
    int worker = 0;
    // Waiting for the first worker makes sure the server is up before its pid file is read. If the
    // line does not come, WaitFor gives "" and sscanf does not return 1.
    ASSERT_EQ(sscanf(first.WaitFor("ok worker 1 pid ").c_str(), "ok worker 1 pid %d", &worker), 1) << first.Output();
    std::ifstream in(pidFile);
    int written = 0;
    in >> written;
    EXPECT_EQ(written, first.Pid());

    // A second server in the same directory is refused before it touches anything.
    Server second(dataDir_);
    EXPECT_EQ(second.Finish(), 3) << second.Output();
    EXPECT_NE(second.Output().find("hostserver: the data directory " + dataDir_ +
                                   " is in use by the host server with pid " + std::to_string(first.Pid())),
              std::string::npos)
        << second.Output();
    // No worker line in the output means that the second server stopped before it started any
    // worker.
    EXPECT_EQ(second.Output().find("ok worker"), std::string::npos) << second.Output();

    Server status(dataDir_, {"--status"});
    EXPECT_EQ(status.Finish(), 0);
    EXPECT_NE(status.Output().find("hostserver: running in " + dataDir_ + " (pid " + std::to_string(first.Pid()) + ")"),
              std::string::npos)
        << status.Output();

    // --stop ends it as SIGTERM does, and waits for its end.
    Server stop(dataDir_, {"--stop"});
    // The test has not reaped the first server yet, so its pid still exists as a zombie at this
    // point. --stop has to notice the end by other means than the pid going away.
    EXPECT_EQ(stop.Finish(), 0) << stop.Output();
    EXPECT_NE(stop.Output().find("hostserver: pid " + std::to_string(first.Pid()) + " stopped"), std::string::npos)
        << stop.Output();
    // Status 0 shows an orderly exit; a server ended by the signal itself would give -1 here.
    EXPECT_EQ(first.Finish(), 0) << first.Output();
    EXPECT_NE(first.Output().find("host server: stopped"), std::string::npos) << first.Output();
    EXPECT_FALSE(std::ifstream(pidFile).good()) << "the pid file outlived its server";

    Server none(dataDir_, {"--status"});
    EXPECT_EQ(none.Finish(), 3);
    EXPECT_NE(none.Output().find("hostserver: no host server runs in " + dataDir_), std::string::npos) << none.Output();
}

TEST_F(ConsoleTest, AKilledServerLeavesAPidFileThatDoesNotBlockTheNextStart)
{
    WriteFile("host.ini", kIni);
    {
        Server killed(dataDir_);
        // Waits for the last worker, so that the server is fully up and has written its pid file
        // when the end of the block kills it.
        ASSERT_NE(killed.WaitFor("ok worker 2 pid "), "") << killed.Output();
        // The destructor kills it outright.
    }
    // Makes sure there is a leftover file at all; without it the restart below would prove
    // nothing.
    ASSERT_TRUE(std::ifstream(dataDir_ + "/hostserver.pid").good());
    auto server = Run("echo again\n");
    EXPECT_NE(server->Output().find("> echo again\nagain\n"), std::string::npos) << server->Output();
}

TEST_F(ConsoleTest, OptionsWithoutTheirArgumentAndAnUnusableDataDirectoryAreNamed)
{
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        std::string said;
    } cases[] = {
        {{"--data"}, 2, "hostserver: --data needs a data directory (try --help)"},
        {{"--play"}, 2, "hostserver: --play needs a workload file (try --help)"},
        {{"--data", dataDir_ + "/nonexistent"}, 1, "(data directory " + dataDir_ + "/nonexistent)"},
    };
    for (const Case &c : cases) {
        Server server(dataDir_, c.args);
        EXPECT_EQ(server.Finish(), c.exitStatus) << server.Output();
        EXPECT_NE(server.Output().find(c.said), std::string::npos) << server.Output();
    }
}

TEST_F(ConsoleTest, AKilledWorkerIsReportedAtOnceAndStartedAgainWithItsLibraries)
{
    WriteFile("host.ini", kIni);
    Server server(dataDir_);
    int worker = 0;
    // The pid is needed twice, to kill the worker and to recognise the report of its death.
    ASSERT_EQ(sscanf(server.WaitFor("ok worker 1 pid ").c_str(), "ok worker 1 pid %d", &worker), 1) << server.Output();
    ASSERT_NE(server.WaitFor("ok worker 2 pid "), "") << server.Output();
    // SIGKILL, not a crash signal: the sanitizers would turn a SIGSEGV into an exit status.
    ASSERT_EQ(kill(worker, SIGKILL), 0);
    // No command is needed for the server to notice.
    std::string died = server.WaitFor("worker 1 (pid " + std::to_string(worker) +
                                      ") died: killed by signal 9 (Killed); started again: ok worker 1 pid ");
    // The number of registrations comes from the two extension libraries, so it has to be changed
    // here when they register more or fewer callbacks.
    const std::string loaded = " loaded velaExtMgr=0 velaDbHook=0 registrations=51";
    // WaitFor gives "" on failure, and the unsigned subtraction in the next line would then wrap
    // round and make substr throw.
    ASSERT_GT(died.size(), loaded.size()) << server.Output();
    EXPECT_EQ(died.substr(died.size() - loaded.size()), loaded) << died;
    // "@1" addresses the restarted worker directly. A callback reached there shows that its
    // libraries are registered again and not merely loaded.
    server.Send("@1 raise 4 t:after\n");
    EXPECT_NE(server.WaitFor("worker 1: ok event 4 reached 1 callback(s)"), "") << server.Output();
    EXPECT_EQ(server.Finish(), 0) << server.Output();
}

// "wait ended" keeps the console busy until the task is over; otherwise the end of input could
// shut the server down first. The reason must be the line with a date stamp, even though the error
// line without one is printed after it.
TEST_F(ConsoleTest, ATaskThatEndsBeforeItStartedIsSaidSoWithItsOwnStatusAndReason)
{
    // A task that shows no status text and creates no queue; its output goes
    // to standard output and error, one of its lines a host-log line.
    auto server = Run("load /bin/sh -c \"echo '2026-01-01 10:00:00  Cannot read the profile x.properties'; "
                      "echo Unrecognized option: -Xbad >&2; exit 3\"\n"
                      "wait ended sh 10\n");
    const auto &lines = server->Lines();
    auto at = [&](const std::string &line) { return std::find(lines.begin(), lines.end(), line); };
    auto logLine = at("sh: 2026-01-01 10:00:00  Cannot read the profile x.properties");
    auto jvmLine = at("sh: Unrecognized option: -Xbad");
    const std::string said = ") ended before it started: exit status 3; "
                             "reason (its last host-log line): Cannot read the profile x.properties";
    // The pid in the middle of the line is not known, so the beginning and the end are compared
    // separately. The size check keeps the subtraction from wrapping.
    auto ended = std::find_if(lines.begin(), lines.end(), [&](const std::string &l) {
        return l.rfind("task sh (pid ", 0) == 0 && l.size() > said.size() && l.substr(l.size() - said.size()) == said;
    });
    EXPECT_NE(logLine, lines.end()) << server->Output();
    EXPECT_NE(jvmLine, lines.end()) << server->Output();
    ASSERT_NE(ended, lines.end()) << server->Output();
    // The iterators point into the same vector, so "less than" means "printed earlier": the task's
    // output must be on the console before the report of its end.
    EXPECT_LT(logLine, ended);
    EXPECT_LT(jvmLine, ended);
}

TEST_F(ConsoleTest, AServerWithoutConfigurationSaysSoAndTakesDataFromItsOption)
{
    {
        // No host.ini is written for this server. It is expected to warn and go on, and to leave
        // with 0 on "quit".
        Server server(dataDir_);
        server.Send("quit\n");
        EXPECT_EQ(server.Finish(), 0);
        EXPECT_NE(server.Output().find("host server: warning: no configuration file " + dataDir_ + "/host.ini"),
                  std::string::npos)
            << server.Output();
    }
    // --data names the data directory whatever the environment says.
    std::string data = dataDir_ + "/data";
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    std::ofstream(data + "/host.ini") << kIni;
    // The environment still names dataDir_, which has no host.ini, so a server that ignored --data
    // would print the warning that is ruled out below.
    Server server(dataDir_, {"--data", data});
    server.Send("quit\n");
    EXPECT_EQ(server.Finish(), 0);
    std::string out = server.Output();
    EXPECT_NE(out.find("data directory " + data + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    EXPECT_NE(out.find("ok worker 2 pid"), std::string::npos) << out;
    // TearDown() removes the runtime directory of dataDir_; the one belonging to the inner
    // directory has to be removed here.
    std::string cmd = "rm -rf '" + RuntimeDirOf(data) + "'";
    (void)!system(cmd.c_str());
}

}  // namespace
