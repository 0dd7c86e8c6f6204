/*
 * rt_internal.h - what the runtime's files share with each other: the
 * process's directories, the status numbers of its own, small text helpers,
 * and the few operating-system services each platform file provides.
 */
#ifndef PLATFORM_RUNTIME_RT_INTERNAL_H
#define PLATFORM_RUNTIME_RT_INTERNAL_H

#include "platform/runtime/host_server.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <ctime>
#include <vector>

namespace hostrt {

/* ---------------------------------------------------------- Directories */

/* The directories this process works with, read once (HostRuntimeInit reads them again). */
struct Directories {
    std::string program;  /* HOST_PROGRAM_DIR, else the executable's directory */
    std::string data;     /* HOST_DATA_DIR, else the current directory */
    std::string runtime;  /* per-user, per-data-directory runtime directory (not created here) */
    unsigned generation;  /* bumped by every reload, so caches keyed on directories notice */
};

/* The current directories (read from the environment on first use). */
const Directories &directories();
/* Reads the directories again from the environment; nonzero status when the data directory is unusable. */
HostStatus reloadDirectories();
/* Creates (or checks) the runtime directory and the named subdirectory in it: owned by us, 0700. */
HostStatus ensureRuntimeSubdir(const char *sub, std::string &outPath);
/* A file in the runtime directory is not what the runtime makes there (not
 * a regular file of this user, or not of its size): says so in the host log,
 * once a minute at most for one path. The caller refuses or replaces it. */
void reportStrangeRuntimeFile(const std::string &path);

/* ---------------------------------------------------------------- Texts */

/* Copies at most size - 1 bytes of text and terminates; returns the bytes copied. size 0 writes nothing. */
size_t copyText(std::string_view text, char *buffer, size_t size);
/* ASCII case-blind equality. */
bool equalsNoCase(std::string_view a, std::string_view b);

/* ------------------------------------------------------------ Platform */

/* Directory of the running executable, empty when unknown. */
std::string executableDirectory();
/* Base name of the running executable, empty when unknown. */
std::string executableName();
/* Monotonic clock in nanoseconds. */
int64_t monotonicNs();
/* Coarse monotonic clock in nanoseconds (cheap; a few milliseconds of resolution). */
int64_t coarseMonotonicNs();
/* True when a process with this id exists. */
bool processAlive(int32_t pid);

/* ------------------------------------- Platform: files, process, loader */

/* The separator this system writes between path components. */
char pathSeparator();
/* True when path is a full path on this system. */
bool pathIsFull(const char *path);
/* This process's id. */
int32_t currentProcessId();
/* The current directory, empty when unknown. */
std::string currentDirectory();
/* The one spelling of an existing directory that other processes find too
 * (its real path; case-folded where file names are case-blind). */
std::string canonicalDirectory(const std::string &path);
/* The user's own directory below which runtime directories live (not created here). */
std::string userRuntimeRoot();
/* Makes a directory only this user can reach, or accepts one that already is; else HOSTRT_ERR_RUNTIME_DIR. */
HostStatus makePrivateDirectory(const std::string &path);

struct FileFacts {
    bool directory = false;
    uint64_t identity = 0;  /* the file's identity on its volume */
    int64_t size = 0;
    int64_t modifiedNs = 0; /* last change, in nanoseconds of the system's file clock */
};
/* Facts about an existing path; false when there is nothing there. */
bool fileFacts(const std::string &path, FileFacts &out);
/* The host log, open for appending: every write lands whole at the end, so
 * lines of many processes never interleave. */
using LogFile = intptr_t;
constexpr LogFile kNoLogFile = -1;
LogFile logFileOpen(const std::string &path);
/* The file's exclusive advisory lock, tried for about 100 ms: a stopped
 * writer holding it costs the others their rotation check, not their line. */
bool logFileLock(LogFile file);
/* Whether the open file is still the file at path; its size when it is. */
bool logFileIsCurrent(LogFile file, const std::string &path, int64_t &size);
void logFileWrite(LogFile file, const char *bytes, size_t length);
/* Closing frees the lock. */
void logFileClose(LogFile file);
/* A whole file, whatever the length of its lines; false when it cannot be read. */
bool fileReadAll(const std::string &path, std::string &text);
/* Writes the bytes, unchanged, to standard output. */
void standardOutputWrite(const char *bytes, size_t length);
/* Creates or truncates a file only this user can read, holding exactly these bytes. */
bool fileWriteWhole(const std::string &path, const void *bytes, size_t length);
/* Reads a regular file of this user of exactly length bytes, never waiting
 * (a FIFO there is not opened for reading); *strange (when given) tells a
 * file that is there but not such a file from one that is missing. */
bool fileReadExact(const std::string &path, void *bytes, size_t length, bool *strange = nullptr);
/* Renames a file, replacing what has the new name. */
bool fileRename(const std::string &from, const std::string &to);
void fileRemove(const std::string &path);
/* The names in a directory (without "." and ".."); empty when it cannot be read. */
std::vector<std::string> directoryNames(const std::string &path);
/* Has take run in the forking thread right before a fork, then release in
 * the parent and child in the child, right after it: what take locks is
 * whole in the child, whatever the threads that do not come along were
 * doing. Nothing where processes are not forked. */
void runAroundFork(void (*take)(), void (*release)(), void (*child)());
/* Local calendar time of a time value. */
bool localTimeOf(time_t when, struct tm &out);
/* A process environment variable; false when it is not set. */
bool environmentValue(const char *name, std::string &out);
/* The program's words in UTF-8 where the system handed argv over in another
 * character set and argv is those words; false to keep argv as it is. */
bool systemArguments(int argc, char **argv, std::vector<std::string> &out);

/* Loads a library named without its extension, completed this system's way; null on failure. */
void *libraryLoad(const char *name);
/* An exported symbol of a loaded library, null when absent. */
void *librarySymbol(void *library, const char *name);
/* Text id of the module's message catalogue into buffer; false when it has none. */
bool catalogueLoad(HostModule module, unsigned int id, char *buffer, size_t size);

/* Has onStop called when the system asks the process to stop (signals, console events). */
void stopRequestsCatch(void (*onStop)());
/* Gives the system's stop requests back to whoever handled them before. */
void stopRequestsRelease();

/* A readers-writer lock that lets a waiting writer in: the deliverables read
 * from many threads without pause, and the host server must still get to
 * register what they read. */
class WriterFirstLock {
public:
    WriterFirstLock();
    ~WriterFirstLock();
    WriterFirstLock(const WriterFirstLock &) = delete;
    WriterFirstLock &operator=(const WriterFirstLock &) = delete;
    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

private:
    alignas(16) unsigned char storage_[64]; /* the system's lock object */
};

/* ------------------------------------------------------ Task and frame */

/* True once SIGTERM or SIGINT arrived inside the add-in frame. */
bool stopSignalled();
/* The add-in's current status line (0 when none). */
HostHandle currentStatusLine();

/* Status lines: update the text of one of this process's lines (unknown lines are ignored). */
void statusLineSetText(HostHandle line, const char *text);
/* Removes every status line of this process (end of the runtime or of the process). */
void statusLinesRemoveAll();

/* Queues: wait for the idle call; see queue_store.cpp. */
enum class IdleWake { timeout, message, quit };
IdleWake queueIdleWait(int64_t timeoutNs);
/* Releases every queue this process created and drops every cached mapping. */
void queuesReleaseAll();

/* The calling program's module value: the main program's loader handle. */
HostModule mainModule();

/* Log: appends one line to the host log and echoes it (text as is). */
void logLine(std::string_view text);

}  // namespace hostrt

#endif
