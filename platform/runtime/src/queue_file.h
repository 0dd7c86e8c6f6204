/*
 * queue_file.h - a queue's file in the runtime directory and this process's
 * mapping of it.
 *
 * One file per queue under <runtime directory>/queues. The creator holds an
 * exclusive open-file-description lock on its file for as long as it lives,
 * so a file whose lock is free belongs to a creator that is gone, whatever
 * way it ended: such a file is taken over by the next creator and refused to
 * writers. Creating and taking over happen under a directory lock file, so
 * two creators never both win.
 */
#ifndef PLATFORM_RUNTIME_QUEUE_FILE_H
#define PLATFORM_RUNTIME_QUEUE_FILE_H

#include "queue_ring.h"

#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace hostrt {

struct QueueMapping {
    int fd = -1;
    void *base = nullptr;
    size_t bytes = 0;
    QueueHeader *header = nullptr;
    unsigned char *ring = nullptr;
    dev_t device = 0;
    ino_t inode = 0;
    bool created = false;               /* this process created it and holds its lock */
    std::string name;
    std::string path;
    std::atomic<int64_t> checkedNs{0};  /* when the creator was last seen alive */
    uint32_t creatorHandles = 0;        /* open handles of the creator (queue table lock) */
    uint64_t tailSeen = 0;              /* the tail as this process's writers last read it (ring's writer lock) */
    /* The reader's own, on a line of their own: writer threads of the same
     * process keep reading the fields above while the reader works. */
    alignas(64) std::mutex readLock;    /* one reader thread at a time */
    std::atomic<uint64_t> restedAt{0};  /* the delivered count when the reader last slept */

    QueueMapping() = default;
    QueueMapping(const QueueMapping &) = delete;
    QueueMapping &operator=(const QueueMapping &) = delete;
    ~QueueMapping();
};

/* Checks a queue name: 1 to 255 bytes. */
HostStatus queueNameCheck(const char *name, size_t &outLength);
/* The file of a queue, in the current runtime directory (nothing is created). */
std::string queueFilePath(std::string_view name);
/* Maps a live queue by name for writing; HOST_ERR_QUEUE_ABSENT when there is none or its creator is gone. */
HostStatus queueMapExisting(std::string_view name, std::shared_ptr<QueueMapping> &out);
/* Creates the queue for this process, taking over a file left by a creator that is gone. */
HostStatus queueCreateFile(std::string_view name, uint32_t capacity, std::shared_ptr<QueueMapping> &out);
/* True while the queue's creator holds it (always true for our own). */
bool queueCreatorAlive(QueueMapping &mapping);
/* Lets go of a queue this process created: writers see it retired, its file goes. */
void queueRelease(QueueMapping &mapping);
/* In a forked child: the parent's queues are not the child's to hold or remove. */
void queueDisownInChild(QueueMapping &mapping);

/* Visits every live queue of this host (header mapped read-only); removes files of creators that are gone. */
uint32_t queueListFiles(void (*visit)(const HostServerQueueInfo *queue, void *context), void *context);

}  // namespace hostrt

#endif
