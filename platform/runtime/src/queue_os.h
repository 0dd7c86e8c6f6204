/*
 * queue_os.h - what the queues need from the operating system, and nothing
 * else: one implementation per system (queue_os_linux.cpp; a Windows twin
 * implements the same functions). The ring protocol (queue_ring.*) and the
 * file and handle logic above it (queue_file.cpp, queue_api.cpp) are shared.
 *
 * No function here waits for another process: locks are tried, never waited
 * for, and a sleep on a shared word always has a timeout.
 */
#ifndef PLATFORM_RUNTIME_QUEUE_OS_H
#define PLATFORM_RUNTIME_QUEUE_OS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#if !defined(_WIN32) && (defined(__x86_64__) || defined(__i386__))
#include <x86intrin.h>
#endif

namespace hostrt {

/* An open file (or section) of the system, -1 when none. */
using OsFile = intptr_t;
constexpr OsFile kNoFile = -1;

/* Where a file is: two files with the same identity are the same file. */
struct OsFileFacts {
    uint64_t identity = 0;
    uint64_t size = 0;
    bool ownedByUs = false; /* owned by this user, with no access for anybody else */
};

enum class OsOpen { ok, absent, denied, failed };

/* Where a shared region is, as its creator wrote it down for others. */
struct OsRegionLocator {
    int64_t pid = 0;
    int64_t handle = 0;
    uint64_t identity = 0;
};
static_assert(sizeof(OsRegionLocator) == 24, "a locator fits the identity line");

/* Opens an existing file for reading and writing (no links followed, never
 * waiting: a FIFO or device there opens without blocking and is then told
 * apart by queueOsFacts). */
OsOpen queueOsOpen(const std::string &path, OsFile &out);
/* Creates a new file, private to this user; fails when the name exists. */
OsFile queueOsCreateNew(const std::string &path);
void queueOsClose(OsFile file);
bool queueOsFacts(OsFile file, OsFileFacts &out);
/* Identity of the file a name refers to now (false when there is none). */
bool queueOsIdentityOf(const std::string &path, uint64_t &outIdentity);
/* Reads or writes exactly n bytes at an offset of a file (no mapping: a file
 * that another process shortens answers false instead of faulting). */
bool queueOsReadAt(OsFile file, uint64_t offset, void *bytes, size_t n);
bool queueOsWriteAt(OsFile file, uint64_t offset, const void *bytes, size_t n);
/* Makes the shared memory of a region of that size, which nobody can shrink
 * or grow while it is mapped, and says in out where others find it. file is
 * the named file the region belongs to (on systems whose mapped files cannot
 * shrink, the region is that file). kNoFile when it cannot be had. */
OsFile queueOsCreateRegion(OsFile file, uint64_t bytes, OsRegionLocator &out);
/* Opens the region a locator names, checked to be this user's, of exactly
 * that size and unable to change size; kNoFile otherwise. */
OsFile queueOsOpenRegion(OsFile file, const OsRegionLocator &at, uint64_t bytes);
/* Reserves the file's bytes now, so a full store fails here and not in a writer later. */
bool queueOsReserve(OsFile file, uint64_t bytes);
/* Maps bytes of a file shared with every process that maps it; null when it cannot. */
void *queueOsMap(OsFile file, size_t bytes, bool writable);
void queueOsUnmap(void *base, size_t bytes);
/* In a forked child: the mapping at base (inherited with the parent's open
 * file, which would keep the parent's creator's lock alive for as long as
 * the child lives) is replaced in place by one of the file opened anew;
 * file becomes the new open file. When the file is gone, private memory
 * takes the place. Only systems that fork need more than a no-op. */
void queueOsRemapInChild(void *base, size_t bytes, const std::string &path, OsFile &file);
/* Renames over an existing name, in one step. */
bool queueOsRename(const std::string &from, const std::string &to);
bool queueOsRemove(const std::string &path);
/* Calls visit(name) for each entry of a directory (not "." or ".."); false when it cannot be read. */
bool queueOsListDirectory(const std::string &dir, void (*visit)(const char *name, void *context), void *context);

/* The creator's lock: held on its own open file for as long as it lives and
 * freed by the system however the holder ends. */
bool queueOsTryCreatorLock(OsFile file);
/* True when another open file holds the creator's lock (true also when it cannot tell). */
bool queueOsCreatorLockHeld(OsFile file);

/* The directory's lock for installing and sweeping queue files: tried, never waited for. */
OsFile queueOsTryDirectoryLock(const std::string &dir);
void queueOsDirectoryUnlock(OsFile lock);

enum class ProcessState { running, stopped, gone };
/* What the process of that id is doing; a zombie is gone. */
ProcessState queueOsProcessState(int32_t pid);
/* This process's id, cheap (kept up to date across fork): every put asks,
 * so where a process can fork it is a word read in place. */
#if defined(_WIN32)
int32_t queueOsPid();
#else
extern std::atomic<int32_t> queueOsCachedPid;
inline int32_t queueOsPid()
{
    return queueOsCachedPid.load(std::memory_order_relaxed);
}
#endif

/* Sleeps while *word == expected, at most timeoutNs; any return may be early. */
void queueOsWordWait(std::atomic<uint32_t> *word, uint32_t expected, int64_t timeoutNs);
/* Wakes every sleeper on the word, in any process. */
void queueOsWordWake(std::atomic<uint32_t> *word);
/* A pair of fences for a protocol whose common side should pay nothing:
 * a thread that stores one shared word and then loads another calls
 * queueOsLightFence between the two; a thread of any process that stores
 * the second word and then loads the first calls queueOsHeavyFence between
 * them, and then one of the two sees the other's store. Where the system
 * can make every running thread of the user's processes fence at once, the
 * light fence only keeps the compiler from reordering and the heavy one is
 * that system call; elsewhere the light fence is a full one. The heavy
 * fence answers false when it could not be made: the caller must then act
 * as if the other side's store may be unseen. */
extern std::atomic<bool> queueOsLightFenceIsCompilerOnly;
inline void queueOsLightFence()
{
    if (queueOsLightFenceIsCompilerOnly.load(std::memory_order_relaxed)) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        /* A locked instruction on a line of the thread's own, which fences
         * on the processors this builds for (and which ThreadSanitizer
         * follows, unlike a bare fence). */
        static thread_local std::atomic<uint32_t> own{0};
        own.exchange(0, std::memory_order_seq_cst);
    }
}
/* Readies this process's side of the light fence; cheap after the first call. */
void queueOsPrepareLightFence();
bool queueOsHeavyFence();
/* A count that only grows, the same for every process and core of the
 * machine, and cheap: it orders records put one after another. Read in
 * every put, so on Linux the processor's counter is read in place where the
 * kernel keeps its clock by it (and so in step across cores): a call would
 * make the put keep its values across it. */
