/*
 * queue_api.cpp - the queue operations of host.h and host_server.h over the
 * queue files: the process's table of handles, the cache of mappings by
 * name, the creator's release, and the reader's waits.
 *
 * Serves HostQueueCreate, HostQueueOpen, HostQueuePut, HostQueueGet,
 * HostQueueClose, HostQueueQuitPending, HostServerListQueues and
 * HostServerQueueRequestQuit, and the queue side of HostIdleDelay.
 *
 * An open by name first looks in the cache; a cached mapping is used while
 * it is not retired and its creator was seen alive within kRecheckNs, so a
 * cached open, put and close make no system call.
 */
#include "queue_file.h"
#include "queue_index.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

namespace hostrt {

namespace {

/* How long a cached mapping is trusted before its creator's lock is looked at again. */
constexpr int64_t kRecheckNs = 100 * 1000000LL;
/* The idle wait looks at signals and at further queues at least this often. */
constexpr int64_t kIdleSliceNs = 100 * 1000000LL;
/* A reader that has just taken messages of a dense stream polls this long
 * before it sleeps: the writers of a burst then find it awake and make no
 * system call. It polls only right after such messages, so an idle task, or
 * one that gets a message now and then, does not spin. */
constexpr int64_t kPollNs = 50 * 1000;
constexpr int64_t kPollStepNs = 10 * 1000;
/* Handles are (generation << 16) | (slot + 1): nonzero, and stale after a close. */
constexpr uint32_t kMaxSlots = 0xFFFF;

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};
struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

/* One thread's share of a mapping. The mapping is referenced once per
 * thread (by the entry) instead of once per handle, and the entry's count
 * is written almost only by the thread that made it, so opens, puts and
 * closes of different threads share no written line of the process's
 * table. It lives while its thread's cache keeps it or a handle refers to
 * it; the one that drops the last reference deletes it once no thread's
 * hazard names it. Handles of the creator get an entry each (uncached). */
struct alignas(64) Entry {
    std::shared_ptr<QueueMapping> mapping;
    std::string name;
    uint64_t epoch = 0;           /* the table's epoch when the mapping was found usable */
    unsigned directories = 0;     /* the directory generation it belongs to */
    std::atomic<uint32_t> refs{1};
};

/* A handle's slot: generation << 16 | 1 while open. Written with atomics
 * only, so a handle is checked, used and closed without the table's lock.
 * A line each (as entries and hazards have): slots of different threads
 * side by side would move between their cores at every open and close. */
struct alignas(64) Slot {
    std::atomic<uint32_t> state{0};
    std::atomic<Entry *> entry{nullptr};
};

/* True when the slot is open as handle (same generation) with entry. */
inline bool slotOpenWith(const Slot &slot, HostHandle handle, const Entry *entry)
{
    return slot.state.load(std::memory_order_acquire) == ((handle & 0xFFFF0000u) | 1) &&
           slot.entry.load(std::memory_order_acquire) == entry;
}
constexpr uint32_t kChunkSlots = 256;
constexpr uint32_t kChunks = 256;
static_assert(kChunkSlots * kChunks >= kMaxSlots, "every handle's slot index has a chunk");

/* What a thread is using right now: an entry it found through a handle.
 * An entry is deleted only when no hazard names it, so a put racing with a
 * close of its handle on another thread works on a live mapping. Records
 * are never freed; a thread that ends leaves its record for the next. */
struct alignas(64) Hazard {
    std::atomic<Entry *> entry{nullptr};
    std::atomic<bool> taken{false};
    Hazard *next = nullptr;
};

struct Queues {
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<QueueMapping>, NameHash, NameEqual> byName;
    std::atomic<Slot *> chunks[kChunks] = {};
    uint32_t slotCount = 0;                /* slots ever handed out (lock) */
    std::vector<uint32_t> freeSlots;       /* closed slots no thread keeps (lock) */
    std::vector<std::shared_ptr<QueueMapping>> created; /* in the order of creation */
    unsigned directoryGeneration = 0;
    std::atomic<Hazard *> hazards{nullptr};
    /* Bumped (under the lock) whenever a mapping leaves the cache by name:
     * threads' cached entries older than it are looked up again. */
    alignas(64) std::atomic<uint64_t> epoch{1};
};

/* Changed (under the table's lock) whenever a creator's handle goes; read
 * by every get, so it keeps away from the lines that opens and closes
 * write, and lives outside the table, which a get then need not find. */
alignas(64) std::atomic<uint64_t> readerEpoch{0};

/* A reader thread's lookup of its own handle, kept until that handle (or
 * another one of a creator) is closed: the reader then shares no lock and
 * no reference count with the writer threads of its process. Plain words,
 * so a get reaches them without a check that the thread's copy was made;
 * the mapping they name is kept alive by ReaderKept. */
struct ReaderLookup {
    HostHandle handle = 0;
    uint64_t epoch = 0;
    QueueMapping *mapping = nullptr;
};
QUEUE_THREAD_LOCAL ReaderLookup readerLookup;

/* Keeps the mapping of the thread's lookup alive, so a get that races with
 * the close works on the queue as it was; the mapping goes with the
 * thread's next lookup or its end. */
struct ReaderKept {
    std::shared_ptr<QueueMapping> mapping;
    ~ReaderKept() { readerLookup = ReaderLookup{}; }
};

/* Never destroyed: the end of the process still releases queues through it. */
Queues &queues()
{
    static Queues *q = new Queues();
    return *q;
}

/* Deletes an entry once no thread is using it: a user holds its hazard for
 * one put, so the wait is short and never on another process. */
void unref(Entry *e)
{
    /* Sequentially consistent, as a hazard's store and its check are: a user
     * either sees its handle closed or is seen below. (An operation, not a
     * separate fence, so ThreadSanitizer can follow it.) */
    if (e->refs.fetch_sub(1, std::memory_order_seq_cst) != 1)
        return;
    for (Hazard *h = queues().hazards.load(std::memory_order_acquire); h; h = h->next)
        while (h->entry.load(std::memory_order_seq_cst) == e)
            std::this_thread::yield();
    delete e;
}

/* A thread's cache of entries by name and the closed slots it keeps for its next opens. */
constexpr size_t kCachedEntries = 16;
constexpr size_t kKeptSlots = 8; /* few, so that threads keeping closed slots hold back little of the table */

/* Queues a thread keeps its home lane in, most recent last. */
constexpr size_t kKeptLanes = 16;

struct ThreadLane {
    std::shared_ptr<QueueMapping> mapping;
    LaneHome home;
};

struct ThreadState {
    Hazard *hazard = nullptr;
    std::vector<Entry *> entries;
    std::vector<uint32_t> freeSlots;
    std::vector<ThreadLane> lanes;
    /* The handle this thread put through last and its entry, on which it
     * keeps a reference of its own: the next put through the same handle
     * only looks that the slot is still open with that entry, and names
     * nothing in its hazard (which takes a fence). */
    HostHandle putHandle = 0;
    Entry *putEntry = nullptr;
    const Slot *putSlot = nullptr; /* that handle's slot (slots are never freed) */
    /* True when handle is that handle and still open with that entry. */
    bool putEntryStill(HostHandle handle) const
    {
        return handle == putHandle && handle != 0 && slotOpenWith(*putSlot, handle, putEntry);
    }

