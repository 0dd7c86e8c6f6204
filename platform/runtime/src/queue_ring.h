/*
 * queue_ring.h - the protocol of a queue in shared memory: its layout, a
 * writer's lane and its puts, the reader's get, how the reader takes lanes
 * back, and how it finds and survives damage. Plain C++ over a mapped
 * region; what it needs from the system is in queue_os.h.
 *
 * Many writers (any thread of any process of the user), one reader (the
 * creator). Each writer (a thread, or threads of one process taking turns,
 * see queue_lanes.h) claims a lane of its own once and puts into it as its
 * only producer: its records go into blocks of the region
 * that it claims one at a time, and one release store of the lane's
 * written position publishes each record. Writers share no line on the way
 * of a put but the read-mostly words that say which lanes wait and whether
 * the reader sleeps; a writer that stalls, stops or dies holds up nobody
 * and can damage nothing but its own lane. No lock lives in shared memory
 * that anybody waits for. Everything in the region may have been written
 * by anybody: each side keeps its own copy of what it needs to find its
 * way and checks every value it reads before it uses it.
 */
#ifndef PLATFORM_RUNTIME_QUEUE_RING_H
#define PLATFORM_RUNTIME_QUEUE_RING_H

#include "platform/runtime/host_server.h"
#include "queue_os.h"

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
constexpr uint32_t kQueueVersion = 5;
constexpr uint32_t kRecordHeaderBytes = 24;
constexpr uint32_t kRecordAlign = 16;
constexpr uint32_t kMaxMessageBytes = 65535;
constexpr uint32_t kMinCapacity = 128u * 1024u;
constexpr uint32_t kMaxCapacity = 1u << 30;
/* A burst of 200,000 messages of 100 bytes (128 bytes a record) fits with room to spare. */
constexpr uint32_t kDefaultCapacity = 32u << 20;

/* Lanes of one queue: the most writers it serves at once (threads of one process may share one). */
constexpr uint32_t kLanes = 64;
/* Blocks: at most this many, at least this big (a record may span several). */
constexpr uint32_t kMaxBlocks = 2048;
constexpr uint32_t kMinBlockBytes = 4096;

/* Where each part of the region lies (see the drawing in the README). */
constexpr size_t kLaneStride = 128;
constexpr size_t kLanesOffset = 4096;
constexpr size_t kReaderOffset = kLanesOffset + kLanes * kLaneStride;
constexpr size_t kBlocksOffset = kReaderOffset + 4096;
constexpr size_t kDataOffset = kBlocksOffset + kMaxBlocks * 16;
/* The region is the ring's capacity plus this much, whatever the number of writers. */
constexpr size_t kRegionOverhead = kDataOffset;
static_assert(kDataOffset % 4096 == 0, "the data starts on a page");

/* The header page. Each group of fields that one side writes has a line of its own. */
struct QueueHeader {
    std::atomic<uint32_t> magic; /* set last, once the rest is ready */
    uint32_t version;
    uint32_t capacity; /* bytes of data, a power of two: checked against the mapping */
    int32_t creatorPid;
    uint64_t generation;
    OsRegionLocator region; /* where writers find this region (as the named file's copy of this page says) */
    alignas(64) char name[256];

    alignas(64) std::atomic<uint64_t> dropped; /* puts refused (writers, only when refused) */
    alignas(64) std::atomic<uint64_t> delivered;
    std::atomic<uint64_t> cut;     /* delivered longer than the reader's buffer */
    std::atomic<uint64_t> damaged; /* damage found */
    std::atomic<uint64_t> skipped; /* unread messages thrown away with a damaged lane */

    /* The futex word: bit 0 (reader parked) is set by a reader about to
     * sleep; the writer that finds it set clears it, counting one up in the
     * bits above, and makes the one wake-up call. */
    alignas(64) std::atomic<uint32_t> wakeWord;
    std::atomic<uint32_t> quit;    /* a quit request reached the reader */
    std::atomic<uint32_t> retired; /* the creator let go: writers must not use it */

    /* One bit per lane that may hold unread records: set by its writer
     * after a put when clear, cleared by the reader when it finds the lane
     * empty (and then looked at once more). */
    alignas(64) std::atomic<uint64_t> pending;
};
static_assert(sizeof(QueueHeader) <= kLanesOffset, "the header fits its page");
static_assert(kLanes == 64, "one pending word holds every lane");
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "words shared between processes must be lock-free");

/* The first page of the region, identity and name, is also the whole of the
 * named queue file, written once by the creator and only ever read with a
 * plain read: the file may be shortened by anybody without harm. */
