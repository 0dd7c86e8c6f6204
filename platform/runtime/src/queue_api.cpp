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

#include <cstdlib>
#include <new>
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
/* While a claim waits to be committed, the reader looks again this often. */
constexpr int64_t kWaitingSliceNs = 1000000;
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

struct Slot {
    uint16_t generation = 0;
    bool used = false;
    bool readerLookup = false; /* a reader thread keeps a lookup of this handle */
    std::shared_ptr<QueueMapping> mapping;
};

struct Queues {
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<QueueMapping>, NameHash, NameEqual> byName;
    std::vector<Slot> slots;
    std::vector<uint32_t> freeSlots;
    std::vector<std::shared_ptr<QueueMapping>> created; /* in the order of creation */
    unsigned directoryGeneration = 0;
    /* Changed (under the lock) whenever a handle a reader keeps goes; read by
     * every get, so it keeps away from the lines that opens and closes write. */
    alignas(64) std::atomic<uint64_t> readerEpoch{0};
};

/* A reader thread's lookup of its own handle, kept until that handle (or
 * another one a reader keeps) is closed: the reader then shares no lock and
 * no reference count with the writer threads of its process. It keeps the
 * mapping alive, so a get that races with the close works on the queue as it
 * was; the mapping goes with the thread's next lookup or its end. */
struct ReaderLookup {
    HostHandle handle = 0;
    uint64_t epoch = 0;
    std::shared_ptr<QueueMapping> mapping;
};

/* Never destroyed: the end of the process still releases queues through it. */
Queues &queues()
{
    static Queues *q = new Queues();
    return *q;
}

/* The cache belongs to one data directory; HostRuntimeInit may have moved it. Lock held. */
void followDirectories(Queues &q)
{
    unsigned generation = directories().generation;
    if (q.directoryGeneration != generation) {
        q.byName.clear();
        q.directoryGeneration = generation;
    }
}

/* Lock held. */
HostStatus allocateHandle(Queues &q, std::shared_ptr<QueueMapping> mapping, HostHandle &out)
{
    uint32_t index;
    if (!q.freeSlots.empty()) {
        index = q.freeSlots.back();
        q.freeSlots.pop_back();
    } else {
        if (q.slots.size() >= kMaxSlots)
            return HOSTRT_ERR_NO_MEMORY;
        index = (uint32_t)q.slots.size();
        q.slots.emplace_back();
    }
    Slot &slot = q.slots[index];
    if (++slot.generation == 0)
        slot.generation = 1;
    slot.used = true;
    slot.readerLookup = false;
    if (mapping->created)
        mapping->creatorHandles++;
    slot.mapping = std::move(mapping);
    out = ((uint32_t)slot.generation << 16) | (index + 1);
    return 0;
}

/* Lock held; null for an unknown or closed handle. */
Slot *findSlot(Queues &q, HostHandle handle)
{
    uint32_t index = (handle & 0xFFFF) - 1;
    if ((handle & 0xFFFF) == 0 || index >= q.slots.size())
        return nullptr;
    Slot &slot = q.slots[index];
    if (!slot.used || slot.generation != (handle >> 16))
        return nullptr;
    return &slot;
}

std::shared_ptr<QueueMapping> mappingOf(HostHandle handle)
{
    Queues &q = queues();
    std::lock_guard<std::mutex> g(q.lock);
    Slot *slot = findSlot(q, handle);
    return slot ? slot->mapping : nullptr;
}

/* The mapping of a handle for a get; null for an unknown or closed handle.
 * Only creators' handles stay in the lookup, and the close of a handle kept
 * there changes the epoch. */
QueueMapping *readerMappingOf(HostHandle handle)
{
    static thread_local ReaderLookup lookup;
    Queues &q = queues();
    if (lookup.handle == handle && handle != 0 && lookup.epoch == q.readerEpoch.load(std::memory_order_acquire))
        return lookup.mapping.get();
    std::lock_guard<std::mutex> g(q.lock);
    Slot *slot = findSlot(q, handle);
    lookup.mapping = slot ? slot->mapping : nullptr;
    lookup.epoch = q.readerEpoch.load(std::memory_order_relaxed);
    lookup.handle = lookup.mapping && lookup.mapping->created ? handle : 0;
    if (lookup.handle)
        slot->readerLookup = true;
    return lookup.mapping.get();
}

/* A usable mapping of the named live queue: the cached one, or a fresh one.
 * With outHandle, a handle to it is made under the same hold of the lock. */
HostStatus mappingByName(std::string_view name, std::shared_ptr<QueueMapping> &out, HostHandle *outHandle = nullptr)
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
                if (outHandle)
                    return allocateHandle(q, it->second, *outHandle);
                out = it->second;
                return 0;
            }
            gone = std::move(it->second);
            q.byName.erase(it);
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
    return outHandle ? allocateHandle(q, out, *outHandle) : (HostStatus)0;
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

void disownAllInChild()
{
    /* The child starts with a fresh lock: another thread may have held it at fork. */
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
    q.readerEpoch.fetch_add(1);
}

/* Polls until ready() answers nonzero or ns have passed; its last answer.
 * It looks only every kPollStepNs: each look pulls the writers' lines over,
 * so looking less often lets a burst's writers work in their own cache and
 * the reader then takes several messages at once. */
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
            pollPause();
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