#if defined(_WIN32)
uint64_t queueOsStamp();
#else
uint64_t queueOsSystemStamp();
/* Where this process's stamps come from, decided by its first stamp: the
 * word is constant-initialised, so a put made while other libraries are
 * still being initialised finds it too, and every stamp of a process comes
 * from the same source. */
enum : uint8_t { kStampSourceUnknown = 0, kStampsByCounter = 1, kStampsByClock = 2 };
extern std::atomic<uint8_t> queueOsStampSource;
/* Decides the source (once; racing threads decide alike), then stamps. */
uint64_t queueOsFirstStamp();
inline uint64_t queueOsStamp()
{
    const uint8_t source = queueOsStampSource.load(std::memory_order_relaxed);
#if defined(__x86_64__) || defined(__i386__)
    /* No fence: a put that follows another one's end is later by far more
     * than the few dozen cycles the counter could be read early (the put it
     * follows took its own stamp before its copy). */
    if (source == kStampsByCounter)
        return __rdtsc();
#endif
    if (source == kStampsByClock)
        return queueOsSystemStamp();
    return queueOsFirstStamp();
}
#endif
/* Monotonic clock, nanoseconds; the coarse one is cheap and a few ms behind. */
int64_t queueOsNowNs();
int64_t queueOsCoarseNowNs();

}  // namespace hostrt

#endif
