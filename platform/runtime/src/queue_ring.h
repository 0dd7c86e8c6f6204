/*
 * queue_ring.h - the protocol of a queue in shared memory: its layout, a
 * writer's claim and commit, the reader's get, how the reader passes a
 * writer that died or stopped, and how it finds and repairs damage. Plain
 * C++ over a mapped region; what it needs from the system is in queue_os.h.
 *
 * Many writers (any thread of any process of the user), one reader (the
 * creator). Writers claim space with one compare-and-swap on the 64-bit tail
 * and publish each record by a compare-and-swap of its header written last;
 * no lock lives in shared memory. Everything in the region may have been
 * written by anybody: each side keeps its own copy of the capacity and of
 * its position, and checks every value it reads before it uses it.
 */
#ifndef PLATFORM_RUNTIME_QUEUE_RING_H
#define PLATFORM_RUNTIME_QUEUE_RING_H

#include "platform/runtime/host_server.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

/* The queue's per-thread state is reached on every put and get: in an ELF
 * shared library the default model makes each access a call. The state is
 * a few dozen bytes, well within what the loader keeps for such libraries. */
#if defined(__ELF__)
#define QUEUE_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))
#else
#define QUEUE_THREAD_LOCAL thread_local
#endif

namespace hostrt {

constexpr uint32_t kQueueMagic = 0x51525448u; /* "HTRQ" */
constexpr uint32_t kQueueVersion = 3;
constexpr size_t kQueueHeaderBytes = 4096;
constexpr uint32_t kRecordHeaderBytes = 16;
constexpr uint32_t kRecordAlign = 16;
constexpr uint32_t kMaxMessageBytes = 65535;
/* The smallest ring still holds the longest message claimed across its end. */
constexpr uint32_t kMinCapacity = 128u * 1024u;
constexpr uint32_t kMaxCapacity = 1u << 30;
/* A burst of 200,000 messages of 100 bytes (128 bytes a record) fits with room to spare. */
constexpr uint32_t kDefaultCapacity = 32u << 20;

/* The header page. Each group of fields that one side writes has a line of its own. */
struct QueueHeader {
    std::atomic<uint32_t> magic; /* set last, once the rest is ready */
    uint32_t version;
    uint32_t capacity; /* bytes of ring, a power of two: for a process that maps the file, checked against its size */
    int32_t creatorPid;
    uint64_t generation;
    alignas(64) char name[256];

    alignas(64) std::atomic<uint64_t> tail;  /* end of all claimed space (writers' compare-and-swap) */
    alignas(64) std::atomic<uint64_t> dropped; /* puts refused (writers, only when refused) */
    alignas(64) std::atomic<uint64_t> head;  /* start of the first unread record (the reader's, published) */
    std::atomic<uint64_t> delivered;
    std::atomic<uint64_t> cut;     /* delivered longer than the reader's buffer */
    std::atomic<uint64_t> damaged; /* damage found and repaired */
    std::atomic<uint64_t> skipped; /* claims given up: their writer died, stopped or took too long */

    /* The futex word: bit 0 (reader parked) is set by a reader about to
     * sleep; the writer that finds it set clears it, counting one up in the
     * bits above, and makes the one wake-up call. */
    alignas(64) std::atomic<uint32_t> wakeWord;
    std::atomic<uint32_t> quit;    /* a quit request reached the reader */
    std::atomic<uint32_t> retired; /* the creator let go: writers must not use it */
};
static_assert(sizeof(QueueHeader) <= kQueueHeaderBytes, "the header fits its page");
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "counters shared between processes must be lock-free");

/* What the creator wrote into the identity fields; the creator's copy is the one that counts. */
struct RingIdentity {
    uint32_t capacity = 0;
    int32_t creatorPid = 0;
    uint64_t generation = 0;
    char name[256] = {};
};

/* A process's way into a mapped queue: the capacity is its own copy. */
struct RingView {
    QueueHeader *header = nullptr;
    unsigned char *ring = nullptr;
    uint64_t capacity = 0;
};

/* The reader's own state. Atomic because a thread in HostIdleDelay looks at
 * it while another thread gets; gets themselves are one at a time. */
struct RingReader {
    std::atomic<uint64_t> head{0};
    std::atomic<uint64_t> tailSeen{0}; /* the tail as this reader last read it */
    /* The record the reader waits for, since when, and what the last look at its writer said. */
    std::atomic<uint64_t> pendingHead{~0ull};
    std::atomic<int64_t> pendingSinceNs{0};
    std::atomic<int64_t> probedNs{0};
    std::atomic<uint32_t> writerGone{0};
    std::atomic<uint64_t> delivered{0}, cut{0}, damaged{0}, skipped{0};
};

/* True for a capacity a ring can have: a power of two from kMinCapacity to kMaxCapacity. */
bool ringCapacityValid(uint64_t capacity);
/* Prepares a fresh, zero-filled region nobody else sees yet. */
void ringInit(QueueHeader *header, const RingIdentity &identity);
/* Reads the identity of a mapped region of mappedBytes: false unless it is a
 * finished queue of that name whose capacity matches the mapping. */
bool ringReadIdentity(const QueueHeader *header, uint64_t mappedBytes, std::string_view name, RingIdentity &out);

/* Appends one message: 0, or HOST_ERR_QUEUE_FULL (counted as dropped).
 * headSeen is the reader's head as this process's writers last read it. */
HostStatus ringPut(const RingView &view, std::atomic<uint64_t> &headSeen, int32_t pid, const void *bytes,
                   uint16_t length);

/* Takes the next message: 0 (with *outCut when it was longer than size),
 * HOST_ERR_QUEUE_EMPTY (nothing ready yet), or HOSTRT_ERR_QUEUE_DAMAGED
 * (damage was found and passed; the next get goes on). The caller is the
 * only reader at this moment. */
HostStatus ringGet(const RingView &view, RingReader &reader, void *buffer, uint16_t size, uint16_t *outLength,
                   bool *outCut);

enum class RingLook { empty, ready, waiting };
/* What a get would find now: nothing, something to do, or a claim still being written. */
RingLook ringLook(const RingView &view, RingReader &reader);

/* The reader's idle pass: writes back identity fields, the retired flag and
 * the published head where they differ from its own copies (counted as
 * damage), and republishes its counters. */
void ringRepair(const RingView &view, RingReader &reader, const RingIdentity &identity);

/* Records waiting between head and tail (claimed or committed), walked with
 * every step checked; for listings of a region mapped read-only. */
uint32_t ringCountWaiting(const QueueHeader *header, const unsigned char *ring, uint64_t capacity);

/* True when the head is at the tail (nothing unread, nothing claimed) and the
 * reader announced its sleep after its last get: no message is in its hands. */
bool ringReaderAtRest(const QueueHeader *header);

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
