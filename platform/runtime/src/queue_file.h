/*
 * queue_file.h - a queue's file in the runtime directory and this process's
 * mapping of it.
 *
 * One file per queue under <runtime directory>/queues. The creator holds the
 * creator's lock on its file for as long as it lives, so a file whose lock is
 * free belongs to a creator that is gone, whatever way it ended: such a file
 * is taken over by the next creator, refused to writers, and removed by the
 * next sweep. Installing and removing files happen under the directory lock,
 * which is only ever tried: nobody waits for another process here.
 */
#ifndef PLATFORM_RUNTIME_QUEUE_FILE_H
#define PLATFORM_RUNTIME_QUEUE_FILE_H

#include "queue_lanes.h"
#include "queue_os.h"
#include "queue_ring.h"
#include "rt_internal.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace hostrt {

/* The reader's lock: one thread of the creator's process reads a queue at
 * a time. Taken with one exchange and let go with a plain store, so a get
 * pays one locked instruction for it; a thread that finds it taken yields
 * until it is free, which is soon: it is held for a get's look at the lanes
 * and the reader's repairs, never across a sleep. */
class ReadLock {
public:
    bool try_lock() { return !busy_.load(std::memory_order_relaxed) && !busy_.exchange(true, std::memory_order_acquire); }
    void lock()
    {
        while (!try_lock())
            std::this_thread::yield();
    }
    void unlock() { busy_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> busy_{false};
};

struct QueueMapping : std::enable_shared_from_this<QueueMapping> {
    OsFile file = kNoFile;   /* the named file: the creator's lock, the first page */
    OsFile region = kNoFile; /* the shared memory that is mapped */
    void *base = nullptr;
    size_t bytes = 0;
    RingView view;                      /* with this process's own copy of the capacity */
    RingIdentity identity;              /* as the creator wrote it: the copy that counts */
    uint64_t fileIdentity = 0;
    uint64_t indexKey = 0;
    /* This process created it and holds its lock; atomic because the idle
     * wait of another thread looks at it while a close releases the queue. */
    std::atomic<bool> created{false};
    std::string name;
    std::string path;
    std::atomic<int64_t> checkedNs{0};  /* when the creator was last seen alive */
    uint32_t creatorHandles = 0;        /* open handles of the creator (queue table lock) */
    /* The lanes this process holds in the queue, shared by its writing threads. */
    ProcessLanes lanes;
    /* The reader's own, on lines of their own: writer threads of the same
     * process keep reading the fields above while the reader works. */
    alignas(64) ReadLock readLock;      /* one reader thread at a time */
    RingReader reader;
    std::atomic<uint64_t> restedAt{0};
    int64_t fileCheckedNs = 0;          /* when the reader last compared the named file with its copy */  /* the delivered count when the reader last slept */

    QueueMapping() = default;
    QueueMapping(const QueueMapping &) = delete;
    QueueMapping &operator=(const QueueMapping &) = delete;
    ~QueueMapping();
};

/* Checks a queue name: 1 to 255 bytes. */
HostStatus queueNameCheck(const char *name, size_t &outLength);
/* The key of a queue name in the shared index. */
uint64_t queueIndexKey(std::string_view name);
/* Maps a live queue by name for writing; HOST_ERR_QUEUE_ABSENT when there is none or its creator is gone. */
HostStatus queueMapExisting(std::string_view name, std::shared_ptr<QueueMapping> &out);
/* Creates the queue for this process, taking over a file left by a creator that is gone. */
HostStatus queueCreateFile(std::string_view name, uint32_t capacity, std::shared_ptr<QueueMapping> &out);
/* True while the queue's creator holds it (always true for our own). */
bool queueCreatorAlive(QueueMapping &mapping);
/* A mapping whose creator is gone: its file and index entry go (when the directory lock is free). */
void queueReapGone(QueueMapping &mapping);
/* Lets go of a queue this process created: writers see it retired, its file goes. */
void queueRelease(QueueMapping &mapping);
/* The reader's look at its named file (read lock held; at most every 100 ms):
 * the first page as the creator wrote it is put back when it differs or the
 * file was shortened, and counted as damage. */
void queueRepairFile(QueueMapping &mapping);
/* In a forked child: the parent's queues are not the child's to hold or remove. */
void queueDisownInChild(QueueMapping &mapping);

/* Sweeps the directory, then visits every live queue of this host. */
uint32_t queueListFiles(void (*visit)(const HostServerQueueInfo *queue, void *context), void *context);

}  // namespace hostrt

#endif