    /* This thread's home in the lanes of that mapping (found by its first put). */
    LaneHome &laneFor(QueueMapping &m)
    {
        if (!lanes.empty() && lanes.back().mapping.get() == &m)
            return lanes.back().home;
        for (size_t i = 0; i < lanes.size(); i++)
            if (lanes[i].mapping.get() == &m) {
                std::swap(lanes[i], lanes.back());
                return lanes.back().home;
            }
        /* Lanes of retired queues go first, then the one used longest ago. */
        for (size_t i = lanes.size(); i-- > 0;)
            if (lanes[i].mapping->view.header->retired.load(std::memory_order_acquire))
                dropLane(i);
        if (lanes.size() >= kKeptLanes)
            dropLane(0);
        lanes.push_back(ThreadLane{m.shared_from_this(), LaneHome{}});
        return lanes.back().home;
    }
    void dropLane(size_t i)
    {
        QueueMapping &m = *lanes[i].mapping;
        lanesLeave(m.view, m.lanes, lanes[i].home, queueOsPid());
        lanes.erase(lanes.begin() + (std::ptrdiff_t)i);
    }

    ThreadState()
    {
        Queues &q = queues();
        for (Hazard *h = q.hazards.load(std::memory_order_acquire); h; h = h->next) {
            bool expected = false;
            if (!h->taken.load(std::memory_order_relaxed) && h->taken.compare_exchange_strong(expected, true)) {
                hazard = h;
                return;
            }
        }
        hazard = new Hazard();
        hazard->taken.store(true, std::memory_order_relaxed);
        Hazard *head = q.hazards.load(std::memory_order_relaxed);
        do
            hazard->next = head;
        while (!q.hazards.compare_exchange_weak(head, hazard, std::memory_order_release, std::memory_order_relaxed));
    }
    ~ThreadState()
    {
        while (!lanes.empty())
            dropLane(lanes.size() - 1);
        for (Entry *e : entries)
            unref(e);
        if (putEntry)
            unref(putEntry);
        try {
            Queues &q = queues();
            std::lock_guard<std::mutex> g(q.lock);
            q.freeSlots.insert(q.freeSlots.end(), freeSlots.begin(), freeSlots.end());
        } catch (...) {
        }
        hazard->entry.store(nullptr, std::memory_order_release);
        hazard->taken.store(false, std::memory_order_release);
    }
    void drop(size_t i)
    {
        Entry *e = entries[i];
        entries.erase(entries.begin() + (std::ptrdiff_t)i);
        unref(e);
    }
};

/* The state is reached through a plain pointer, so a queue call made after
 * the thread's end has begun (an exit handler) gets a fresh one instead of
 * a destroyed one. */
QUEUE_THREAD_LOCAL ThreadState *threadStateOf = nullptr;
struct ThreadEnd {
    ~ThreadEnd()
    {
        delete threadStateOf;
        threadStateOf = nullptr;
    }
};
QUEUE_THREAD_LOCAL ThreadEnd threadEnd;

[[gnu::noinline]] ThreadState &newThreadState()
{
    threadStateOf = new ThreadState();
    (void)&threadEnd; /* its destructor then runs at the thread's end */
    return *threadStateOf;
}

/* Every call of a thread but its first reads one word. */
inline ThreadState &threadState()
{
    ThreadState *ts = threadStateOf;
    return ts ? *ts : newThreadState();
}

/* The cache belongs to one data directory; HostRuntimeInit may have moved it. Lock held. */
void followDirectories(Queues &q)
{
    unsigned generation = directories().generation;
    if (q.directoryGeneration != generation) {
        q.byName.clear();
        q.directoryGeneration = generation;
        q.epoch.fetch_add(1, std::memory_order_release);
    }
}

Slot *slotAt(Queues &q, uint32_t index)
{
    Slot *chunk = q.chunks[index / kChunkSlots].load(std::memory_order_acquire);
    return chunk ? &chunk[index % kChunkSlots] : nullptr;
}

/* A closed slot for a new handle: one this thread keeps, else one from the table. */
HostStatus takeSlot(Queues &q, ThreadState &ts, uint32_t &index, bool locked)
{
    if (!ts.freeSlots.empty()) {
        index = ts.freeSlots.back();
        ts.freeSlots.pop_back();
        return 0;
    }
    std::unique_lock<std::mutex> g(q.lock, std::defer_lock);
    if (!locked)
        g.lock();
    if (!q.freeSlots.empty()) {
        index = q.freeSlots.back();
        q.freeSlots.pop_back();
        return 0;
    }
    if (q.slotCount >= kMaxSlots)
        return HOSTRT_ERR_NO_MEMORY;
    uint32_t chunk = q.slotCount / kChunkSlots;
    if (!q.chunks[chunk].load(std::memory_order_relaxed))
        q.chunks[chunk].store(new Slot[kChunkSlots], std::memory_order_release);
    index = q.slotCount++;
    return 0;
}

/* Opens a handle on the entry, which gains a reference for it. */
HostStatus openHandle(Queues &q, ThreadState &ts, Entry *e, HostHandle &out, bool locked)
{
    uint32_t index;
    HostStatus status = takeSlot(q, ts, index, locked);
    if (status != 0)
        return status;
    e->refs.fetch_add(1, std::memory_order_relaxed);
    Slot &slot = *slotAt(q, index);
    uint32_t generation = (slot.state.load(std::memory_order_relaxed) >> 16) + 1;
    if ((generation & 0xFFFF) == 0)
        generation = 1;
    slot.entry.store(e, std::memory_order_relaxed);
    slot.state.store((generation << 16) | 1, std::memory_order_release);
    out = (generation << 16) | (index + 1);
    return 0;
}

/* The entry of an open handle, named in this thread's hazard until release(); null for an unknown or closed handle. */
Entry *holdEntry(Queues &q, Hazard *hazard, HostHandle handle)
{
    if ((handle & 0xFFFF) == 0 || (handle >> 16) == 0)
        return nullptr;
    Slot *slot = slotAt(q, (handle & 0xFFFF) - 1);
    if (!slot)
        return nullptr;
    const uint32_t open = (handle & 0xFFFF0000u) | 1;
    if (slot->state.load(std::memory_order_acquire) != open)
        return nullptr;
    Entry *e = slot->entry.load(std::memory_order_acquire);
    hazard->entry.store(e, std::memory_order_seq_cst);
    /* Still open with that entry after the hazard is seen: whoever drops
     * the entry later finds the hazard and waits for it. */
    if (slot->state.load(std::memory_order_seq_cst) != open || slot->entry.load(std::memory_order_acquire) != e) {
        hazard->entry.store(nullptr, std::memory_order_release);
        return nullptr;
    }
    return e;
}

class HeldEntry {
public:
    explicit HeldEntry(HostHandle handle) : hazard_(threadState().hazard), entry_(holdEntry(queues(), hazard_, handle)) {}
    ~HeldEntry()
    {
        if (entry_)
            hazard_->entry.store(nullptr, std::memory_order_release);
    }
    HeldEntry(const HeldEntry &) = delete;
    HeldEntry &operator=(const HeldEntry &) = delete;
    Entry *get() const { return entry_; }

private:
    Hazard *hazard_;
    Entry *entry_;
};

/* The entry this thread keeps for its puts, when handle is an open handle
 * of it: the handle it put through last, or another one of the same entry
 * (an open, put and close per message opens the queue anew each time), for
 * which it takes no reference: it holds one already. Null otherwise. */
inline Entry *keptPutEntry(ThreadState &ts, HostHandle handle)
{
    if (ts.putEntryStill(handle))
        return ts.putEntry;
    if (!ts.putEntry || (handle & 0xFFFF) == 0)
        return nullptr;
    Slot *slot = slotAt(queues(), (handle & 0xFFFF) - 1);
    if (!slot || !slotOpenWith(*slot, handle, ts.putEntry))
        return nullptr;
    ts.putHandle = handle;
    ts.putSlot = slot;
    return ts.putEntry;
}

/* The entry of an open handle for a put, kept referenced by the thread
 * (see ThreadState); null for an unknown or closed handle. A close racing
 * with the put leaves it working on a live mapping. */
Entry *putEntryOf(ThreadState &ts, HostHandle handle)
{
    if (Entry *kept = keptPutEntry(ts, handle))
        return kept;
    Queues &q = queues();
    Entry *e;
    {
        /* A reference is taken only while some are left: the last one may
         * have gone since the slot was looked at, and then the entry is
         * about to be deleted (its handle was closed meanwhile). */
        HeldEntry held(handle);
        e = held.get();
        uint32_t refs = e ? e->refs.load(std::memory_order_relaxed) : 0;
        while (refs != 0 && !e->refs.compare_exchange_weak(refs, refs + 1, std::memory_order_relaxed))
            ;
        if (refs == 0)
            e = nullptr;
    }
    if (ts.putEntry)
        unref(ts.putEntry);
    ts.putEntry = e;
    ts.putHandle = e ? handle : 0;
    ts.putSlot = e ? slotAt(q, (handle & 0xFFFF) - 1) : nullptr;
    return e;
}

/* The mapping of a handle for a get, looked up and kept as the thread's
 * lookup; null for an unknown or closed handle. Only creators' handles stay
 * in the lookup, and the close of any creator's handle changes the epoch. */
QueueMapping *readerMappingOf(HostHandle handle)
{
    static thread_local ReaderKept kept;
    readerLookup.epoch = readerEpoch.load(std::memory_order_acquire);
    {
        HeldEntry held(handle);
        kept.mapping = held.get() ? held.get()->mapping : nullptr;
    }
    readerLookup.mapping = kept.mapping.get();
    readerLookup.handle = kept.mapping && kept.mapping->created ? handle : 0;
    return readerLookup.mapping;
}

/* A cached mapping may be used without the table: not retired, and its
 * creator seen alive lately (the creator's own handles take the table). */
bool usableWithoutTable(const Entry &e, uint64_t epoch)
{
    const QueueMapping &m = *e.mapping;
    return e.epoch == epoch && e.directories == directories().generation && !m.created.load(std::memory_order_relaxed) &&
           !m.view.header->retired.load(std::memory_order_acquire) &&
           queueOsCoarseNowNs() - m.checkedNs.load(std::memory_order_relaxed) < kRecheckNs;
}

/* A usable mapping of the named live queue: the cached one, or a fresh one. */
HostStatus mappingByName(std::string_view name, std::shared_ptr<QueueMapping> &out)
{
    Queues &q = queues();
    std::shared_ptr<QueueMapping> gone;
    {
        std::lock_guard<std::mutex> g(q.lock);
        followDirectories(q);
        auto it = q.byName.find(name);
        if (it != q.byName.end()) {
            QueueMapping &m = *it->second;
            bool usable = !m.view.header->retired.load(std::memory_order_acquire) &&
                          (m.created || queueOsCoarseNowNs() - m.checkedNs.load(std::memory_order_relaxed) < kRecheckNs ||
                           queueCreatorAlive(m));
            if (usable) {
                out = it->second;
                return 0;
            }
            gone = std::move(it->second);
            q.byName.erase(it);
            q.epoch.fetch_add(1, std::memory_order_release);
        }
    }
    /* A queue whose creator is gone is cleared away now, so that the next
     * open of the name is answered by the index alone again. */
    if (gone && !gone->created && !queueCreatorAlive(*gone))
        queueReapGone(*gone);
    /* An absent queue is answered from the shared index, without a system call. */
    if (!queueIndexMayHold(queueIndexKey(name)))
        return HOST_ERR_QUEUE_ABSENT;
    std::shared_ptr<QueueMapping> mapping;
    HostStatus status = queueMapExisting(name, mapping);
    if (status != 0)
        return status;
    std::lock_guard<std::mutex> g(q.lock);
    followDirectories(q);
    auto it = q.byName.find(name);
    /* Another thread may have mapped it meanwhile; keep the one already shared. */
    if (it != q.byName.end() && it->second->fileIdentity == mapping->fileIdentity &&
        !it->second->view.header->retired.load())
        out = it->second;
    else
        out = q.byName[std::string(name)] = mapping;
    return 0;
}

/* Opens a handle by name: through this thread's cached entry when it may be
 * used without the table, else by the name's mapping found anew. */
HostStatus openByName(std::string_view name, HostHandle &out)
{
    Queues &q = queues();
    ThreadState &ts = threadState();
    const uint64_t epoch = q.epoch.load(std::memory_order_acquire);
    for (size_t i = 0; i < ts.entries.size(); i++)
        if (ts.entries[i]->name == name) {
            if (usableWithoutTable(*ts.entries[i], epoch))
                return openHandle(q, ts, ts.entries[i], out, false);
            ts.drop(i);
            break;
        }
    const unsigned directoriesSeen = directories().generation;
    std::shared_ptr<QueueMapping> mapping;
    HostStatus status = mappingByName(name, mapping);
    if (status != 0)
        return status;
    if (mapping->created) {
        /* The creator's handles are counted: its last close releases the queue. */
        std::lock_guard<std::mutex> g(q.lock);
        if (std::find(q.created.begin(), q.created.end(), mapping) == q.created.end())
            return HOST_ERR_QUEUE_ABSENT; /* released meanwhile */
        auto *e = new Entry();
        e->mapping = mapping;
        e->name = std::string(name);
        status = openHandle(q, ts, e, out, true);
        if (status == 0)
            mapping->creatorHandles++;
        unref(e); /* the handle keeps it */
        return status;
    }
    auto *e = new Entry();
    e->mapping = std::move(mapping);
    e->name = std::string(name);
    e->epoch = epoch;
    e->directories = directoriesSeen;
    if (ts.entries.size() >= kCachedEntries)
        ts.drop(0);
    ts.entries.push_back(e);
    return openHandle(q, ts, e, out, false);
}

/* Removes a created queue from the table; the caller releases it outside the lock. Lock held. */
void forgetCreated(Queues &q, const std::shared_ptr<QueueMapping> &mapping)
{
    for (auto it = q.created.begin(); it != q.created.end(); ++it)
        if (*it == mapping) {
            q.created.erase(it);
            break;
        }
    auto named = q.byName.find(mapping->name);
    if (named != q.byName.end() && named->second == mapping)
        q.byName.erase(named);
    q.epoch.fetch_add(1, std::memory_order_release);
    readerEpoch.fetch_add(1, std::memory_order_release);
}

uint32_t configuredCapacity(uint32_t quota)
{
    uint64_t capacity = quota;
    if (capacity == 0) {
        char value[32];
        capacity = kDefaultCapacity;
        if (HostConfigGet("HOSTRT_QUEUE_CAPACITY", value, sizeof value)) {
            char *end = nullptr;
            unsigned long long configured = strtoull(value, &end, 10);
            if (end != value && configured > 0)
                capacity = configured;
        }
    }
    if (capacity < kMinCapacity)
        capacity = kMinCapacity;
    if (capacity > kMaxCapacity)
        capacity = kMaxCapacity;
    /* A power of two, so that a position's ring offset is a mask. */
    uint64_t power = kMinCapacity;
    while (power < capacity)
        power <<= 1;
    return (uint32_t)power;
}

/* The table's lock is held across a fork, so the child finds the table
 * whole: a thread that held it at that moment, changing the cache or the
 * created queues, does not come along to finish. */
void lockBeforeFork()
{
    queues().lock.lock();
}
void unlockInParent()
{
    queues().lock.unlock();
}

void disownAllInChild()
{
    /* The lock the forking thread took comes along held, by a thread of the parent. */
    Queues &q = queues();
    new (&q.lock) std::mutex();
    for (auto &mapping : q.created) {
        queueDisownInChild(*mapping);
        /* Not the child's to read or to vouch for: an open by name maps the file again. */
        auto named = q.byName.find(mapping->name);
        if (named != q.byName.end() && named->second == mapping)
            q.byName.erase(named);
    }
    q.created.clear();
    readerEpoch.fetch_add(1);
    q.epoch.fetch_add(1);
    /* Only this thread came along: what the others were using is not in use any more. */
    Hazard *own = threadStateOf ? threadStateOf->hazard : nullptr;
    for (Hazard *h = q.hazards.load(); h; h = h->next)
        if (h != own) {
            h->entry.store(nullptr);
            h->taken.store(false);
        }
}

/* Polls until ready() answers nonzero or ns have passed; its last answer.
 * It looks only every kPollStepNs: each look pulls the writers' lines over,
 * so looking less often lets a burst's writers work in their own cache and
 * the reader then takes several messages at once. Between looks it gives
 * its processor to any thread waiting for one: the writers it waits for,
 * or the threads the reader feeds, may be that thread. */
template <typename Ready>
int pollFor(int64_t ns, Ready ready)
{
    int64_t now = queueOsNowNs();
    const int64_t end = now + ns;
    for (;;) {
        int r = ready();
        if (r || now >= end)
            return r;
        const int64_t next = now + kPollStepNs;
        do {
            std::this_thread::yield();
            now = queueOsNowNs();
        } while (now < next);
    }
}

/* True when a short poll is likely to pay before the reader sleeps: it took
 * more than one message since it last slept, so they come faster than it
 * wakes. A stream sparser than that makes the reader sleep at once, so it
 * does not spin between messages for nothing. */
bool pollLikelyToPay(QueueMapping &m)
{
    return m.reader.delivered.load(std::memory_order_relaxed) - m.restedAt.load(std::memory_order_relaxed) > 1;
}

[[maybe_unused]] const int atforkRegistered = (runAroundFork(lockBeforeFork, unlockInParent, disownAllInChild), 0);

}  // namespace