constexpr size_t kQueuePageBytes = kLanesOffset;

/* What the creator wrote into the identity fields; the creator's copy is the one that counts. */
struct RingIdentity {
    uint32_t capacity = 0;
    int32_t creatorPid = 0;
    uint64_t generation = 0;
    OsRegionLocator region;
    char name[256] = {};
};

/* Bytes a record of a message of that length takes in its lane. */
constexpr uint64_t ringRecordBytes(uint64_t length)
{
    return (kRecordHeaderBytes + length + kRecordAlign - 1) & ~(uint64_t)(kRecordAlign - 1);
}

/* A process's way into a mapped queue, with its own copy of the geometry. */
struct RingView {
    QueueHeader *header = nullptr;
    unsigned char *base = nullptr;
    uint64_t capacity = 0;
    uint64_t blockBytes = 0; /* a power of two */
    uint32_t blockShift = 0; /* its log2 */
    uint32_t blocks = 0;
};
/* The view of a region at base (for a capacity ringCapacityValid accepts). */
RingView ringViewOf(void *base, uint64_t capacity);
/* Bytes of the region of a queue of that capacity. */
inline uint64_t ringRegionBytes(uint64_t capacity)
{
    return kRegionOverhead + capacity;
}

/* One writer's lane in one queue: its own copy of where it writes. */
struct RingWriter {
    const unsigned char *region = nullptr; /* the mapping this lane belongs to */
    int32_t pid = 0;                       /* the process that claimed it (a forked child claims anew) */
    uint32_t lane = 0;
    uint64_t lock = 0;    /* the lane's lock word while this writer holds it; 0: no lane */
    uintptr_t words = 0;  /* where the lane's shared words are in that mapping */
    /* The lock's epoch << 32: the begun and ended words of its n-th put are marks | (n mod 2^32). */
    uint64_t marks = 0;
    uint64_t seed = 0;    /* tags of this lane's records and links */
    uint32_t block = 0;   /* the block that holds the written end, when ordinal > 0 */
    uint64_t ordinal = 0; /* blocks of the lane so far */
    /* The lane position where that block ends (0: no block yet), and the
     * address of lane position 0 as if the lane's blocks lay one after
     * another up to that block (only ever offset by a position in it):
     * a record that ends by then goes into the block at base + position. */
    uint64_t blockEnd = 0;
    uintptr_t base = 0;
    uint64_t written = 0;
    uint64_t count = 0;
    uint64_t puts = 0;   /* puts begun (answered or refused) */
    uint32_t cursor = 0; /* where this writer looks for a free block next (after its lane's home block) */
    bool handedBack = false; /* its thread ended: the lock word holds no pid until another thread adopts it */
};

/* The reader's own view of one lane; what every get reads comes first, on
 * one line, and a lane's size is a power of two, so that finding it is a shift. */
struct alignas(64) RingLaneRead {
    uint32_t epoch = 0; /* of the lane's owner it follows; 0: none */
    bool broken = false; /* damaged: taken back as soon as its writer is out of a put */
    bool peeked = false; /* header and here hold the next record as last looked at */
    uint64_t seed = 0;
    uint64_t position = 0; /* lane position of the next record */
    uint64_t count = 0;    /* records taken */
    uint64_t written = 0;  /* the writer's written position as last read */
    /* The blocks from the one holding position on, as followed so far. */
    static constexpr uint32_t kChain = 24;
    uint64_t chainOrdinal = 0;
    /* Where a record may end to be taken alone: below written, and in the
     * reader's block short of its end (0: nowhere); and the address of lane
     * position 0 as if the lane's blocks lay one after another from the
     * reader's block (only ever offset by a position below the limit).
     * Renewed with written and with the reader's block. */
    uint64_t limit = 0;
    uintptr_t base = 0;
    uint32_t chain[kChain] = {};
    uint32_t chainLength = 0;
    int64_t quietSinceNs = 0; /* since when nothing new came */
    /* The next record as last looked at: its header, and where it lies when in the reader's block. */
    uint64_t header[3] = {};
    const unsigned char *here = nullptr;
    int64_t probedNs = 0;     /* when its writer's process was last looked at */
};
static_assert(sizeof(RingLaneRead) == 256, "a lane of the reader is found with a shift");

/* The reader's own state; one thread at a time uses it (the queue's read lock). */
struct RingReader {
    RingLaneRead lanes[kLanes];
    uint8_t blockLane[kMaxBlocks] = {}; /* lane + 1 of each block the reader follows */
    uint64_t mask = 0;                  /* lanes that may hold records */
    int64_t sweptNs = 0;
    uint32_t gets = 0;
    std::atomic<uint64_t> delivered{0}, cut{0}, damaged{0}, skipped{0};
};

