/*
 * win_support.h - what the Windows tests share: a folder of their own, child
 * processes with their output in a file, whole files, the host's data
 * directory for this process and its children, its log, and its queues.
 * Every path and text is UTF-8.
 */
#ifndef TESTS_WINDOWS_WIN_SUPPORT_H
#define TESTS_WINDOWS_WIN_SUPPORT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/host.h"

namespace wintest {

/* A fresh folder under the temporary directory, removed with everything in it
 * (named by the program and a count, or by the name given). */
class TempDir {
  public:
    explicit TempDir(const std::string &name = std::string());
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return dir; }
    std::string operator/(const std::string &name) const { return dir + "\\" + name; }

  private:
    std::string dir;
};

/* A program started with extra environment variables, its output (stdout and
 * stderr) in a file. The destructor kills what is still running. */
class Child {
  public:
    Child(const std::vector<std::string> &words, const std::map<std::string, std::string> &environment,
          const std::string &outputFile, const std::string &directory = std::string());
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    bool started() const { return process != nullptr; }
    DWORD pid() const { return id; }
    /* Waits for the end; the exit code, or -1000 when it did not end in time (it is then killed). */
    long finish(DWORD timeoutMs);
    void kill();
    bool running() const;

  private:
    HANDLE process = nullptr;
    DWORD id = 0;
};

/* The whole file, empty when absent. */
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &text);
/* The file's lines (without line ends). */
std::vector<std::string> readLines(const std::string &path);
/* Polls until the file holds a line containing text, at most timeoutMs. */
bool waitForLine(const std::string &path, const std::string &text, DWORD timeoutMs);
bool copyFile(const std::string &from, const std::string &to);
/* Creates every missing folder of path. */
void makeDirectories(const std::string &path);

/* The running test program's file, and its directory. */
std::string programFile();
std::string programDirectory();
/* path with backslashes for its slashes: the build's paths as Windows programs take them. */
std::string windowsPath(const std::string &path);

/* The lines of dataDir's host log without their time stamps. */
std::vector<std::string> hostLogTexts(const std::string &dataDir);
/* Puts text on the queue name, opened for this one message. */
HostStatus putText(const char *name, const std::string &text);

/* Points this process's runtime at a data directory (HOST_DATA_DIR) and back. */
class HostData {
  public:
    explicit HostData(const std::string &dataDir);
    ~HostData();
    HostData(const HostData &) = delete;
    HostData &operator=(const HostData &) = delete;

  private:
    std::string previous;
    bool hadPrevious = false;
};

}  // namespace wintest

#endif
