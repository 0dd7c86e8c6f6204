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
/* Waits on a 32-bit word shared between processes while it still holds expected, at most timeoutNs. */
void sharedWordWait(std::atomic<uint32_t> *word, uint32_t expected, int64_t timeoutNs);
/* Wakes every waiter on a shared word. */
void sharedWordWake(std::atomic<uint32_t> *word);
/* Tells the processor that this thread is polling (one short pause). */
inline void pollPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
/* True when a process with this id exists. */
bool processAlive(int32_t pid);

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
