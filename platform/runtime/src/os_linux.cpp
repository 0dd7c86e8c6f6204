/*
 * os_linux.cpp - the operating-system services the runtime needs on Linux:
 * the executable's file name, clocks, the futex that lets a queue's reader
 * sleep until a writer in another process posts, and a process-alive test.
 */
#include "rt_internal.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hostrt {

namespace {

std::string executablePath()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    return std::string(path, (size_t)n);
}

int64_t clockNs(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

}  // namespace

std::string executableDirectory()
{
    std::string path = executablePath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string executableName()
{
    std::string path = executablePath();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int64_t monotonicNs()
{
    return clockNs(CLOCK_MONOTONIC);
}

int64_t coarseMonotonicNs()
{
    return clockNs(CLOCK_MONOTONIC_COARSE);
}

void sharedWordWait(std::atomic<uint32_t> *word, uint32_t expected, int64_t timeoutNs)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");
    if (timeoutNs <= 0)
        return;
    struct timespec ts;
    ts.tv_sec = (time_t)(timeoutNs / 1000000000);
    ts.tv_nsec = (long)(timeoutNs % 1000000000);
    /* Not FUTEX_PRIVATE: the word lives in memory shared with other processes.
     * EINTR, EAGAIN and ETIMEDOUT all just end the wait; the caller re-checks. */
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT, expected, &ts, nullptr, 0);
}

void sharedWordWake(std::atomic<uint32_t> *word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

bool processAlive(int32_t pid)
{
    if (pid <= 0)
        return false;
    return kill((pid_t)pid, 0) == 0 || errno == EPERM;
}

}  // namespace hostrt
