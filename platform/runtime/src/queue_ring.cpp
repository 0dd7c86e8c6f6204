/*
 * queue_ring.cpp - put and get on a queue's shared ring (see queue_ring.h).
 */
#include "queue_ring.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <random>
#include <unistd.h>

namespace hostrt {

namespace {

constexpr uint32_t kReaderParked = 1;
constexpr uint32_t kRecordMessage = 1;
constexpr uint32_t kRecordWrap = 2;

struct RecordHeader {
    uint32_t length;
    uint32_t kind;
};
static_assert(sizeof(RecordHeader) == kRecordHeaderBytes, "record header size");

uint64_t recordBytes(uint32_t length)
{
    return ((uint64_t)kRecordHeaderBytes + length + 7u) & ~(uint64_t)7u;
}

/* Locks the writers' mutex; a writer that died holding it leaves nothing
 * half-published (the head moves last), so its lock is simply taken over. */
bool lockWriters(QueueHeader *header)
{
    int r = pthread_mutex_trylock(&header->writeLock);
    if (r == EBUSY) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        int64_t ns = until.tv_nsec + kWriterLockWaitNs;
        until.tv_sec += (time_t)(ns / 1000000000);
        until.tv_nsec = (long)(ns % 1000000000);
        r = pthread_mutex_timedlock(&header->writeLock, &until);
    }
    if (r == EOWNERDEAD) {
        pthread_mutex_consistent(&header->writeLock);
        r = 0;
    }
    return r == 0;
}

}  // namespace

bool ringInit(QueueHeader *header, const char *name, uint32_t capacity)
{
    new (header) QueueHeader();
    header->version = kQueueVersion;
    header->capacity = capacity;
    header->creatorPid = (int32_t)getpid();
    header->generation = std::random_device()();
    copyText(name, header->name, sizeof header->name);
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        return false;
    bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutex_init(&header->writeLock, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    header->magic.store(kQueueMagic, std::memory_order_release);
    return ok;
}

HostStatus ringPut(QueueHeader *header, unsigned char *ring, uint64_t &tailSeen, const void *bytes, uint16_t length)
{
    const uint64_t capacity = header->capacity;
    const uint64_t need = recordBytes(length);
    if (!lockWriters(header)) {
        header->dropped.fetch_add(1, std::memory_order_relaxed);
        return HOST_ERR_QUEUE_FULL;
    }
    uint64_t head = header->head.load(std::memory_order_relaxed);
    /* The last writer left the ring offset of the head it published (a writer
     * that died before noting it leaves a pair that does not match). */
    uint64_t offset = header->cursorHead == head ? header->cursorOffset : head % capacity;
    uint64_t contiguous = capacity - offset;
    uint64_t claim = need <= contiguous ? need : contiguous + need;
    /* The tail only moves forward, so an old look at it is a safe bound; the
     * reader's line is read again only when that bound says the ring is full. */
    if (head + claim - tailSeen > capacity) {
        tailSeen = header->tail.load(std::memory_order_acquire);
        if (head + claim - tailSeen > capacity) {
            pthread_mutex_unlock(&header->writeLock);
            header->dropped.fetch_add(1, std::memory_order_relaxed);
            return HOST_ERR_QUEUE_FULL;
        }
    }
    if (need > contiguous) {
        RecordHeader wrap{0, kRecordWrap};
        memcpy(ring + offset, &wrap, sizeof wrap);
        offset = 0;
    }
    RecordHeader record{length, kRecordMessage};
    memcpy(ring + offset, &record, sizeof record);
    if (length)
        memcpy(ring + offset + sizeof record, bytes, length);
    /* Publishing the head is the last step: until then the reader sees nothing. */
    header->head.store(head + claim, std::memory_order_seq_cst);
    header->posted.store(header->posted.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    header->cursorOffset = offset + need == capacity ? 0 : offset + need;
    header->cursorHead = head + claim;
    pthread_mutex_unlock(&header->writeLock);
    /* Either the reader's last look before sleeping saw this head, or this
     * load sees its announcement (both sides are seq_cst). Only the writer
     * whose exchange clears the announcement calls the kernel, so a burst
     * pays one wake-up, and a reader that is awake costs a plain read. */
    uint32_t word = header->wakeWord.load(std::memory_order_seq_cst);
    if ((word & kReaderParked) && header->wakeWord.compare_exchange_strong(word, word + 1, std::memory_order_seq_cst))
        sharedWordWake(&header->wakeWord);
    return 0;
}

HostStatus ringGet(QueueHeader *header, unsigned char *ring, void *buffer, uint16_t size, uint16_t *outLength)
{
    const uint64_t capacity = header->capacity;
    uint64_t tail = header->tail.load(std::memory_order_relaxed);
    uint64_t head = header->head.load(std::memory_order_acquire);
    if (tail == head)
        return HOST_ERR_QUEUE_EMPTY;
    /* Everything below checks what another process wrote: a damaged ring is
     * emptied rather than read past its end. */
    auto damaged = [&] {
        header->tail.store(head, std::memory_order_release);
        return (HostStatus)HOSTRT_ERR_QUEUE_DAMAGED;
    };
    if (head - tail > capacity)
        return damaged();
    uint64_t offset = tail % capacity;
    RecordHeader record;
    memcpy(&record, ring + offset, sizeof record);
    if (record.kind == kRecordWrap) {
        tail += capacity - offset;
        offset = 0;
        if (tail >= head)
            return damaged();
        memcpy(&record, ring, sizeof record);
    }
    uint64_t bytes = recordBytes(record.length);
    if (record.kind != kRecordMessage || record.length > kMaxMessageBytes || offset + bytes > capacity || tail + bytes > head)
        return damaged();
    uint16_t copied = record.length <= size ? (uint16_t)record.length : size;
    if (copied && buffer)
        memcpy(buffer, ring + offset + sizeof record, copied);
    if (outLength)
        *outLength = buffer ? copied : 0;
    header->tail.store(tail + bytes, std::memory_order_release);
    header->delivered.store(header->delivered.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return record.length > size ? (HostStatus)HOST_ERR_QUEUE_TRUNCATED : (HostStatus)0;
}

bool ringHasMessage(const QueueHeader *header)
{
    return header->head.load(std::memory_order_seq_cst) != header->tail.load(std::memory_order_seq_cst);
}

void ringWake(QueueHeader *header)
{
    /* Rare (quit, retirement): whoever sleeps is woken, announced or not. */
    uint32_t word = header->wakeWord.load(std::memory_order_seq_cst);
    while (!header->wakeWord.compare_exchange_weak(word, (word | kReaderParked) + 1, std::memory_order_seq_cst)) {
    }
    sharedWordWake(&header->wakeWord);
}

uint32_t ringAnnounceSleep(QueueHeader *header)
{
    return header->wakeWord.fetch_or(kReaderParked, std::memory_order_seq_cst) | kReaderParked;
}

void ringSleep(QueueHeader *header, uint32_t announced, int64_t timeoutNs)
{
    /* A writer that cleared the announcement changed the word: no sleep then.
     * A sleep that times out leaves the announcement; the next put pays one
     * needless wake-up for it, which is cheaper than a reader clearing it
     * under another reader that still sleeps. */
    sharedWordWait(&header->wakeWord, announced, timeoutNs);
}

}  // namespace hostrt
