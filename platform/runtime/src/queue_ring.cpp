/*
 * queue_ring.cpp - the lane protocol (see queue_ring.h).
 *
 * A lane's records form one stream of lane positions (16-byte aligned)
 * laid over the lane's blocks in the order its writer linked them; a record
 * at position p is
 *   word A: 1 | length (16 bits) << 2 | tag (46 bits) << 18
 *   stamp:  when it was put (queueOsStamp), so the reader takes records of
 *           different lanes in the order they were put
 *   check:  64 bits over tag, length, stamp and the writer's own bytes
 *   the bytes, the record padded to 16, continuing into the next block where needed.
 * The tag of the lane's record n is seed + n: bytes a block kept from an
 * earlier owner never pass for a record. The writer's written position,
 * stored last, says which records are whole; nothing else is ever trusted
 * for that.
 */
#include "queue_ring.h"
#include "queue_os.h"
#include "queue_record.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace hostrt {

namespace {

constexpr uint32_t kReaderParked = 1;
constexpr uint32_t kNoBlock = ~0u;
/* The longest record spans at most this many blocks (plus the one it starts in). */
constexpr uint32_t kMaxSpan = (kRecordHeaderBytes + kMaxMessageBytes + kMinBlockBytes) / kMinBlockBytes + 1;
static_assert(kMaxSpan + 2 <= RingLaneRead::kChain, "the reader's chain holds a whole record");
/* The reader takes back a drained lane whose writer's process ended, looked at this often at most. */
constexpr int64_t kProbeIntervalNs = 1000 * 1000000LL;
/* A damaged lane that looks in a put (its writer died in one, or its words
 * were written over) waits for its writer's process to be gone: looked at
 * this often, so that its blocks and unread records do not wait long. */
constexpr int64_t kBrokenProbeIntervalNs = 100 * 1000000LL;
/* A reader that could not make the heavy fence before its sleep may have
 * missed a put's end: it sleeps at most this long. */
constexpr int64_t kUnfencedSleepNs = 1000000;
/* Lanes are swept this often at most. */
constexpr int64_t kSweepIntervalNs = 10 * 1000000LL;
/* A reader that never runs dry sweeps too, after this many gets. */
constexpr uint32_t kGetsPerSweepLook = 1024;
/* Blocks from a lane's home that a writer looks at first. */
constexpr uint32_t kHomeBlocks = 64;
/* How far ahead of its written end a put asks for lines (two of them: a record of a 100-byte message). */
constexpr uint64_t kPrefetchAhead = 512;
/* When fewer lanes than this are free, drained lanes quiet this long are taken back from live writers. */
constexpr uint32_t kScarceLanes = 8;
constexpr int64_t kQuietLimitNs = 1000 * 1000000LL;

/* The lock word: epoch (31 bits, never 0) << 33 | pid << 1 | taking back.
 * 0: free. The low bit is set only by the reader, while it takes the lane
 * back: no put begins then. */
constexpr uint64_t kTakingBack = 1;

struct SharedLane {
    std::atomic<uint64_t> lock;
    std::atomic<uint64_t> first;   /* epoch << 32 | the lane's first block */
    std::atomic<uint64_t> written; /* lane position past the last whole record */
    std::atomic<uint64_t> count;   /* records put */
    /* epoch << 32 | the number (low 32 bits) of the put its writer began
     * last, and of the one it ended last: equal while no put runs. */
    std::atomic<uint64_t> begun;
    std::atomic<uint64_t> ended;
};
static_assert(sizeof(SharedLane) <= kLaneStride, "a lane fits its lines");

/* What the reader publishes of each lane, for listings and for looks from other threads. */
struct ReaderLane {
    std::atomic<uint64_t> epoch;
    std::atomic<uint64_t> position;
    std::atomic<uint64_t> count;
    uint64_t unused;
};
static_assert(sizeof(ReaderLane) * kLanes <= kBlocksOffset - kReaderOffset, "the reader's page holds every lane");

struct SharedBlock {
    std::atomic<uint64_t> owner; /* epoch << 32 | lane + 1 of the lane that claimed it; 0: free */
    std::atomic<uint64_t> next;  /* link tag << 32 | the lane's next block */
};
static_assert(sizeof(SharedBlock) == 16, "block table entry");

SharedLane &laneAt(const RingView &v, uint32_t i)
{
    return *reinterpret_cast<SharedLane *>(v.base + kLanesOffset + (size_t)i * kLaneStride);
}

ReaderLane &readerAt(const RingView &v, uint32_t i)
{
    return reinterpret_cast<ReaderLane *>(v.base + kReaderOffset)[i];
}

/* The lane of a writer that holds one, in the mapping it claimed it in. */
SharedLane &ownLane(const RingWriter &w)
{
    return *reinterpret_cast<SharedLane *>(w.words);
}

SharedBlock &blockAt(const RingView &v, uint32_t b)
{
    return reinterpret_cast<SharedBlock *>(v.base + kBlocksOffset)[b];
}

unsigned char *dataOf(const RingView &v, uint32_t block)
{
    return v.base + kDataOffset + ((size_t)block << v.blockShift);
}

/* The block a lane looks at first: a place of its own, so that writers of different lanes look in different places. */
uint32_t homeBlock(const RingView &v, uint32_t lane)
{
    return (uint32_t)((uint64_t)lane * v.blocks / kLanes);
}

uint32_t epochOf(uint64_t lock)
{
    return (uint32_t)(lock >> 33);
}

int32_t pidOf(uint64_t lock)
{
    return (int32_t)(uint32_t)(lock >> 1);
}

uint64_t lockWord(uint32_t epoch, int32_t pid)
{
    return ((uint64_t)epoch << 33) | ((uint64_t)(uint32_t)pid << 1);
}

/* True unless the owner its lock word names is certainly out of a put. A
 * mark a writer left in a lane it had lost (it found out right after)
 * carries that writer's epoch, so it only ever makes the lane look in a
 * put, never out of one. */
bool putRunning(SharedLane &lane, uint64_t lock)
{
    const uint64_t begun = lane.begun.load(std::memory_order_acquire);
    return lane.ended.load(std::memory_order_acquire) != begun || (uint32_t)(begun >> 32) != epochOf(lock);
}

uint64_t ownerWord(uint32_t lane, uint32_t epoch)
{
    return ((uint64_t)epoch << 32) | (lane + 1);
}

uint64_t laneSeed(uint32_t lane, uint32_t epoch)
{
    return mix64(((uint64_t)epoch << 8) ^ lane ^ 0x5A17E5EED0000000ull);
}

uint64_t linkWord(uint64_t seed, uint64_t ordinal, uint32_t block)
{
    return ((mix64(seed + ordinal) & 0xFFFFFFFFull) << 32) | block;
}

uint64_t recordBytes(uint64_t length)
{
    return ringRecordBytes(length);
}

void count(std::atomic<uint64_t> &mine, std::atomic<uint64_t> &shared, uint64_t n = 1)
{
    uint64_t now = mine.load(std::memory_order_relaxed) + n;
    mine.store(now, std::memory_order_relaxed);
    shared.store(now, std::memory_order_relaxed);
}

HostStatus refuse(const RingView &v)
{
    v.header->dropped.fetch_add(1, std::memory_order_relaxed);
    return HOST_ERR_QUEUE_FULL;
}

/* ------------------------------------------------------------------ writer */

/* Asks for the two lines at p in the state that lets this core write them. */
inline void prefetchForWrite(const unsigned char *p)
{
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("prefetchw (%0)\n\tprefetchw 64(%0)" : : "r"(p));
#else
    __builtin_prefetch(p, 1);
    __builtin_prefetch(p + 64, 1);
#endif
}

/* A new epoch for a lane: different from the one before with all but certainty. */
uint32_t freshEpoch(int32_t pid, uint32_t lane)
{
    static std::atomic<uint64_t> counter{0};
    uint64_t x = mix64((uint64_t)queueOsNowNs() ^ ((uint64_t)(uint32_t)pid << 20) ^ lane ^
                       (counter.fetch_add(1, std::memory_order_relaxed) << 40));
    uint32_t epoch = (uint32_t)(x & 0x7FFFFFFF);
    return epoch ? epoch : 1;
}

/* Claims lane i when it is free for the writer; the put that asked then begins in it. */
bool claimLaneAt(const RingView &v, RingWriter &w, int32_t pid, uint32_t i)
{
    queueOsPrepareLightFence();
    SharedLane &lane = laneAt(v, i);
    uint64_t expected = 0;
    if (lane.lock.load(std::memory_order_relaxed) != 0)
        return false;
    uint32_t epoch = freshEpoch(pid, i);
    uint64_t lock = lockWord(epoch, pid);
    if (!lane.lock.compare_exchange_strong(expected, lock, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    lane.written.store(0, std::memory_order_relaxed);
    lane.count.store(0, std::memory_order_relaxed);
    w = RingWriter{};
    w.region = v.base;
    w.pid = pid;
    w.lane = i;
    w.lock = lock;
    w.words = reinterpret_cast<uintptr_t>(&lane);
    w.marks = (uint64_t)epoch << 32;
    w.seed = laneSeed(i, epoch);
    w.cursor = homeBlock(v, i);
    return true;
}

/* Claims any free lane, from a place that differs by writer. */
bool claimLane(const RingView &v, RingWriter &w, int32_t pid)
{
    uint32_t start = (uint32_t)mix64((uint64_t)(uint32_t)pid * 0x9E3779B9ull + (uint64_t)(uintptr_t)&w) % kLanes;
    for (uint32_t k = 0; k < kLanes; k++)
        if (claimLaneAt(v, w, pid, (start + k) % kLanes))
            return true;
    return false;
}

/* A lane handed back by an ended thread of this process is adopted from
 * the word that thread left, so the reader's take-back and the adoption are
 * one compare-and-swap against the other. */
bool adoptLane(const RingView &v, RingWriter &w)
{
    uint64_t expected = lockWord(epochOf(w.lock), 0);
    if (!laneAt(v, w.lane).lock.compare_exchange_strong(expected, w.lock, std::memory_order_acquire,
                                                        std::memory_order_relaxed))
        return false;
    w.handedBack = false;
    return true;
}

/* Begins a put in the writer's own lane: false when the reader took the
 * lane back, or is taking it back. No locked instruction: the begun mark is
 * stored, then the lock word looked at again, and the reader, which changes
 * the lock word first and then makes the heavy fence before it looks at the
 * mark, either sees the mark or is seen. A writer that finds its lane lost
 * writes nothing more into it. */
__attribute__((always_inline)) inline bool beginPut(RingWriter &w)
{
    SharedLane &lane = ownLane(w);
    if (lane.lock.load(std::memory_order_acquire) != w.lock)
        return false;
    lane.begun.store(w.marks | (uint32_t)++w.puts, std::memory_order_relaxed);
    queueOsLightFence();
    return lane.lock.load(std::memory_order_acquire) == w.lock;
}

/* Ends the writer's put in its lane. */
void endPut(SharedLane &lane, const RingWriter &w)
{
    lane.ended.store(w.marks | (uint32_t)w.puts, std::memory_order_release);
}

/* Reads a byte of each page of a block the writer just claimed, before it
 * writes there. A page this process has not mapped yet is then mapped by a
 * read fault, which the system serves for a run of neighbouring pages at
 * once and which leaves pages of shared memory writable; a first write
 * takes a fault of its own for every page, each one dearer. A new writer
 * process would otherwise pay a write fault per page of every block its lane
 * goes on to. Pages already mapped cost a load each. */
void mapBlockPages(const RingView &v, uint32_t block)
{
    constexpr uint64_t kPageStride = 4096;
    static_assert(kMinBlockBytes % kPageStride == 0, "a block is whole pages");
    unsigned char *at = dataOf(v, block);
    unsigned sum = 0;
    for (uint64_t offset = 0; offset < v.blockBytes; offset += kPageStride)
        sum += __atomic_load_n(at + offset, __ATOMIC_RELAXED);
    __asm__ volatile("" : : "r"(sum));
}

/* Claims a free block for the writer's lane; kNoBlock when none is free.
 * The first free one of the blocks from the lane's home on (a few dozen),
 * else the first free one from the block after the last one claimed: once
 * the reader has freed the lane's oldest blocks the writer takes them
 * again, so the lines and pages it writes stay few and warm (in its cache,
 * mapped in its process: a new writer process would otherwise take a page
 * fault for every page it goes on to) instead of going round the whole
 * region; a lane deeper than that goes on in order. */
uint32_t claimBlock(const RingView &v, RingWriter &w)
{
    const uint64_t owner = ownerWord(w.lane, epochOf(w.lock));
    auto take = [&](uint32_t b) {
        SharedBlock &block = blockAt(v, b);
        uint64_t expected = 0;
        if (block.owner.load(std::memory_order_relaxed) != 0 ||
            !block.owner.compare_exchange_strong(expected, owner, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        w.cursor = (b + 1) % v.blocks;
        mapBlockPages(v, b);
        return true;
    };
    const uint32_t home = homeBlock(v, w.lane);
    for (uint32_t k = 0; k < kHomeBlocks && k < v.blocks; k++)
        if (take((home + k) % v.blocks))
            return (home + k) % v.blocks;
    for (uint32_t k = 0; k < v.blocks; k++) {
        uint32_t b = (w.cursor + k) % v.blocks;
        if (take(b))
            return b;
    }
    return kNoBlock;
}

/* Copies bytes into the lane stream from position at, over the blocks of chain (chain[0] holds lane ordinal first). */
void writeSpan(const RingView &v, const uint32_t *chain, uint64_t first, uint64_t at, const unsigned char *bytes,
               uint64_t n)
{
    const uint64_t B = v.blockBytes;
    while (n > 0) {
        uint64_t offset = at & (B - 1);
        uint64_t piece = B - offset < n ? B - offset : n;
        memcpy(dataOf(v, chain[(at >> v.blockShift) - first]) + offset, bytes, (size_t)piece);
        bytes += piece;
        at += piece;
        n -= piece;
    }
}

/* Writes a record that needs blocks beyond the lane's last one: claims
 * them before any byte is written and links them; false (nothing written,
 * the blocks just claimed given back) when none is free. */
[[gnu::noinline]] bool writeAcrossBlocks(const RingView &v, RingWriter &w, uint64_t start, uint64_t end, uint64_t tag,
                                         uint64_t stamp, const unsigned char *bytes, uint16_t length)
{
    SharedLane &lane = laneAt(v, w.lane);
    uint32_t chain[kMaxSpan + 1];
    uint32_t have = 0;
    uint64_t first = w.ordinal; /* the lane ordinal of chain[0] */
    if (w.ordinal > 0 && start < (w.ordinal << v.blockShift)) {
        chain[have++] = w.block;
        first = w.ordinal - 1;
    }
    while (((first + have) << v.blockShift) < end) {
        uint32_t block = claimBlock(v, w);
        if (block == kNoBlock) {
            const uint64_t owner = ownerWord(w.lane, epochOf(w.lock));
            for (uint32_t k = first < w.ordinal ? 1 : 0; k < have; k++) {
                uint64_t expected = owner;
                blockAt(v, chain[k]).owner.compare_exchange_strong(expected, 0, std::memory_order_release,
                                                                   std::memory_order_relaxed);
            }
            return false;
        }
        chain[have++] = block;
    }
    /* Links: from the lane's last block (or the lane itself) to each new one. */
    for (uint64_t k = first < w.ordinal ? 1 : 0; k < have; k++) {
        uint64_t ordinal = first + k;
        if (ordinal == 0)
            lane.first.store(((uint64_t)epochOf(w.lock) << 32) | chain[k], std::memory_order_release);
        else
            blockAt(v, k == 0 ? w.block : chain[k - 1])
                .next.store(linkWord(w.seed, ordinal, chain[k]), std::memory_order_relaxed);
    }
    const uint64_t header[3] = {wordA(tag, length), stamp, recordCheck(length, tag, stamp, bytes)};
    writeSpan(v, chain, first, start, reinterpret_cast<const unsigned char *>(header), sizeof header);
    if (length)
        writeSpan(v, chain, first, start + kRecordHeaderBytes, bytes, length);
    w.block = chain[have - 1];
    w.ordinal = first + have;
    w.blockEnd = w.ordinal << v.blockShift;
    w.base = reinterpret_cast<uintptr_t>(dataOf(v, w.block)) - (w.blockEnd - v.blockBytes);
    return true;
}

/* ------------------------------------------------------------------ reader */

void publishReader(const RingView &v, uint32_t i, const RingLaneRead &lr)
{
    ReaderLane &pub = readerAt(v, i);
    pub.epoch.store(lr.epoch, std::memory_order_relaxed);
    pub.position.store(lr.position, std::memory_order_relaxed);
    pub.count.store(lr.count, std::memory_order_relaxed);
}

/* Lets go of a block the reader has passed. */
void freeBlock(const RingView &v, RingReader &r, uint32_t block, uint64_t owner)
{
    if (block >= v.blocks)
        return;
    r.blockLane[block] = 0;
    uint64_t expected = owner;
    blockAt(v, block).owner.compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed);
}

/* Forgets the reader's view of a lane and frees every block its owner of that epoch claimed. */
void forgetLane(const RingView &v, RingReader &r, uint32_t i)
{
    RingLaneRead &lr = r.lanes[i];
    if (lr.epoch != 0) {
        const uint64_t owner = ownerWord(i, lr.epoch);
        for (uint32_t b = 0; b < v.blocks; b++) {
            if (r.blockLane[b] == i + 1)
                r.blockLane[b] = 0;
            if (blockAt(v, b).owner.load(std::memory_order_relaxed) == owner)
                freeBlock(v, r, b, owner);
        }
    }
    lr = RingLaneRead{};
    publishReader(v, i, lr);
}

/* Whether the owner of a lane the reader takes back may still be in a put:
 * not when its thread gave the lane back or its process is gone. */
enum class Owner { mayBeInAPut, gone };

/* Takes a lane back from the owner whose lock word was seen as lock. The
 * reader first sets the lock word's taking-back bit, so no put begins from
 * then on; then, unless the owner is gone, it makes the heavy fence and
 * looks whether a put that began before still runs: the lane then stays
 * being taken back, and is looked at again by the next sweep. With
 * onlyDrained it lets go again unless every record is read (a lane that was
 * already being taken back stays so until it is). Frees the lane's blocks
 * and makes it free for a new writer. A writer that comes later finds its
 * lock word changed and claims another lane. */
bool takeBack(const RingView &v, RingReader &r, uint32_t i, uint64_t lock, bool onlyDrained, Owner owner)
{
    SharedLane &lane = laneAt(v, i);
    RingLaneRead &lr = r.lanes[i];
    const uint64_t held = lock & ~kTakingBack, taking = lock | kTakingBack;
    const bool wasTaking = (lock & kTakingBack) != 0;
    if (!wasTaking) {
        uint64_t expected = lock;
        if (!lane.lock.compare_exchange_strong(expected, taking, std::memory_order_acq_rel, std::memory_order_relaxed))
            return false;
    }
    if (owner == Owner::mayBeInAPut) {
        if (!queueOsHeavyFence()) {
            if (!wasTaking)
                lane.lock.store(held, std::memory_order_release);
            return false;
        }
        if (putRunning(lane, held))
            return false;
    }
    const bool following = lr.epoch == epochOf(lock);
    if (onlyDrained && following && lane.written.load(std::memory_order_acquire) != lr.position) {
        if (!wasTaking)
            lane.lock.store(held, std::memory_order_release);
        return false;
    }
    /* Read and cleared while no writer can have the lane: once it is free,
     * a new owner counts from 0, and one that is stopped or killed right
     * after its claim must not show the last owner's records as its own
     * (a listing would count them as waiting, a later take-back as thrown
     * away). */
    const uint64_t put = lane.count.load(std::memory_order_acquire);
    lane.written.store(0, std::memory_order_relaxed);
    lane.count.store(0, std::memory_order_relaxed);
    uint64_t expected = taking;
    if (!lane.lock.compare_exchange_strong(expected, 0, std::memory_order_acq_rel, std::memory_order_relaxed))
        return false;
    uint32_t epoch = epochOf(lock);
    /* What its writer put and the reader did not take is thrown away, and counted. */
    const uint64_t taken = lr.epoch == epoch ? lr.count : 0;
    if (put > taken && put - taken <= v.capacity / kRecordAlign)
        count(r.skipped, v.header->skipped, put - taken);
    if (lr.epoch != epoch) {
        forgetLane(v, r, i);
        lr.epoch = epoch; /* so its blocks are found below */
    }
    forgetLane(v, r, i);
    return true;
}

/* The lane is damaged: counted, and it is taken back (its unread records
 * counted as thrown away) as soon as its writer is out of a put. */
HostStatus damageLane(const RingView &v, RingReader &r, uint32_t i)
{
    RingLaneRead &lr = r.lanes[i];
    SharedLane &lane = laneAt(v, i);
    if (!lr.broken)
        count(r.damaged, v.header->damaged);
    lr.broken = true;
    uint64_t lock = lane.lock.load(std::memory_order_acquire);
    if (lock != 0 && !(lock & kTakingBack))
        takeBack(v, r, i, lock, false, Owner::mayBeInAPut);
    return HOSTRT_ERR_QUEUE_DAMAGED;
}

/* The block that holds lane position p, following links as far as needed;
 * kNoBlock when the chain cannot be followed (damage). */
uint32_t blockFor(const RingView &v, RingReader &r, uint32_t i, uint64_t p)
{
    RingLaneRead &lr = r.lanes[i];
    const uint64_t ordinal = p >> v.blockShift;
    if (ordinal < lr.chainOrdinal || ordinal - lr.chainOrdinal >= RingLaneRead::kChain)
        return kNoBlock;
    const uint64_t owner = ownerWord(i, lr.epoch);
    while (ordinal >= lr.chainOrdinal + lr.chainLength) {
        uint32_t last = lr.chain[lr.chainLength - 1];
        uint64_t link = blockAt(v, last).next.load(std::memory_order_acquire);
        uint64_t nextOrdinal = lr.chainOrdinal + lr.chainLength;
        uint32_t next = (uint32_t)link;
        /* Each block is one lane's: one already followed for any lane is an overlap. */
        if (link != linkWord(lr.seed, nextOrdinal, next) || next >= v.blocks || r.blockLane[next] != 0 ||
            blockAt(v, next).owner.load(std::memory_order_acquire) != owner)
            return kNoBlock;
        r.blockLane[next] = (uint8_t)(i + 1);
        lr.chain[lr.chainLength++] = next;
    }
    return lr.chain[ordinal - lr.chainOrdinal];
}

/* Copies n bytes of the lane stream from position p; false when a block cannot be followed. */
bool readSpan(const RingView &v, RingReader &r, uint32_t i, uint64_t p, unsigned char *out, uint64_t n)
{
    const uint64_t B = v.blockBytes;
    while (n > 0) {
        uint32_t block = blockFor(v, r, i, p);
        if (block == kNoBlock)
            return false;
        uint64_t offset = p & (B - 1);
        uint64_t piece = B - offset < n ? B - offset : n;
        if (out) {
            memcpy(out, dataOf(v, block) + offset, (size_t)piece);
            out += piece;
        }
        p += piece;
        n -= piece;
    }
    return true;
}

/* A record delivered cut, or only passed: copied whole to a private block
 * first, so the check holds for the bytes handed on. Rare enough for a
 * block on the stack, in a function of its own so that a get does not pay
 * for the block's pages. */
[[gnu::noinline]] bool checkedCopy(const RingView &v, RingReader &r, uint32_t i, uint64_t body, uint64_t length,
                                   uint64_t tag, uint64_t stamp, uint64_t expected, void *buffer, uint16_t copied)
{
    unsigned char record[UINT16_MAX + 1];
    if (!readSpan(v, r, i, body, record, length) || recordCheck(length, tag, stamp, record) != expected)
        return false;
    if (buffer && copied)
        memcpy(buffer, record, copied);
    return true;
}

/* Renews what the one-lane take goes by, once written or the reader's block changed. */
void renewTakeLimit(const RingView &v, RingLaneRead &lr)
{
    const uint64_t blockStart = lr.chainOrdinal << v.blockShift;
    const uint64_t lastStart = blockStart + v.blockBytes - kRecordAlign;
    lr.limit = lr.written < lastStart ? lr.written : lastStart;
    lr.base = reinterpret_cast<uintptr_t>(dataOf(v, lr.chain[0])) - blockStart;
}

/* Frees the blocks wholly before the reader's position, keeping the last one
 * followed (its link leads on). */
[[gnu::noinline]] void passBlocks(const RingView &v, RingReader &r, uint32_t i)
{
    RingLaneRead &lr = r.lanes[i];
    const uint64_t owner = ownerWord(i, lr.epoch);
    while (lr.chainLength > 1 && ((lr.chainOrdinal + 1) << v.blockShift) <= lr.position) {
        freeBlock(v, r, lr.chain[0], owner);
        memmove(lr.chain, lr.chain + 1, (lr.chainLength - 1) * sizeof lr.chain[0]);
        lr.chainLength--;
        lr.chainOrdinal++;
        renewTakeLimit(v, lr);
    }
}

/* Follows the lane's owner as the lock word names it. Empty when there is none or it has not begun. */
enum class Adopt { following, empty, damaged };
Adopt adopt(const RingView &v, RingReader &r, uint32_t i)
{
    RingLaneRead &lr = r.lanes[i];
    SharedLane &lane = laneAt(v, i);
    uint64_t lock = lane.lock.load(std::memory_order_acquire);
    uint32_t epoch = epochOf(lock);
    if (epoch == lr.epoch && epoch != 0)
        return Adopt::following;
    /* An owner the reader followed is gone without the reader taking its
     * lane back: only a write from outside does that. */
    if (lr.epoch != 0) {
        count(r.damaged, v.header->damaged);
        forgetLane(v, r, i);
    }
    if (epoch == 0)
        return Adopt::empty;
    uint64_t first = lane.first.load(std::memory_order_acquire);
    if ((uint32_t)(first >> 32) != epoch)
        return Adopt::empty; /* its first put has not published its block yet */
    uint32_t block = (uint32_t)first;
    if (block >= v.blocks || r.blockLane[block] != 0 ||
        blockAt(v, block).owner.load(std::memory_order_acquire) != ownerWord(i, epoch))
        return Adopt::damaged;
    lr = RingLaneRead{};
    lr.epoch = epoch;
    lr.seed = laneSeed(i, epoch);
    lr.chain[0] = block;
    lr.chainLength = 1;
    lr.quietSinceNs = queueOsCoarseNowNs();
    r.blockLane[block] = (uint8_t)(i + 1);
    publishReader(v, i, lr);
    return Adopt::following;
}

/* Looks at the next record of lane i: 0 with its header kept in the
 * reader's view of the lane (its stamp says when it was put), EMPTY, or
 * DAMAGED. */
HostStatus peekLane(const RingView &v, RingReader &r, uint32_t i)
{
    RingLaneRead &lr = r.lanes[i];
    if (lr.peeked)
        return 0;
    if (lr.broken) {
        uint64_t lock = laneAt(v, i).lock.load(std::memory_order_acquire);
        if (lock != 0 && ((lock & kTakingBack) || !takeBack(v, r, i, lock, false, Owner::mayBeInAPut)))
            return HOST_ERR_QUEUE_EMPTY;
        lr.broken = false;
    }
    SharedLane &lane = laneAt(v, i);
    /* Records already known to be whole need no look at the lane's line. */
    if (lr.epoch == 0 || lr.position == lr.written) {
        switch (adopt(v, r, i)) {
        case Adopt::empty:
            return HOST_ERR_QUEUE_EMPTY;
        case Adopt::damaged:
            return damageLane(v, r, i);
        case Adopt::following:
            break;
        }
    }
    if (lr.position == lr.written) {
        uint64_t written = lane.written.load(std::memory_order_acquire);
        if (written == lr.position)
            return HOST_ERR_QUEUE_EMPTY;
        /* Only forward, aligned, and within what the blocks can hold. */
        if (written < lr.position || written % kRecordAlign != 0 || written - lr.position > v.capacity)
            return damageLane(v, r, i);
        lr.written = written;
        renewTakeLimit(v, lr);
        lr.quietSinceNs = queueOsCoarseNowNs();
    }
    /* Most records lie in the block the reader is in: read in place. */
    const uint64_t offset = lr.position & (v.blockBytes - 1);
    lr.here = (lr.position >> v.blockShift) == lr.chainOrdinal && offset + kRecordHeaderBytes <= v.blockBytes
                  ? dataOf(v, lr.chain[0]) + offset
                  : nullptr;
    if (lr.here)
        memcpy(lr.header, lr.here, sizeof lr.header);
    else if (!readSpan(v, r, i, lr.position, reinterpret_cast<unsigned char *>(lr.header), sizeof lr.header))
        return damageLane(v, r, i);
    const uint64_t tag = (lr.seed + lr.count) & kTagMask;
    const uint64_t length = (lr.header[0] >> 2) & 0xFFFF;
    if (lr.header[0] != wordA(tag, length) || recordBytes(length) > lr.written - lr.position)
        return damageLane(v, r, i);
    lr.peeked = true;
    return 0;
}

/* The reader goes past a record of lane i that took bytes of the lane: the
 * lines of a record a few gets ahead are asked for (from the writer's cache
 * or from memory) when inBlock said the record lay in the reader's block,
 * and the blocks behind it are freed. Only the position and count change on
 * the reader's page: the epoch is published where it changes. */
__attribute__((always_inline)) inline void passRecord(const RingView &v, RingReader &r, uint32_t i, uint64_t bytes,
                                                      bool inBlock)
{
    RingLaneRead &lr = r.lanes[i];
    lr.position += bytes;
    lr.count++;
    if ((lr.position >> v.blockShift) == lr.chainOrdinal) {
        const uint64_t ahead = (lr.position & (v.blockBytes - 1)) + kPrefetchAhead;
        if (inBlock && ahead + 128 <= v.blockBytes) {
            __builtin_prefetch(dataOf(v, lr.chain[0]) + ahead, 0);
            __builtin_prefetch(dataOf(v, lr.chain[0]) + ahead + 64, 0);
        }
    } else {
        passBlocks(v, r, i);
    }
    ReaderLane &pub = readerAt(v, i);
    pub.position.store(lr.position, std::memory_order_relaxed);
    pub.count.store(lr.count, std::memory_order_relaxed);
}

/* Counts a record taken: 0 when its check held, else damage. */
HostStatus countTaken(const RingView &v, RingReader &r, bool whole)
{
    if (!whole) {
        count(r.damaged, v.header->damaged);
        return HOSTRT_ERR_QUEUE_DAMAGED;
    }
    count(r.delivered, v.header->delivered);
    return 0;
}

/* Takes the record of lane i that peekLane looked at. */
HostStatus takeFrom(const RingView &v, RingReader &r, uint32_t i, void *buffer, uint16_t size, uint16_t *outLength,
                    bool *outCut)
{
    RingLaneRead &lr = r.lanes[i];
    lr.peeked = false;
    const uint64_t tag = (lr.seed + lr.count) & kTagMask;
    const uint64_t length = (lr.header[0] >> 2) & 0xFFFF;
    const uint64_t stamp = lr.header[1], check = lr.header[2];
    const uint64_t offset = lr.position & (v.blockBytes - 1);
    const uint64_t body = lr.position + kRecordHeaderBytes;
    bool whole;
    uint16_t copied = length <= size ? (uint16_t)length : size;
    if (buffer && length <= size) {
        unsigned char *out = static_cast<unsigned char *>(buffer);
        if (lr.here && offset + recordBytes(length) <= v.blockBytes)
            whole = copyWithCheck<CheckOf::copy>(out, lr.here + kRecordHeaderBytes, length, tag, stamp) == check;
        else
            whole = readSpan(v, r, i, body, out, length) && recordCheck(length, tag, stamp, out) == check;
    } else {
        whole = checkedCopy(v, r, i, body, length, tag, stamp, check, buffer, copied);
    }
    passRecord(v, r, i, recordBytes(length), lr.here != nullptr);
    const HostStatus status = countTaken(v, r, whole);
    if (status != 0)
        return status;
    if (outLength)
        *outLength = buffer ? copied : 0;
    if (length > size) {
        count(r.cut, v.header->cut);
        if (outCut)
            *outCut = true;
    }
    return 0;
}

/* The common case of a get: lane i is the only one that may hold records,
 * and its next record is known to be whole (below the written position the
 * reader read last), lies wholly in the block the reader is in and does not
 * end it (no block is left behind), was not looked at yet and fits the
 * buffer. It is then checked and copied straight from the region in one
 * pass: no stamp to compare, no look at the lane's shared words, no call.
 * False when anything else holds (nothing was taken; the general way
 * decides, damage included). */
__attribute__((always_inline)) inline bool takeAlone(const RingView &v, RingReader &r, uint32_t i, void *buffer,
                                                     uint16_t size, uint16_t *outLength, HostStatus &status)
{
    /* Every field it needs is read once before the copy: the caller's
     * buffer may alias anything, so a field read after it would be read again. */
    RingLaneRead &lr = r.lanes[i];
    const uint64_t position = lr.position, limit = lr.limit;
    /* Below the limit the header lies in the reader's block (positions are
     * aligned, the limit ends short of the block's end). */
    static_assert(kRecordHeaderBytes <= 2 * kRecordAlign, "a header fits before the block's end");
    if (!buffer || lr.peeked || lr.broken || position >= limit)
        return false;
    const unsigned char *at = reinterpret_cast<const unsigned char *>(lr.base + position);
    const uint64_t a = loadWord(at), stamp = loadWord(at + 8), check = loadWord(at + 16);
    const uint64_t taken = lr.count;
    const uint64_t tag = (lr.seed + taken) & kTagMask;
    const uint64_t length = (a >> 2) & 0xFFFF;
    const uint64_t next = position + recordBytes(length);
    /* Word A is wordA(tag, length) when all but its length bits are. */
    static_assert(18 + 46 == 64, "the tag fills word A above the length");
    if ((a & ~(0xFFFFull << 2)) != (((lr.seed + taken) << 18) | 1) || next > limit || length > size)
        return false;
    /* The reader's own words first, so that little stays live across the
     * copy; the blocks behind go only after it (a freed block is a writer's
     * again). The record is passed whether its check holds or not. */
    lr.position = next;
    lr.count = taken + 1;
    ReaderLane &pub = readerAt(v, i);
    pub.position.store(next, std::memory_order_relaxed);
    pub.count.store(taken + 1, std::memory_order_relaxed);
    /* The lines of a record a few gets ahead, from the writer's cache or
     * from memory (a prefetch past the block or the region is harmless). */
    __builtin_prefetch(reinterpret_cast<const void *>(lr.base + next + kPrefetchAhead), 0);
    __builtin_prefetch(reinterpret_cast<const void *>(lr.base + next + kPrefetchAhead + 64), 0);
    const bool whole =
        copyWithCheck<CheckOf::copy>(static_cast<unsigned char *>(buffer), at + kRecordHeaderBytes, length, tag, stamp) == check;
    status = countTaken(v, r, whole);
    if (outLength)
        *outLength = status == 0 ? (uint16_t)length : 0;
    return true;
}

/* True when lane i has records the reader has not taken, by the shared words alone. */
bool laneWaits(const RingView &v, uint32_t i)
{
    SharedLane &lane = laneAt(v, i);
    uint64_t lock = lane.lock.load(std::memory_order_seq_cst);
    if (epochOf(lock) == 0)
        return false;
    uint64_t written = lane.written.load(std::memory_order_seq_cst);
    ReaderLane &pub = readerAt(v, i);
    if (pub.epoch.load(std::memory_order_relaxed) != epochOf(lock))
        return written != 0 && (uint32_t)(lane.first.load(std::memory_order_relaxed) >> 32) == epochOf(lock);
    return written != pub.position.load(std::memory_order_relaxed);
}

/* Lanes that ended or broke go back; lanes with records whose bit was lost are looked at again. */
void sweepLanes(const RingView &v, RingReader &r)
{
    const int64_t now = queueOsCoarseNowNs();
    uint32_t free = 0;
    for (uint32_t i = 0; i < kLanes; i++)
        free += laneAt(v, i).lock.load(std::memory_order_relaxed) == 0;
    for (uint32_t i = 0; i < kLanes; i++) {
        SharedLane &lane = laneAt(v, i);
        RingLaneRead &lr = r.lanes[i];
        uint64_t lock = lane.lock.load(std::memory_order_acquire);
        if (lock == 0)
            continue;
        if (epochOf(lock) == 0) {
            /* No writer makes such a word: the lane is free again. */
            lane.lock.compare_exchange_strong(lock, 0, std::memory_order_acq_rel, std::memory_order_relaxed);
            continue;
        }
        if (lr.broken) {
            /* A writer killed in its put never ends it, which the reader
             * waits for: its lane goes back once its process is seen gone. */
            bool writerGone = pidOf(lock) == 0;
            if (!writerGone && putRunning(lane, lock & ~kTakingBack) && now - lr.probedNs >= kBrokenProbeIntervalNs) {
                lr.probedNs = now;
                writerGone = queueOsProcessState(pidOf(lock)) == ProcessState::gone;
            }
            if (takeBack(v, r, i, lock, false, writerGone ? Owner::gone : Owner::mayBeInAPut))
                lr.broken = false;
            continue;
        }
        bool following = lr.epoch == epochOf(lock);
        /* The count is stored after the written position: read before it, it
         * is never ahead of what that position shows. */
        uint64_t put = lane.count.load(std::memory_order_acquire);
        uint64_t written = lane.written.load(std::memory_order_acquire);
        bool begun = (uint32_t)(lane.first.load(std::memory_order_relaxed) >> 32) == epochOf(lock) && written != 0;
        if (following ? written != lr.position : begun) {
            /* The writer sets its bit after each put; a bit cleared from outside is set again here. */
            r.mask |= 1ull << i;
            continue;
        }
        /* Drained. A count ahead of the records is a write from outside. */
        if (following && put > lr.count) {
            damageLane(v, r, i);
            continue;
        }
        const bool inAPut = putRunning(lane, lock & ~kTakingBack);
        /* So is a writer out of a put whose lane never began. */
        if (!following && !(lock & kTakingBack) && !inAPut) {
            if (takeBack(v, r, i, lock, true, Owner::mayBeInAPut))
                free++;
            continue;
        }
        if (!following && lr.quietSinceNs == 0)
            lr.quietSinceNs = now;
        int32_t pid = pidOf(lock);
        bool gone = pid == 0;
        if (!gone && now - lr.probedNs >= kProbeIntervalNs) {
            lr.probedNs = now;
            gone = queueOsProcessState(pid) == ProcessState::gone;
        }
        /* A lane being taken back goes once the put that ran then is over and read. */
        if (gone || (lock & kTakingBack)) {
            if (takeBack(v, r, i, lock, true, gone ? Owner::gone : Owner::mayBeInAPut))
                free++;
            continue;
        }
        if (free < kScarceLanes && !inAPut && now - lr.quietSinceNs >= kQuietLimitNs &&
            takeBack(v, r, i, lock, true, Owner::mayBeInAPut))
            free++;
    }
    /* A block whose owner word names no lane's present owner is nobody's
     * (written from outside): it goes back, unless the reader still reads it. */
    for (uint32_t b = 0; b < v.blocks; b++) {
        uint64_t owner = blockAt(v, b).owner.load(std::memory_order_acquire);
        if (owner == 0 || r.blockLane[b] != 0)
            continue;
        uint32_t lane = (uint32_t)owner - 1;
        if (lane < kLanes && (owner >> 32) != 0 &&
            epochOf(laneAt(v, lane).lock.load(std::memory_order_acquire)) == (uint32_t)(owner >> 32))
            continue;
        freeBlock(v, r, b, owner);
    }
}

/* Sweeps the lanes when the last sweep is old enough. */
void maybeSweep(const RingView &v, RingReader &r)
{
    const int64_t now = queueOsCoarseNowNs();
    if (now - r.sweptNs < kSweepIntervalNs)
        return;
    r.sweptNs = now;
    sweepLanes(v, r);
    for (uint32_t i = 0; i < kLanes; i++)
        publishReader(v, i, r.lanes[i]);
    if (r.mask)
        v.header->pending.fetch_or(r.mask, std::memory_order_seq_cst);
}

}  // namespace

RingView ringViewOf(void *base, uint64_t capacity)
{
    RingView v;
    v.base = static_cast<unsigned char *>(base);
    v.header = static_cast<QueueHeader *>(base);
    v.capacity = capacity;
    v.blockBytes = capacity / kMaxBlocks > kMinBlockBytes ? capacity / kMaxBlocks : kMinBlockBytes;
    while ((1ull << v.blockShift) < v.blockBytes)
        v.blockShift++;
    v.blocks = (uint32_t)(capacity >> v.blockShift);
    return v;
}

bool ringCapacityValid(uint64_t capacity)
{
    return capacity >= kMinCapacity && capacity <= kMaxCapacity && (capacity & (capacity - 1)) == 0;
}

void ringInit(const RingView &v, const RingIdentity &identity)
{
    QueueHeader *header = new (v.header) QueueHeader();
    header->version = kQueueVersion;
    header->capacity = identity.capacity;
    header->creatorPid = identity.creatorPid;
    header->generation = identity.generation;
    header->region = identity.region;
    memcpy(header->name, identity.name, sizeof header->name);
    header->magic.store(kQueueMagic, std::memory_order_release);
}

bool ringCopyIdentity(const QueueHeader *header, RingIdentity &out)
{
    if (header->magic.load(std::memory_order_acquire) != kQueueMagic || header->version != kQueueVersion)
        return false;
    out.capacity = header->capacity;
    out.creatorPid = header->creatorPid;
    out.generation = header->generation;
    out.region = header->region;
    memcpy(out.name, header->name, sizeof out.name);
    out.name[sizeof out.name - 1] = '\0';
    return ringCapacityValid(out.capacity);
}

bool ringReadIdentity(const QueueHeader *header, uint64_t mappedBytes, std::string_view name, RingIdentity &out)
{
    return ringCopyIdentity(header, out) && ringRegionBytes(out.capacity) == mappedBytes &&
           name.size() < sizeof out.name && name == std::string_view(out.name);
}

namespace {

/* Begins a put in the writer's own lane; false (the writer emptied) when it holds none any more. */
__attribute__((always_inline)) inline bool takeLane(const RingView &v, RingWriter &w, int32_t pid)
{
    /* A lane of another mapping, or inherited from the parent across a fork, is not this writer's. */
    if (w.region == v.base && w.pid == pid && w.lock && (!w.handedBack || adoptLane(v, w)) && beginPut(w))
        return true;
    w = RingWriter{};
    return false;
}

/* The put itself, once it began in the writer's lane; a part of each
 * exported put (a call of an exported function inside the library would
 * not be inlined). */
__attribute__((always_inline)) inline HostStatus putTaken(const RingView &v, RingWriter &w, const void *bytes,
                                                          uint16_t length)
{
    /* When the put began, for the order of lanes: read right after it began. */
    const uint64_t stamp = queueOsStamp();
    SharedLane &lane = ownLane(w);
    const uint64_t start = w.written;
    const uint64_t end = start + recordBytes(length);
    const uint64_t tag = (w.seed + w.count) & kTagMask;
    const auto *in = static_cast<const unsigned char *>(bytes);
    /* The written end is always in the lane's last block, so a record that
     * ends by that block's end lies wholly in it. */
    if (end <= w.blockEnd) {
        /* Most records lie within the lane's last block: copied and checked in one pass. */
        unsigned char *at = reinterpret_cast<unsigned char *>(w.base + start);
        /* The stores of a record wait for its lines: those of a record a
         * few puts ahead in this block are asked for now, to be written, so
         * that later puts find them here and owned. */
        if (end + kPrefetchAhead < w.blockEnd)
            prefetchForWrite(at + (end - start) + kPrefetchAhead);
        /* Word A goes last, after the bytes and the check: where another
         * process moved the written position ahead, a reader that comes upon
         * this record while it is being written finds its tag not yet
         * there, as with any bytes that are no record, and takes the lane
         * back, counting what it throws away, instead of passing a record
         * that the writer goes on to answer 0. */
        storeWord(at + 8, stamp);
        storeWord(at + 16, copyWithCheck<CheckOf::source>(at + kRecordHeaderBytes, in, length, tag, stamp));
        __atomic_store_n(reinterpret_cast<uint64_t *>(at), wordA(tag, length), __ATOMIC_RELEASE);
    } else if (!writeAcrossBlocks(v, w, start, end, tag, stamp, in, length)) {
        endPut(lane, w);
        return refuse(v);
    }
    w.written = end;
    w.count++;
    /* The one store that publishes the record. The count (for listings)
     * follows it, then the put's end. */
    lane.written.store(end, std::memory_order_release);
    lane.count.store(w.count, std::memory_order_release);
    endPut(lane, w);
    /* The loads below see a reader's sleep announcement, or the heavy fence
     * the reader makes after it shows the reader this record. */
    queueOsLightFence();
    QueueHeader *h = v.header;
    const uint64_t bit = 1ull << w.lane;
    if (!(h->pending.load(std::memory_order_acquire) & bit))
        h->pending.fetch_or(bit, std::memory_order_seq_cst);
    /* Only the writer whose exchange clears the announcement calls the
     * kernel, so a burst pays one wake-up, and a reader that is awake costs
     * a plain read. */
    uint32_t word = h->wakeWord.load(std::memory_order_acquire);
    if ((word & kReaderParked) && h->wakeWord.compare_exchange_strong(word, word + 1, std::memory_order_seq_cst))
        queueOsWordWake(&h->wakeWord);
    return 0;
}

}  // namespace

HostStatus ringPut(const RingView &v, RingWriter &w, int32_t pid, const void *bytes, uint16_t length)
{
    if (!takeLane(v, w, pid) && !(claimLane(v, w, pid) && beginPut(w)))
        return refuse(v);
    return putTaken(v, w, bytes, length);
}

static_assert(kRingLaneLost != 0 && kRingLaneLost != HOST_ERR_QUEUE_FULL, "a lost lane is told from a put's answers");
HostStatus ringPutOwn(const RingView &v, RingWriter &w, int32_t pid, const void *bytes, uint16_t length)
{
    return takeLane(v, w, pid) ? putTaken(v, w, bytes, length) : kRingLaneLost;
}

bool ringTakeLane(const RingView &v, RingWriter &w, int32_t pid)
{
    return takeLane(v, w, pid);
}

bool ringClaimLane(const RingView &v, RingWriter &w, int32_t pid, uint32_t lane)
{
    return lane < kLanes && claimLaneAt(v, w, pid, lane) && beginPut(w);
}

bool ringLaneFree(const RingView &v, uint32_t lane)
{
    return lane < kLanes && laneAt(v, lane).lock.load(std::memory_order_relaxed) == 0;
}

HostStatus ringPutTaken(const RingView &v, RingWriter &w, const void *bytes, uint16_t length)
{
    return putTaken(v, w, bytes, length);
}

HostStatus ringRefuse(const RingView &v)
{
    return refuse(v);
}

void ringReleaseLane(const RingView &v, RingWriter &w)
{
    if (!w.lock || w.handedBack || w.region != v.base || w.pid != queueOsPid()) {
        w = RingWriter{};
        return;
    }
    /* The process's id leaves the word: the reader takes the lane back once it has read it. */
    uint64_t expected = w.lock;
    if (laneAt(v, w.lane).lock.compare_exchange_strong(expected, lockWord(epochOf(w.lock), 0),
                                                       std::memory_order_release, std::memory_order_relaxed))
        w.handedBack = true;
    else
        w = RingWriter{};
}

namespace {

/* A get that the common case did not serve: the sweep look, then the lanes' stamps. */
[[gnu::noinline]] HostStatus getFromAnyLane(const RingView &v, RingReader &r, void *buffer, uint16_t size,
                                            uint16_t *outLength, bool *outCut)
{
    QueueHeader *h = v.header;
    if (outLength)
        *outLength = 0;
    if (r.gets % kGetsPerSweepLook == 0)
        maybeSweep(v, r);
    /* Of the lanes with a record, the one whose record was put first goes:
     * a put that came after another one (its writer learnt of the first
     * put's end) is taken after it, whatever lanes they are in. The pending
     * word is read after the records looked at, so a lane whose put ended
     * before theirs began is among them. Each lane is looked at once a get:
     * one that seems to wait but gives nothing holds up none of the others. */
    r.mask |= h->pending.load(std::memory_order_acquire);
    HostStatus alone;
    if (r.mask && (r.mask & (r.mask - 1)) == 0 &&
        takeAlone(v, r, (uint32_t)__builtin_ctzll(r.mask), buffer, size, outLength, alone))
        return alone;
    uint64_t looked = 0;
    for (;;) {
        r.mask |= h->pending.load(std::memory_order_acquire) & ~looked;
        uint32_t best = kLanes;
        uint64_t bestStamp = ~0ull;
        for (uint64_t m = r.mask & ~looked; m; m &= m - 1) {
            const uint32_t i = (uint32_t)__builtin_ctzll(m);
            const uint64_t bit = 1ull << i;
            HostStatus status = peekLane(v, r, i);
            if (status == HOSTRT_ERR_QUEUE_DAMAGED)
                return status;
            if (status == 0) {
                if (r.lanes[i].header[1] < bestStamp || best == kLanes) {
                    best = i;
                    bestStamp = r.lanes[i].header[1];
                }
                continue;
            }
            /* Empty: its bit goes, then one more look, so a put that found
             * the bit still set is not missed (the next get takes it). */
            looked |= bit;
            r.mask &= ~bit;
            h->pending.fetch_and(~bit, std::memory_order_seq_cst);
            if (laneWaits(v, i))
                h->pending.fetch_or(bit, std::memory_order_seq_cst);
        }
        if (best != kLanes)
            return takeFrom(v, r, best, buffer, size, outLength, outCut);
        if (!(h->pending.load(std::memory_order_acquire) & ~looked))
            return HOST_ERR_QUEUE_EMPTY;
    }
}

}  // namespace

HostStatus ringGet(const RingView &v, RingReader &r, void *buffer, uint16_t size, uint16_t *outLength, bool *outCut)
{
    if (outCut)
        *outCut = false;
    /* The common case without a call: one lane in the set (read after the
     * record's written position, as below), and no sweep look due. */
    const uint64_t mask = r.mask | v.header->pending.load(std::memory_order_acquire);
    r.mask = mask;
    HostStatus alone;
    if (++r.gets % kGetsPerSweepLook != 0 && mask && (mask & (mask - 1)) == 0 &&
        takeAlone(v, r, (uint32_t)__builtin_ctzll(mask), buffer, size, outLength, alone))
        return alone;
    return getFromAnyLane(v, r, buffer, size, outLength, outCut);
}

bool ringReady(const RingView &v)
{
    uint64_t mask = v.header->pending.load(std::memory_order_seq_cst);
    while (mask) {
        uint32_t i = (uint32_t)__builtin_ctzll(mask);
        mask &= mask - 1;
        if (laneWaits(v, i))
            return true;
    }
    return false;
}

void ringRepair(const RingView &v, RingReader &r, const RingIdentity &identity)
{
    QueueHeader *h = v.header;
    bool repaired = false;
    auto mend = [&](auto &field, auto value) {
        if (field != value) {
            field = value;
            repaired = true;
        }
    };
    mend(h->version, kQueueVersion);
    mend(h->capacity, identity.capacity);
    mend(h->creatorPid, identity.creatorPid);
    mend(h->generation, identity.generation);
    if (memcmp(&h->region, &identity.region, sizeof h->region) != 0) {
        h->region = identity.region;
        repaired = true;
    }
    if (memcmp(h->name, identity.name, sizeof h->name) != 0) {
        memcpy(h->name, identity.name, sizeof h->name);
        repaired = true;
    }
    if (h->magic.load(std::memory_order_relaxed) != kQueueMagic) {
        h->magic.store(kQueueMagic, std::memory_order_release);
        repaired = true;
    }
    if (h->retired.load(std::memory_order_relaxed) != 0) {
        h->retired.store(0, std::memory_order_release);
        repaired = true;
    }
    if (repaired)
        count(r.damaged, h->damaged);
    maybeSweep(v, r);
    h->delivered.store(r.delivered.load(std::memory_order_relaxed), std::memory_order_relaxed);
    h->cut.store(r.cut.load(std::memory_order_relaxed), std::memory_order_relaxed);
    h->damaged.store(r.damaged.load(std::memory_order_relaxed), std::memory_order_relaxed);
    h->skipped.store(r.skipped.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void ringCountDamage(const RingView &v, RingReader &r)
{
    count(r.damaged, v.header->damaged);
}

uint32_t ringCountWaiting(const RingView &v)
{
    uint64_t waiting = 0;
    const uint64_t most = v.capacity / kRecordHeaderBytes;
    for (uint32_t i = 0; i < kLanes; i++) {
        SharedLane &lane = laneAt(v, i);
        uint64_t lock = lane.lock.load(std::memory_order_acquire);
        if (epochOf(lock) == 0)
            continue;
        uint64_t put = lane.count.load(std::memory_order_acquire);
        ReaderLane &pub = readerAt(v, i);
        uint64_t taken = pub.epoch.load(std::memory_order_relaxed) == epochOf(lock) ? pub.count.load(std::memory_order_relaxed) : 0;
        if (put > taken && put - taken <= most)
            waiting += put - taken;
    }
    return waiting > most ? (uint32_t)most : (uint32_t)waiting;
}

bool ringReaderAtRest(const RingView &v)
{
    /* The parked bit first: a put clears it before the reader can take what
     * it put, so lanes the reader has read to their end, seen after it, are
     * the reader's last word. */
    if ((v.header->wakeWord.load(std::memory_order_seq_cst) & kReaderParked) == 0)
        return false;
    for (uint32_t i = 0; i < kLanes; i++)
        if (laneWaits(v, i))
            return false;
    return true;
}

void ringWake(QueueHeader *header)
{
    /* Rare (quit, retirement): whoever sleeps is woken, announced or not. */
    uint32_t word = header->wakeWord.load(std::memory_order_seq_cst);
    while (!header->wakeWord.compare_exchange_weak(word, (word | kReaderParked) + 1, std::memory_order_seq_cst)) {
    }
    queueOsWordWake(&header->wakeWord);
}

uint32_t ringAnnounceSleep(const RingView &v, int64_t &timeoutNs)
{
    const uint32_t announced = v.header->wakeWord.fetch_or(kReaderParked, std::memory_order_seq_cst) | kReaderParked;
    /* A put that ended before the fence is seen below; one after it sees
     * the announcement. A put can also have found its pending bit still set
     * just before an empty look cleared it: every lane is looked at, and
     * those with records are marked again. */
    if (!queueOsHeavyFence() && timeoutNs > kUnfencedSleepNs)
        timeoutNs = kUnfencedSleepNs;
    uint64_t waiting = 0;
    for (uint32_t i = 0; i < kLanes; i++)
        if (laneWaits(v, i))
            waiting |= 1ull << i;
    if (waiting & ~v.header->pending.load(std::memory_order_acquire))
        v.header->pending.fetch_or(waiting, std::memory_order_seq_cst);
    return announced;
}

void ringSleep(QueueHeader *header, uint32_t announced, int64_t timeoutNs)
{
    /* A writer that cleared the announcement changed the word: no sleep then.
     * A sleep that times out leaves the announcement; the next put pays one
     * needless wake-up for it, which is cheaper than a reader clearing it
     * under another reader that still sleeps. */
    queueOsWordWait(&header->wakeWord, announced, timeoutNs);
}

}  // namespace hostrt