IdleWake queueIdleWait(int64_t timeoutNs)
{
    int64_t deadline = monotonicNs() + timeoutNs;
    bool polled = false;
    for (;;) {
        std::vector<std::shared_ptr<QueueMapping>> own;
        try {
            Queues &q = queues();
            std::lock_guard<std::mutex> g(q.lock);
            own = q.created;
        } catch (...) {
        }
        auto ready = [&]() -> int {
            for (auto &m : own) {
                if (m->view.header->quit.load(std::memory_order_acquire))
                    return 2;
                if (ringReady(m->view))
                    return 1;
            }
            return 0;
        };
        /* Once a pass: what another process wrote over the header is put
         * right (by this thread unless another one is reading right now). */
        for (auto &m : own) {
            std::unique_lock<ReadLock> reading(m->readLock, std::try_to_lock);
            if (reading && m->created) {
                ringRepair(m->view, m->reader, m->identity);
                queueRepairFile(*m);
            }
        }
        int r = ready();
        if (r)
            return r == 2 ? IdleWake::quit : IdleWake::message;
        int64_t remaining = deadline - queueOsNowNs();
        if (remaining <= 0 || stopSignalled())
            return IdleWake::timeout;
        int64_t slice = remaining < kIdleSliceNs ? remaining : kIdleSliceNs;
        if (own.empty()) {
            static std::atomic<uint32_t> nothing{0};
            queueOsWordWait(&nothing, 0, slice);
            continue;
        }
        /* Sleep on the first queue (the task's own); a put there wakes it. */
        QueueMapping &first = *own.front();
        QueueHeader *h = first.view.header;
        if (!polled && pollLikelyToPay(first)) {
            polled = true;
            pollFor(remaining < kPollNs ? remaining : kPollNs, ready);
            continue;
        }
        first.restedAt.store(first.reader.delivered.load(std::memory_order_relaxed), std::memory_order_relaxed);
        uint32_t announced = ringAnnounceSleep(first.view, slice);
        if (!ready())
            ringSleep(h, announced, slice);
    }
}

