/*
 * queue_ring.h - the layout of a queue in shared memory and the two
 * operations on it: a writer's put and the reader's get.
 *
 * A queue file is one header page followed by the ring. Writers (any process
 * of the user) append under a robust process-shared mutex that is held only
 * for a bounded copy; the one reader (the creator) takes messages without
 * that lock, following the published head. A record is an 8-byte header and
 * the message, padded to 8 bytes; a record that would not fit before the end
 * of the ring is preceded by a wrap record and starts again at offset 0.
 */
#ifndef PLATFORM_RUNTIME_QUEUE_RING_H
#define PLATFORM_RUNTIME_QUEUE_RING_H

#include "rt_internal.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace hostrt {

constexpr uint32_t kQueueMagic = 0x51525448u; /* "HTRQ" */
constexpr uint32_t kQueueVersion = 2;
constexpr size_t kQueueHeaderBytes = 4096;
constexpr uint32_t kRecordHeaderBytes = 8;
constexpr uint32_t kMaxMessageBytes = 65535;
/* The smallest ring still holds two of the longest messages. */
constexpr uint32_t kMinCapacity = 128u * 1024u;
constexpr uint32_t kMaxCapacity = 1u << 30;
/* A burst of 200,000 messages of 100 bytes (112 bytes a record) fits with room to spare. */
constexpr uint32_t kDefaultCapacity = 32u << 20;
/* How long a put may wait for another writer's copy before it answers "full". */
constexpr int64_t kWriterLockWaitNs = 50 * 1000000LL;

struct QueueHeader {
    std::atomic<uint32_t> magic; /* set last, once the rest is ready */
    uint32_t version;
    uint32_t capacity; /* bytes of ring, a multiple of 8 */
    int32_t creatorPid;
    uint64_t generation;
    char name[256];
    pthread_mutex_t writeLock; /* robust, process-shared */

    alignas(64) std::atomic<uint64_t> head; /* end of the published records (writers) */
    std::atomic<uint64_t> posted;
    std::atomic<uint64_t> dropped;
    uint64_t cursorHead;   /* the head for which cursorOffset holds head % capacity (under writeLock) */
    uint64_t cursorOffset;

    alignas(64) std::atomic<uint64_t> tail; /* start of the first unread record (reader) */
    std::atomic<uint64_t> delivered;

    /* The futex word: bit 0 (kReaderParked) is set by a reader about to
     * sleep; the writer that finds it set clears it, counting one up in the
     * bits above, and makes the one wake-up call. */
    alignas(64) std::atomic<uint32_t> wakeWord;
    std::atomic<uint32_t> quit;    /* a quit request reached the reader */
    std::atomic<uint32_t> retired; /* the creator let go: writers must not use it */
};
static_assert(sizeof(QueueHeader) <= kQueueHeaderBytes, "the header fits its page");
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "counters shared between processes must be lock-free");

/* Prepares a fresh header in memory nobody else sees yet. */
bool ringInit(QueueHeader *header, const char *name, uint32_t capacity);
/* Appends one message; never waits longer than kWriterLockWaitNs. tailSeen
 * is the tail as this process's writers last read it, kept by the caller and
 * used under the writers' lock. */
HostStatus ringPut(QueueHeader *header, unsigned char *ring, uint64_t &tailSeen, const void *bytes, uint16_t length);
/* Takes the next message; the caller is the only reader at this moment. */
HostStatus ringGet(QueueHeader *header, unsigned char *ring, void *buffer, uint16_t size, uint16_t *outLength);
/* True when a message waits. */
bool ringHasMessage(const QueueHeader *header);
/* Wakes a reader sleeping on the queue (quit requests, retirement). */
void ringWake(QueueHeader *header);

/* A reader's sleep comes in two steps: it announces it, then looks once more
 * at what it waits for, and only then sleeps on the value the announcement
 * gave. A put that the second look missed finds the announcement and wakes
 * it; a put that came before the sleep began makes the sleep return at once. */
uint32_t ringAnnounceSleep(QueueHeader *header);
void ringSleep(QueueHeader *header, uint32_t announced, int64_t timeoutNs);

}  // namespace hostrt

#endif