/* True for a capacity a ring can have: a power of two from kMinCapacity to kMaxCapacity. */
bool ringCapacityValid(uint64_t capacity);
/* Prepares a fresh, zero-filled region nobody else sees yet. */
void ringInit(const RingView &view, const RingIdentity &identity);
/* Copies the identity fields of a header page: false unless it is a finished
 * queue of a capacity a ring can have. */
bool ringCopyIdentity(const QueueHeader *header, RingIdentity &out);
/* Reads the identity of a mapped region of mappedBytes: false unless it is a
 * finished queue of that name whose capacity matches the mapping. */
bool ringReadIdentity(const QueueHeader *header, uint64_t mappedBytes, std::string_view name, RingIdentity &out);

/* Appends one message through the writer's lane (claimed on first use):
 * 0, or HOST_ERR_QUEUE_FULL (no lane or no block free; counted as dropped). */
HostStatus ringPut(const RingView &view, RingWriter &writer, int32_t pid, const void *bytes, uint16_t length);

/* The steps of a put for writers that choose their lane themselves (the
 * threads of one process sharing its lanes). One put at a time per writer:
 * the caller keeps the others out. */
/* Takes the writer's lane for one put; false (and the writer emptied) when it holds none any more. */
bool ringTakeLane(const RingView &view, RingWriter &writer, int32_t pid);
/* Claims that lane when it is free, taken for one put. */
bool ringClaimLane(const RingView &view, RingWriter &writer, int32_t pid, uint32_t lane);
/* True when no writer holds the lane (a hint: a claim may still lose it). */
bool ringLaneFree(const RingView &view, uint32_t lane);
/* Appends one message through a lane taken or claimed just before; gives it back. */
HostStatus ringPutTaken(const RingView &view, RingWriter &writer, const void *bytes, uint16_t length);
/* Takes the writer's lane and appends through it (status as ringPut's), or
 * answers kRingLaneLost (the writer emptied, nothing counted) when it holds
 * no lane any more: a value the caller acts on and never passes on. */
constexpr HostStatus kRingLaneLost = 0xFFFF;
HostStatus ringPutOwn(const RingView &view, RingWriter &writer, int32_t pid, const void *bytes, uint16_t length);
/* A put refused without a lane: HOST_ERR_QUEUE_FULL, counted as dropped. */
HostStatus ringRefuse(const RingView &view);
/* A writing thread ends: its lane goes back once the reader has read it. */
void ringReleaseLane(const RingView &view, RingWriter &writer);

/* Takes the next message, from the lanes in turn: 0 (with *outCut when it
 * was longer than size), HOST_ERR_QUEUE_EMPTY, or HOSTRT_ERR_QUEUE_DAMAGED
 * (damage was found and passed; the next get goes on). */
HostStatus ringGet(const RingView &view, RingReader &reader, void *buffer, uint16_t size, uint16_t *outLength,
                   bool *outCut);

/* True when a get would find something now. Reads only shared words, so
 * any thread of the reader may ask while another gets. */
bool ringReady(const RingView &view);

/* The reader's idle pass: writes back identity fields and the retired flag
 * where they differ from its own copies (counted as damage), republishes
 * its counters and, at most every 100 ms, takes back lanes whose writer
 * ended or that were damaged. */
void ringRepair(const RingView &view, RingReader &reader, const RingIdentity &identity);

/* Damage the reader found outside the region (in the named file): counted with the rest. */
void ringCountDamage(const RingView &view, RingReader &reader);

/* Records waiting in the lanes, as writers and the reader published them;
 * for listings of a region mapped read-only. */
uint32_t ringCountWaiting(const RingView &view);

/* True when every lane is read to its end and the reader announced its
 * sleep after its last get: no message is in its hands. */
bool ringReaderAtRest(const RingView &view);

/* Wakes a reader sleeping on the queue (quit requests, retirement). */
void ringWake(QueueHeader *header);

/* A reader's sleep comes in two steps: it announces it, then looks once more
 * at what it waits for, and only then sleeps on the value the announcement
 * gave. A put that the second look missed finds the announcement and wakes
 * it; a put that came before the sleep began makes the sleep return at once.
 * The announcement makes the heavy fence that the writers' light one pairs
 * with (see queue_os.h), and shortens timeoutNs when it cannot. */
uint32_t ringAnnounceSleep(const RingView &view, int64_t &timeoutNs);
void ringSleep(QueueHeader *header, uint32_t announced, int64_t timeoutNs);

}  // namespace hostrt

#endif