void queuesReleaseAll()
{
    std::vector<std::shared_ptr<QueueMapping>> own;
    std::vector<Entry *> closed;
    try {
        Queues &q = queues();
        std::lock_guard<std::mutex> g(q.lock);
        own.swap(q.created);
        q.byName.clear();
        q.epoch.fetch_add(1, std::memory_order_release);
        readerEpoch.fetch_add(1, std::memory_order_release);
        for (uint32_t i = 0; i < q.slotCount; i++) {
            Slot &slot = *slotAt(q, i);
            uint32_t state = slot.state.load(std::memory_order_acquire);
            if ((state & 1) && slot.state.compare_exchange_strong(state, state & ~1u, std::memory_order_seq_cst)) {
                closed.push_back(slot.entry.load(std::memory_order_relaxed));
                q.freeSlots.push_back(i);
            }
        }
    } catch (...) {
    }
    for (Entry *e : closed)
        unref(e);
    for (auto &m : own)
        queueRelease(*m);
}

}  // namespace hostrt

using namespace hostrt;

extern "C" HostStatus HostQueueCreate(const char *name, uint32_t quota, uint32_t options)
{
    (void)options;
    size_t length;
    HostStatus status = queueNameCheck(name, length);
    if (status != 0)
        return status;
    try {
        std::shared_ptr<QueueMapping> mapping;
        status = queueCreateFile(std::string_view(name, length), configuredCapacity(quota), mapping);
        if (status != 0)
            return status;
        Queues &q = queues();
        std::lock_guard<std::mutex> g(q.lock);
        followDirectories(q);
        q.created.push_back(mapping);
        q.byName[mapping->name] = mapping;
        return 0;
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

extern "C" HostStatus HostQueueOpen(const char *name, uint32_t options, HostHandle *outQueue)
{
    (void)options;
    if (!outQueue)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    *outQueue = 0;
    size_t length;
    HostStatus status = queueNameCheck(name, length);
    if (status != 0)
        return status;
    try {
        return openByName(std::string_view(name, length), *outQueue);
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

namespace hostrt {
namespace {

/* Every put but the common one below: the handle's entry and the thread's
 * lane may have to be found (and so allocated). */
[[gnu::noinline]] HostStatus putAnyWay(HostHandle queue, const void *bytes, uint16_t length)
{
    try {
        ThreadState &ts = threadState();
        Entry *e = putEntryOf(ts, queue);
        if (!e)
            return HOST_ERR_QUEUE_HANDLE;
        QueueMapping &m = *e->mapping;
        if (m.view.header->retired.load(std::memory_order_acquire))
            return HOST_ERR_QUEUE_ABSENT;
        return lanesPut(m.view, m.lanes, ts.laneFor(m), queueOsPid(), bytes, length);
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

/* The common put below found the lane its thread had alone taken back, in
 * the put: it goes on from there, through the same entry and home. */
[[gnu::noinline]] HostStatus putAfterLost(const void *bytes, uint16_t length)
{
    try {
        ThreadState &ts = *threadStateOf;
        QueueMapping &m = *ts.putEntry->mapping;
        return lanesPutAloneLost(m.view, m.lanes, ts.lanes.back().home, queueOsPid(), bytes, length);
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

}  // namespace
}  // namespace hostrt

extern "C" HostStatus HostQueuePut(HostHandle queue, uint16_t priority, const void *bytes, uint16_t length, uint32_t options)
{
    (void)priority;
    (void)options;
    if (!bytes && length)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    /* Through a handle of the entry this thread put through last, into the
     * lane it has alone; anything else that is found before the put goes
     * the general way. A lane lost in the put goes on where it is, without
     * looking at anything again (the thread is announced in its put), from
     * what the thread state still holds: so only the caller's values are
     * kept across the put. */
    ThreadState *ts = threadStateOf;
    Entry *e = ts ? keptPutEntry(*ts, queue) : nullptr;
    if (e && !ts->lanes.empty()) {
        QueueMapping &m = *e->mapping;
        ThreadLane &last = ts->lanes.back();
        if (last.mapping.get() == &m && !m.view.header->retired.load(std::memory_order_acquire)) {
            const HostStatus status = lanesPutAlone(m.view, m.lanes, last.home, queueOsPid(), bytes, length);
            if (status == kRingLaneLost)
                return putAfterLost(bytes, length);
            if (status != kLaneNotAlone)
                return status;
        }
    }
    return putAnyWay(queue, bytes, length);
}

namespace hostrt {
namespace {

/* A get that found the queue empty: looks again, and waits up to timeout
 * milliseconds (0: not at all) for a message or a quit request. */
[[gnu::noinline]] HostStatus getOrWait(QueueMapping &m, void *buffer, uint16_t size, uint32_t timeout,
                                       uint16_t *outLength)
{
    QueueHeader *h = m.view.header;
    const int64_t deadline = timeout ? queueOsNowNs() + (int64_t)timeout * 1000000 : 0;
    bool polled = false;
    auto ready = [&] { return ringReady(m.view) || h->quit.load(std::memory_order_seq_cst) ? 1 : 0; };
    for (;;) {
        int64_t remaining;
        {
            /* Held for the look and the repairs, not for the wait: another
             * thread of the reader may get meanwhile. */
            std::lock_guard<ReadLock> g(m.readLock);
            /* A message longer than the buffer is delivered cut (and counted so). */
            HostStatus status = ringGet(m.view, m.reader, buffer, size, outLength, nullptr);
            if (status != HOST_ERR_QUEUE_EMPTY)
                return status;
            /* Messages are drained first; a quit request answers once the queue is empty. */
            if (h->quit.load(std::memory_order_acquire))
                return HOST_ERR_QUEUE_QUIT;
            remaining = timeout ? deadline - queueOsNowNs() : 0;
            if (remaining <= 0)
                return HOST_ERR_QUEUE_EMPTY;
            ringRepair(m.view, m.reader, m.identity);
            queueRepairFile(m);
        }
        if (!polled && pollLikelyToPay(m)) {
            polled = true;
            pollFor(remaining < kPollNs ? remaining : kPollNs, ready);
            continue;
        }
        m.restedAt.store(m.reader.delivered.load(std::memory_order_relaxed), std::memory_order_relaxed);
        int64_t slice = remaining < kIdleSliceNs ? remaining : kIdleSliceNs;
        uint32_t announced = ringAnnounceSleep(m.view, slice);
        if (!ready())
            ringSleep(h, announced, slice);
    }
}

}  // namespace
}  // namespace hostrt

namespace hostrt {
namespace {

/* A get from the creator's own mapping. */
__attribute__((always_inline)) inline HostStatus getFrom(QueueMapping &m, void *buffer, uint16_t size,
                                                         uint32_t timeout, uint16_t *outLength)
{
    /* Only the creator reads its queue. */
    if (!m.created.load(std::memory_order_relaxed)) {
        if (outLength)
            *outLength = 0;
        return HOST_ERR_QUEUE_DENIED;
    }
    HostStatus status;
    {
        /* A waiting message is taken before anything of a wait is set up. */
        std::lock_guard<ReadLock> g(m.readLock);
        status = ringGet(m.view, m.reader, buffer, size, outLength, nullptr);
    }
    if (status != HOST_ERR_QUEUE_EMPTY)
        return status;
    return getOrWait(m, buffer, size, timeout, outLength);
}

/* A get by a thread whose lookup does not hold the handle. */
[[gnu::noinline]] HostStatus getLookingUp(HostHandle queue, void *buffer, uint16_t size, uint32_t timeout,
                                          uint16_t *outLength)
{
    if (outLength)
        *outLength = 0;
    QueueMapping *mapping;
    try {
        mapping = readerMappingOf(queue);
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
    if (!mapping)
        return HOST_ERR_QUEUE_HANDLE;
    return getFrom(*mapping, buffer, size, timeout, outLength);
}

}  // namespace
}  // namespace hostrt

extern "C" HostStatus HostQueueGet(HostHandle queue, void *buffer, uint16_t size, uint32_t options, uint32_t timeout,
                                   uint16_t *outLength)
{
    (void)options;
    const ReaderLookup &lookup = readerLookup;
    if (lookup.handle != queue || queue == 0 || lookup.epoch != readerEpoch.load(std::memory_order_acquire))
        return getLookingUp(queue, buffer, size, timeout, outLength);
    return getFrom(*lookup.mapping, buffer, size, timeout, outLength);
}

extern "C" HostStatus HostQueueClose(HostHandle queue, uint32_t options)
{
    (void)options;
    if ((queue & 0xFFFF) == 0 || (queue >> 16) == 0)
        return HOST_ERR_QUEUE_HANDLE;
    try {
        Queues &q = queues();
        ThreadState &ts = threadState();
        const uint32_t index = (queue & 0xFFFF) - 1;
        Slot *slot = slotAt(q, index);
        uint32_t open = (queue & 0xFFFF0000u) | 1;
        /* One close wins; the slot is this thread's to hand out again from then on. */
        if (!slot || !slot->state.compare_exchange_strong(open, open & ~1u, std::memory_order_seq_cst))
            return HOST_ERR_QUEUE_HANDLE;
        Entry *e = slot->entry.load(std::memory_order_relaxed);
        ts.freeSlots.push_back(index);
        std::shared_ptr<QueueMapping> release;
        if (ts.freeSlots.size() > kKeptSlots || e->mapping->created) {
            std::lock_guard<std::mutex> g(q.lock);
            while (ts.freeSlots.size() > kKeptSlots / 2) {
                q.freeSlots.push_back(ts.freeSlots.back());
                ts.freeSlots.pop_back();
            }
            QueueMapping &m = *e->mapping;
            if (m.created) {
                readerEpoch.fetch_add(1, std::memory_order_release);
                /* The creator's last handle releases the queue. */
                if (m.creatorHandles > 0 && --m.creatorHandles == 0) {
                    release = e->mapping;
                    forgetCreated(q, release);
                }
            }
        }
        unref(e);
        if (release)
            queueRelease(*release);
        return 0;
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

extern "C" int HostQueueQuitPending(HostHandle queue)
{
    try {
        HeldEntry held(queue);
        return held.get() && held.get()->mapping->view.header->quit.load(std::memory_order_acquire) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" uint32_t HostServerListQueues(void (*visit)(const HostServerQueueInfo *queue, void *context), void *context)
{
    try {
        return queueListFiles(visit, context);
    } catch (...) {
        return 0;
    }
}

extern "C" HostStatus HostServerQueueRequestQuit(const char *name)
{
    size_t length;
    HostStatus status = queueNameCheck(name, length);
    if (status != 0)
        return status;
    try {
        std::shared_ptr<QueueMapping> mapping;
        status = mappingByName(std::string_view(name, length), mapping);
        if (status != 0)
            return status;
        mapping->view.header->quit.store(1, std::memory_order_release);
        ringWake(mapping->view.header);
        return 0;
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}
