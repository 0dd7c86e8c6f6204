/*
 * queue_ring.cpp - the ring protocol (see queue_ring.h).
 *
 * A record at position p (16-byte aligned, offset p & (capacity - 1)):
 *   word A: state (2 bits) | length (16) | tag (14 bits of p / 16) | writer pid (32)
 *   word B: tag (32 bits of p / 16) | check (32 bits over length, p and the bytes)
 *   the bytes, padded to 16: after the header, or at offset 0 when they do
 *   not fit before the end of the ring (the claim then covers the rest of it).
 * Free space is zero: the reader zeroes what it consumes, so a header that a
 * writer has not stored yet reads as zero.
 */
#include "queue_ring.h"
#include "queue_os.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace hostrt {

namespace {

constexpr uint32_t kReaderParked = 1;

constexpr uint64_t kStateMask = 3;
constexpr uint64_t kClaimed = 1;
constexpr uint64_t kCommitted = 2;
/* The reader passed this position without a header there: word A then holds
 * kPassed and the position / 16, so a writer that claimed it and comes late
 * finds out when it tries to store its header. */
constexpr uint64_t kPassed = 3;

/* A claim whose writer's process is gone or stopped is given up once it is
 * this old (earlier the reader does not even look at the writer: a writer
 * that is merely between two instructions must not cost a system call). */
constexpr int64_t kProbeAfterNs = 1000000;
/* How often the reader looks at a waiting claim's writer again. */
constexpr int64_t kProbeIntervalNs = 1000000;
/* A claim is given up after this long whatever its writer does (a writer
 * that runs but is not scheduled for that long is told its message was not
 * taken). */
constexpr int64_t kClaimLimitNs = 1000 * 1000000LL;
/* A claim whose header was never stored (its writer ended, or stalls,
 * between its two first steps) is passed after this long: long enough that
 * a writer merely not scheduled on a loaded machine is seldom taken for gone. */
constexpr int64_t kUnwrittenLimitNs = 200 * 1000000LL;

/* Capacities are powers of two: a position's ring offset is a mask away. */
uint64_t ringOffset(uint64_t position, uint64_t capacity)
{
    return position & (capacity - 1);
}

/* Every position a writer or the reader uses is a multiple of 16; one read
 * from shared memory that is not is damage (a record there would reach past
 * the end of the ring). */
bool aligned(uint64_t position)
{
    return (position & (kRecordAlign - 1)) == 0;
}

uint64_t pad16(uint64_t n)
{
    return (n + (kRecordAlign - 1)) & ~(uint64_t)(kRecordAlign - 1);
}

/* The bytes a record of that length claims at that ring offset. */
uint64_t claimBytes(uint64_t offset, uint64_t length, uint64_t capacity)
{
    uint64_t body = pad16(length);
    uint64_t room = capacity - offset;
    return kRecordHeaderBytes + body <= room ? kRecordHeaderBytes + body : room + body;
}

/* Where the bytes of a record at that offset are. */
uint64_t bodyOffset(uint64_t offset, uint64_t length, uint64_t capacity)
{
    return kRecordHeaderBytes + pad16(length) <= capacity - offset ? offset + kRecordHeaderBytes : 0;
}

uint64_t tag14(uint64_t position)
{
    return (position >> 4) & 0x3FFF;
}

uint64_t wordA(uint64_t state, uint64_t length, uint64_t position, int32_t pid)
{
    return state | (length << 2) | (tag14(position) << 18) | ((uint64_t)(uint32_t)pid << 32);
}

uint64_t passedMark(uint64_t position)
{
    return kPassed | ((position >> 4) << 2);
}

uint64_t lengthOf(uint64_t a)
{
    return (a >> 2) & 0xFFFF;
}

int32_t pidOf(uint64_t a)
{
    return (int32_t)(uint32_t)(a >> 32);
}

uint64_t *wordAt(unsigned char *ring, uint64_t offset)
{
    return reinterpret_cast<uint64_t *>(ring + offset);
}

uint64_t loadWord(const unsigned char *ring, uint64_t offset, int order)
{
    return __atomic_load_n(reinterpret_cast<const uint64_t *>(ring + offset), order);
}

uint64_t rotl64(uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

/* Not a defence against a writer who means harm (it can compute the check
 * too) but it catches bytes that another record's writer left there. Four
 * lanes, so the work of each word does not wait for the one before. The
 * writer computes it over its bytes in the ring, the reader over its own
 * copy of them (bytes in shared memory can change between a check and a
 * copy): no byte past the length is read, and a last word's missing bytes
 * count as zero. */
inline uint32_t recordCheck(uint64_t length, uint64_t position, const unsigned char *bytes)
{
    uint64_t x0 = 0x9E3779B97F4A7C15ull ^ (length << 48) ^ (position >> 4), x1 = 0xC2B2AE3D27D4EB4Full,
             x2 = 0x165667B19E3779F9ull, x3 = 0x27D4EB2F165667C5ull;
    const uint64_t words = (length + 7) / 8;
    const uint64_t lastBytes = length % 8 ? length % 8 : 8;
    auto word = [&](uint64_t k) {
        uint64_t w = 0;
        memcpy(&w, bytes + 8 * k, k + 1 == words ? lastBytes : 8);
        return w;
    };
    uint64_t k = 0;
    for (; k + 4 <= words; k += 4) {
        x0 = rotl64(x0, 29) + word(k);
        x1 = rotl64(x1, 29) + word(k + 1);
        x2 = rotl64(x2, 29) + word(k + 2);
        x3 = rotl64(x3, 29) + word(k + 3);
    }
    if (k < words)
        x0 = rotl64(x0, 29) + word(k);
    if (k + 1 < words)
        x1 = rotl64(x1, 29) + word(k + 1);
    if (k + 2 < words)
        x2 = rotl64(x2, 29) + word(k + 2);
    uint64_t h = x0 ^ rotl64(x1, 17) ^ rotl64(x2, 31) ^ rotl64(x3, 47);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
    return (uint32_t)(h ^ (h >> 32));
}

/* A record delivered cut, or only looked at: copied whole to a private
 * block first, so the check holds for the bytes handed on. Rare enough for
 * a block on the stack. */
[[gnu::noinline]] bool checkedCopy(const unsigned char *body, uint64_t length, uint64_t position, uint32_t expected,
                                   void *buffer, uint16_t copied)
{
    unsigned char record[UINT16_MAX + 1];
    memcpy(record, body, length);
    if (recordCheck(length, position, record) != expected)
        return false;
    if (buffer && copied)
        memcpy(buffer, record, copied);
    return true;
}

/* True when word a can be the header of a record at position p that ends by tail. */
bool plausibleHeader(uint64_t a, uint64_t position, uint64_t tail, uint64_t capacity)
{
    uint64_t state = a & kStateMask;
    if ((state != kClaimed && state != kCommitted) || ((a >> 18) & 0x3FFF) != tag14(position))
        return false;
    return claimBytes(ringOffset(position, capacity), lengthOf(a), capacity) <= tail - position;
}

/* Zeroes ring bytes [from, from + bytes) of positions, across the end of the ring. */
void zeroSpan(const RingView &v, uint64_t from, uint64_t bytes)
{
    const uint64_t capacity = v.capacity;
    if (bytes > capacity)
        bytes = capacity;
    uint64_t offset = ringOffset(from, capacity);
    uint64_t first = bytes <= capacity - offset ? bytes : capacity - offset;
    /* Word A of the first record goes with an atomic store: another thread
     * of the reader may be looking at it. */
    if (first >= 8) {
        __atomic_store_n(wordAt(v.ring, offset), 0, __ATOMIC_RELAXED);
        memset(v.ring + offset + 8, 0, (size_t)(first - 8));
    } else {
        memset(v.ring + offset, 0, (size_t)first);
    }
    if (bytes > first)
        memset(v.ring, 0, (size_t)(bytes - first));
}

void publishHead(const RingView &v, RingReader &r, uint64_t head)
{
    r.head.store(head, std::memory_order_release);
    v.header->head.store(head, std::memory_order_release);
}

/* Zeroes a record the reader is done with and moves past it. */
void consume(const RingView &v, RingReader &r, uint64_t head, uint64_t length)
{
    uint64_t offset = ringOffset(head, v.capacity);
    uint64_t claim = claimBytes(offset, length, v.capacity);
    if (kRecordHeaderBytes + pad16(length) <= v.capacity - offset) {
        zeroSpan(v, head, claim);
    } else {
        zeroSpan(v, head, v.capacity - offset);
        memset(v.ring, 0, (size_t)pad16(length));
    }
    publishHead(v, r, head + claim);
}

void count(std::atomic<uint64_t> &mine, std::atomic<uint64_t> &shared)
{
    uint64_t n = mine.load(std::memory_order_relaxed) + 1;
    mine.store(n, std::memory_order_relaxed);
    shared.store(n, std::memory_order_relaxed);
}

/* The first plausible record header after position from and before tail; tail when there is none. */
uint64_t nextHeader(const RingView &v, uint64_t from, uint64_t tail)
{
    for (uint64_t p = from; p < tail; p += kRecordAlign) {
        uint64_t a = loadWord(v.ring, ringOffset(p, v.capacity), __ATOMIC_ACQUIRE);
        if (plausibleHeader(a, p, tail, v.capacity))
            return p;
    }
    return tail;
}

/* Passes ring bytes [head, to): damage, or claims whose headers never came.
 * Every slot where a header could be is marked, so the writer of such a
 * claim fails to store its header and answers that its message was not
 * taken, instead of writing a record nobody will read. */
void passTo(const RingView &v, RingReader &r, uint64_t head, uint64_t to)
{
    zeroSpan(v, head, to - head);
    for (uint64_t p = head; p < to; p += kRecordAlign)
        __atomic_store_n(wordAt(v.ring, ringOffset(p, v.capacity)), passedMark(p), __ATOMIC_RELEASE);
    publishHead(v, r, to);
}

/* True when word a at head holds no header yet: zero, or the mark of a pass
 * one or more rounds of the ring ago (the claim's writer has not replaced it). */
bool unwritten(uint64_t a, uint64_t head, uint64_t capacity)
{
    if (a == 0)
        return true;
    uint64_t marked = (a >> 2) << 4;
    return (a & kStateMask) == kPassed && marked < head && ringOffset(head - marked, capacity) == 0;
}

/* True once the claim the reader waits for at head may be given up. pid 0: its header never came. */
bool claimExpired(RingReader &r, uint64_t head, int32_t pid)
{
    int64_t now = queueOsNowNs();
    if (r.pendingHead.load(std::memory_order_relaxed) != head) {
        r.pendingSinceNs.store(now, std::memory_order_relaxed);
        r.probedNs.store(0, std::memory_order_relaxed);
        r.writerGone.store(0, std::memory_order_relaxed);
        r.pendingHead.store(head, std::memory_order_relaxed);
        return false;
    }
    int64_t age = now - r.pendingSinceNs.load(std::memory_order_relaxed);
    if (pid == 0)
        return age >= kUnwrittenLimitNs;
    if (age >= kClaimLimitNs)
        return true;
    if (age < kProbeAfterNs)
        return false;
    if (now - r.probedNs.load(std::memory_order_relaxed) >= kProbeIntervalNs) {
        r.probedNs.store(now, std::memory_order_relaxed);
        r.writerGone.store(queueOsProcessState(pid) != ProcessState::running, std::memory_order_relaxed);
    }
    return r.writerGone.load(std::memory_order_relaxed) != 0;
}

/* The tail is outside [head, head + capacity]: find where the records from
 * head really end, clear what lies beyond, and set the tail there. Writers
 * meanwhile find no room (their own checks fail) and write nothing. */
void repairTail(const RingView &v, RingReader &r, uint64_t head, uint64_t badTail)
{
    const uint64_t limit = head + v.capacity;
    uint64_t end = head;
    while (end < limit) {
        uint64_t a = loadWord(v.ring, ringOffset(end, v.capacity), __ATOMIC_ACQUIRE);
        if (!plausibleHeader(a, end, limit, v.capacity))
            break;
        end += claimBytes(ringOffset(end, v.capacity), lengthOf(a), v.capacity);
    }
    if (limit > end)
        zeroSpan(v, end, limit - end);
    v.header->tail.compare_exchange_strong(badTail, end, std::memory_order_acq_rel);
    r.tailSeen.store(end, std::memory_order_relaxed);
    count(r.damaged, v.header->damaged);
}

}  // namespace

bool ringCapacityValid(uint64_t capacity)
{
    return capacity >= kMinCapacity && capacity <= kMaxCapacity && (capacity & (capacity - 1)) == 0;
}

void ringInit(QueueHeader *header, const RingIdentity &identity)
{
    new (header) QueueHeader();
    header->version = kQueueVersion;
    header->capacity = identity.capacity;
    header->creatorPid = identity.creatorPid;
    header->generation = identity.generation;
    memcpy(header->name, identity.name, sizeof header->name);
    header->magic.store(kQueueMagic, std::memory_order_release);
}

bool ringReadIdentity(const QueueHeader *header, uint64_t mappedBytes, std::string_view name, RingIdentity &out)
{
    if (header->magic.load(std::memory_order_acquire) != kQueueMagic || header->version != kQueueVersion)
        return false;
    out.capacity = header->capacity;
    out.creatorPid = header->creatorPid;
    out.generation = header->generation;
    memcpy(out.name, header->name, sizeof out.name);
    out.name[sizeof out.name - 1] = '\0';
    return ringCapacityValid(out.capacity) && kQueueHeaderBytes + (uint64_t)out.capacity == mappedBytes &&
           name.size() < sizeof out.name && name == std::string_view(out.name);
}

HostStatus ringPut(const RingView &v, std::atomic<uint64_t> &headSeen, int32_t pid, const void *bytes, uint16_t length)
{
    QueueHeader *h = v.header;
    const uint64_t capacity = v.capacity;
    uint64_t seen = headSeen.load(std::memory_order_acquire);
    /* The first exchange expects the tail where this thread's last claim
     * left it: when no other writer came between, the writers' line is taken
     * once, by the exchange, instead of by a load and then the exchange. */
    static QUEUE_THREAD_LOCAL struct {
        const QueueHeader *header;
        uint64_t tail;
    } last = {nullptr, 0};
    bool guessed = last.header == h;
    uint64_t t = guessed ? last.tail : h->tail.load(std::memory_order_relaxed);
    uint64_t offset, claim;
    for (;;) {
        offset = ringOffset(t, capacity);
        claim = claimBytes(offset, length, capacity);
        /* Unsigned: a tail behind the head, or a head ahead of the tail, fails too. */
        if (!aligned(t) || t - seen > capacity || t + claim - seen > capacity) {
            /* "No room" is only ever answered on the tail as it is. */
            if (guessed) {
                guessed = false;
                t = h->tail.load(std::memory_order_relaxed);
                continue;
            }
            /* The head only moves forward, so an old look at it is a safe
             * bound; the reader's line is read again only when that bound
             * says there is no room. */
            uint64_t fresh = h->head.load(std::memory_order_acquire);
            if (aligned(t) && aligned(fresh) && t - fresh <= capacity && t + claim - fresh <= capacity) {
                seen = fresh;
                headSeen.store(fresh, std::memory_order_release);
            } else {
                h->dropped.fetch_add(1, std::memory_order_relaxed);
                return HOST_ERR_QUEUE_FULL;
            }
        }
        if (h->tail.compare_exchange_weak(t, t + claim, std::memory_order_relaxed, std::memory_order_relaxed))
            break;
        guessed = false; /* t now holds the tail as the exchange found it */
    }
    last.header = h;
    last.tail = t + claim;
    uint64_t claimed = wordA(kClaimed, length, t, pid);
    /* The header goes in with an exchange: a reader that passed this claim
     * (its writer seemed gone) has marked it, and the message is not taken. */
    uint64_t *slot = wordAt(v.ring, offset);
    uint64_t before = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    do {
        if (before == passedMark(t)) {
            h->dropped.fetch_add(1, std::memory_order_relaxed);
            return HOST_ERR_QUEUE_FULL;
        }
        /* Acquire: none of the stores of the bytes below comes before the
         * header, so a reader looking for the next header never takes a
         * record's bytes for one. */
    } while (!__atomic_compare_exchange_n(slot, &before, claimed, false, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE));
    unsigned char *body = v.ring + bodyOffset(offset, length, capacity);
    if (length)
        memcpy(body, bytes, length);
    uint64_t b = (uint64_t)(uint32_t)(t >> 4) | ((uint64_t)recordCheck(length, t, body) << 32);
    __atomic_store_n(wordAt(v.ring, offset + 8), b, __ATOMIC_RELAXED);
    /* The commit fails only when the reader gave this claim up: then the
     * message is not delivered, and the writer says so. */
    uint64_t expected = claimed;
    if (!__atomic_compare_exchange_n(wordAt(v.ring, offset), &expected, wordA(kCommitted, length, t, pid), false,
                                     __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
        h->dropped.fetch_add(1, std::memory_order_relaxed);
        return HOST_ERR_QUEUE_FULL;
    }
    /* Either the reader's last look before sleeping saw this record, or this
     * load sees its announcement (both sides are seq_cst). Only the writer
     * whose exchange clears the announcement calls the kernel, so a burst
     * pays one wake-up, and a reader that is awake costs a plain read. */
    uint32_t word = h->wakeWord.load(std::memory_order_seq_cst);
    if ((word & kReaderParked) && h->wakeWord.compare_exchange_strong(word, word + 1, std::memory_order_seq_cst))
        queueOsWordWake(&h->wakeWord);
    return 0;
}

HostStatus ringGet(const RingView &v, RingReader &r, void *buffer, uint16_t size, uint16_t *outLength, bool *outCut)
{
    QueueHeader *h = v.header;
    const uint64_t capacity = v.capacity;
    if (outLength)
        *outLength = 0;
    if (outCut)
        *outCut = false;
    for (;;) {
        uint64_t head = r.head.load(std::memory_order_relaxed);
        uint64_t offset = ringOffset(head, capacity);
        uint64_t a = loadWord(v.ring, offset, __ATOMIC_ACQUIRE);
        uint64_t state = a & kStateMask;
        /* A committed record that ends before the tail this reader last saw
         * needs no look at the writers' line: its writer moved the tail
         * before it committed. */
        uint64_t tail = r.tailSeen.load(std::memory_order_relaxed);
        if (state != kCommitted || tail - head > capacity || !plausibleHeader(a, head, tail, capacity)) {
            tail = h->tail.load(std::memory_order_acquire);
            if (tail == head)
                return HOST_ERR_QUEUE_EMPTY;
            if (tail - head > capacity || !aligned(tail)) {
                repairTail(v, r, head, tail);
                return HOSTRT_ERR_QUEUE_DAMAGED;
            }
            r.tailSeen.store(tail, std::memory_order_relaxed);
        }
        if (unwritten(a, head, capacity)) {
            if (!claimExpired(r, head, 0))
                return HOST_ERR_QUEUE_EMPTY;
            passTo(v, r, head, nextHeader(v, head + kRecordAlign, tail));
            count(r.skipped, h->skipped);
            continue;
        }
        if ((state != kCommitted && state != kClaimed) || !plausibleHeader(a, head, tail, capacity)) {
            passTo(v, r, head, nextHeader(v, head + kRecordAlign, tail));
            count(r.damaged, h->damaged);
            return HOSTRT_ERR_QUEUE_DAMAGED;
        }
        uint64_t length = lengthOf(a);
        if (state == kClaimed) {
            if (!claimExpired(r, head, pidOf(a)))
                return HOST_ERR_QUEUE_EMPTY;
            /* Given up with an exchange, so the writer's commit fails and it says so. */
            if (!__atomic_compare_exchange_n(wordAt(v.ring, offset), &a, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
                continue;
            consume(v, r, head, length);
            count(r.skipped, h->skipped);
            continue;
        }
        const unsigned char *body = v.ring + bodyOffset(offset, length, capacity);
        uint64_t b = loadWord(v.ring, offset + 8, __ATOMIC_RELAXED);
        /* The check is made on the bytes as they are delivered: another
         * process may write the ring between a check of it and a copy. */
        bool whole = (uint32_t)b == (uint32_t)(head >> 4);
        uint16_t copied = length <= size ? (uint16_t)length : size;
        if (whole && buffer && length <= size) {
            memcpy(buffer, body, length);
            whole = (uint32_t)(b >> 32) == recordCheck(length, head, static_cast<const unsigned char *>(buffer));
        } else if (whole) {
            whole = checkedCopy(body, length, head, (uint32_t)(b >> 32), buffer, copied);
        }
        if (!whole) {
            consume(v, r, head, length);
            count(r.damaged, h->damaged);
            return HOSTRT_ERR_QUEUE_DAMAGED;
        }
        if (outLength)
            *outLength = buffer ? copied : 0;
        consume(v, r, head, length);
        count(r.delivered, h->delivered);
        if (length > size) {
            count(r.cut, h->cut);
            if (outCut)
                *outCut = true;
        }
        return 0;
    }
}

RingLook ringLook(const RingView &v, RingReader &r)
{
    uint64_t head = r.head.load(std::memory_order_acquire);
    uint64_t a = loadWord(v.ring, ringOffset(head, v.capacity), __ATOMIC_SEQ_CST);
    if ((a & kStateMask) == kCommitted)
        return RingLook::ready;
    uint64_t tail = v.header->tail.load(std::memory_order_seq_cst);
    if (tail == head)
        return RingLook::empty;
    if (tail - head > v.capacity || !aligned(tail))
        return RingLook::ready;
    bool none = unwritten(a, head, v.capacity);
    if (none || (a & kStateMask) == kClaimed)
        return claimExpired(r, head, none ? 0 : pidOf(a)) ? RingLook::ready : RingLook::waiting;
    return RingLook::ready;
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
    uint64_t head = r.head.load(std::memory_order_relaxed);
    if (h->head.load(std::memory_order_relaxed) != head) {
        h->head.store(head, std::memory_order_release);
        repaired = true;
    }
    if (repaired)
        count(r.damaged, h->damaged);
    h->delivered.store(r.delivered.load(std::memory_order_relaxed), std::memory_order_relaxed);
    h->cut.store(r.cut.load(std::memory_order_relaxed), std::memory_order_relaxed);
    h->damaged.store(r.damaged.load(std::memory_order_relaxed), std::memory_order_relaxed);
    h->skipped.store(r.skipped.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

uint32_t ringCountWaiting(const QueueHeader *header, const unsigned char *ring, uint64_t capacity)
{
    if (!ringCapacityValid(capacity))
        return 0;
    /* The reader clears a record before it publishes the head past it: a
     * walk that meets a cleared header at the head it read starts again. */
    uint32_t waiting = 0;
    for (int attempt = 0; attempt < 8; attempt++) {
        uint64_t head = header->head.load(std::memory_order_acquire);
        uint64_t tail = header->tail.load(std::memory_order_acquire);
        if (tail - head > capacity || !aligned(head) || !aligned(tail))
            return 0;
        waiting = 0;
        uint64_t p = head;
        while (p < tail) {
            uint64_t a = loadWord(ring, ringOffset(p, capacity), __ATOMIC_ACQUIRE);
            if (!plausibleHeader(a, p, tail, capacity))
                break;
            waiting++;
            p += claimBytes(ringOffset(p, capacity), lengthOf(a), capacity);
        }
        if (p != head || p == tail || header->head.load(std::memory_order_acquire) == head)
            break;
    }
    return waiting;
}

bool ringReaderAtRest(const QueueHeader *header)
{
    /* The parked bit first: a put clears it before the reader can take what
     * it put, so a head at the tail read after it is the reader's last word. */
    if ((header->wakeWord.load(std::memory_order_seq_cst) & kReaderParked) == 0)
        return false;
    return header->head.load(std::memory_order_seq_cst) == header->tail.load(std::memory_order_seq_cst);
}

void ringWake(QueueHeader *header)
{
    /* Rare (quit, retirement): whoever sleeps is woken, announced or not. */
    uint32_t word = header->wakeWord.load(std::memory_order_seq_cst);
    while (!header->wakeWord.compare_exchange_weak(word, (word | kReaderParked) + 1, std::memory_order_seq_cst)) {
    }
    queueOsWordWake(&header->wakeWord);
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
    queueOsWordWait(&header->wakeWord, announced, timeoutNs);
}

}  // namespace hostrt