[[maybe_unused]] const int atforkRegistered = (runInForkedChild(disownAllInChild), 0);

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
        bool waiting = false;
        auto ready = [&]() -> int {
            waiting = false;
            for (auto &m : own) {
                if (m->view.header->quit.load(std::memory_order_acquire))
                    return 2;
                RingLook look = ringLook(m->view, m->reader);
                if (look == RingLook::ready)
                    return 1;
                waiting |= look == RingLook::waiting;
            }
            return 0;
        };
        /* Once a pass: what another process wrote over the header is put right. */
        for (auto &m : own)
            if (m->created)
                ringRepair(m->view, m->reader, m->identity);
        int r = ready();
        if (r)
            return r == 2 ? IdleWake::quit : IdleWake::message;
        int64_t remaining = deadline - queueOsNowNs();
        if (remaining <= 0 || stopSignalled())
            return IdleWake::timeout;
        /* A claim still being written is looked at again soon: its writer may be gone. */
        const int64_t sliceLimit = waiting ? kWaitingSliceNs : kIdleSliceNs;
        int64_t slice = remaining < sliceLimit ? remaining : sliceLimit;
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
        uint32_t announced = ringAnnounceSleep(h);
        if (!ready())
            ringSleep(h, announced, slice);
    }
}

void queuesReleaseAll()
{
    std::vector<std::shared_ptr<QueueMapping>> own;
    try {
        Queues &q = queues();
        std::lock_guard<std::mutex> g(q.lock);
        own.swap(q.created);
        q.byName.clear();
        q.readerEpoch.fetch_add(1, std::memory_order_release);
        for (Slot &slot : q.slots)
            if (slot.used) {
                slot.used = false;
                slot.mapping.reset();
            }
        q.freeSlots.clear();
        for (uint32_t i = (uint32_t)q.slots.size(); i > 0; i--)
            q.freeSlots.push_back(i - 1);
    } catch (...) {
    }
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
        std::shared_ptr<QueueMapping> mapping;
        return mappingByName(std::string_view(name, length), mapping, outQueue);
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

extern "C" HostStatus HostQueuePut(HostHandle queue, uint16_t priority, const void *bytes, uint16_t length, uint32_t options)
{
    (void)priority;
    (void)options;
    if (!bytes && length)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    std::shared_ptr<QueueMapping> mapping;
    try {
        mapping = mappingOf(queue);
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
    if (!mapping)
        return HOST_ERR_QUEUE_HANDLE;
    if (mapping->view.header->retired.load(std::memory_order_acquire))
        return HOST_ERR_QUEUE_ABSENT;
    return ringPut(mapping->view, mapping->headSeen, queueOsPid(), bytes, length);
}

extern "C" HostStatus HostQueueGet(HostHandle queue, void *buffer, uint16_t size, uint32_t options, uint32_t timeout,
                                   uint16_t *outLength)
{
    (void)options;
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
    /* Only the creator reads its queue. */
    if (!mapping->created)
        return HOST_ERR_QUEUE_DENIED;
    QueueMapping &m = *mapping;
    QueueHeader *h = m.view.header;
    std::lock_guard<std::mutex> g(m.readLock);
    int64_t deadline = timeout ? queueOsNowNs() + (int64_t)timeout * 1000000 : 0;
    bool polled = false;
    bool waiting = false;
    auto ready = [&] {
        RingLook look = ringLook(m.view, m.reader);
        waiting = look == RingLook::waiting;
        return look == RingLook::ready || h->quit.load(std::memory_order_seq_cst) ? 1 : 0;
    };
    for (;;) {
        /* A message longer than the buffer is delivered cut (and counted so). */
        HostStatus status = ringGet(m.view, m.reader, buffer, size, outLength, nullptr);
        if (status != HOST_ERR_QUEUE_EMPTY)
            return status;
        /* Messages are drained first; a quit request answers once the queue is empty. */
        if (h->quit.load(std::memory_order_acquire))
            return HOST_ERR_QUEUE_QUIT;
        int64_t remaining = timeout ? deadline - queueOsNowNs() : 0;
        if (remaining <= 0)
            return HOST_ERR_QUEUE_EMPTY;
        ringRepair(m.view, m.reader, m.identity);
        if (!polled && pollLikelyToPay(m)) {
            polled = true;
            pollFor(remaining < kPollNs ? remaining : kPollNs, ready);
            continue;
        }
        m.restedAt.store(m.reader.delivered.load(std::memory_order_relaxed), std::memory_order_relaxed);
        uint32_t announced = ringAnnounceSleep(h);
        if (!ready()) {
            /* A claim still being written is looked at again soon: its writer may be gone. */
            int64_t slice = waiting && remaining > kWaitingSliceNs ? kWaitingSliceNs : remaining;
            ringSleep(h, announced, slice < kIdleSliceNs ? slice : kIdleSliceNs);
        }
    }
}

extern "C" HostStatus HostQueueClose(HostHandle queue, uint32_t options)
{
    (void)options;
    std::shared_ptr<QueueMapping> release;
    {
        Queues &q = queues();
        std::lock_guard<std::mutex> g(q.lock);
        Slot *slot = findSlot(q, queue);
        if (!slot)
            return HOST_ERR_QUEUE_HANDLE;
        std::shared_ptr<QueueMapping> mapping = std::move(slot->mapping);
        slot->used = false;
        q.freeSlots.push_back((queue & 0xFFFF) - 1);
        if (slot->readerLookup)
            q.readerEpoch.fetch_add(1, std::memory_order_release);
        /* The creator's last handle releases the queue. */
        if (mapping->created && mapping->creatorHandles > 0 && --mapping->creatorHandles == 0) {
            forgetCreated(q, mapping);
            release = std::move(mapping);
        }
    }
    if (release)
        queueRelease(*release);
    return 0;
}

extern "C" int HostQueueQuitPending(HostHandle queue)
{
    try {
        std::shared_ptr<QueueMapping> mapping = mappingOf(queue);
        return mapping && mapping->view.header->quit.load(std::memory_order_acquire) ? 1 : 0;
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
