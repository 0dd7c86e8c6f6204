/*
 * queue_index.cpp - the shared index of queue names (see
 * queue_index.h): an open-addressed table of keys with reference counts, in
 * shared memory that the file ".index" beside the queue files names (see
 * IndexPage). A zero-filled table is an empty index. Only processes that create queues create the file; one that only
 * opens them treats a missing index as "no queue" and looks for the file
 * again at most every kMissingRecheckNs.
 */
#include "queue_index.h"
#include "queue_os.h"

#include <map>
#include <mutex>
#include <new>

namespace hostrt {

namespace {

constexpr uint32_t kIndexSlots = 4096;
constexpr uint64_t kEmpty = 0;
constexpr uint64_t kRemoved = 1;
constexpr int64_t kMissingRecheckNs = 50 * 1000000LL;

struct IndexSlot {
    std::atomic<uint64_t> key; /* kEmpty, kRemoved, or a key */
    /* Queue files of that key; written under the directory lock, which is a
     * lock between processes: atomic, so that threads of one process that
     * take it in turn write it as any two processes do. */
    std::atomic<uint32_t> references;
    uint32_t unused;
};

/* The file ".index" is this page alone, read without mapping it; the table
 * lives in shared memory that cannot shrink, which the page names (where
 * that memory is the file itself, the page is the table's first bytes). */
constexpr uint32_t kIndexMagic = 0x58444948u; /* "HIDX" */
constexpr uint32_t kIndexVersion = 2;
struct IndexPage {
    uint32_t magic;
    uint32_t version;
    OsRegionLocator region;
};

struct IndexFile {
    IndexPage page;
    std::atomic<uint32_t> overflow; /* some key found no slot: every lookup may hold */
    uint32_t reserved[7];
    IndexSlot slots[kIndexSlots];
};
static_assert(sizeof(IndexSlot) == 16, "index slot size");
static_assert(sizeof(IndexFile) == 64 + 16 * kIndexSlots, "index file size");

constexpr uint64_t kIndexBytes = (sizeof(IndexFile) + 4095) & ~(uint64_t)4095;
/* A process that maps the index looks at the page again this often: the
 * process that made the table may have ended, and a new one replaced it. */
constexpr int64_t kRecheckNs = 50 * 1000000LL;

struct Mapped {
    IndexFile *file;
    unsigned generation;
    uint64_t identity;     /* of the table's shared memory */
    uint64_t fileIdentity; /* of the file that named it */
    OsFile region;     /* kept open by the process that made it, so others reach it */
    mutable std::atomic<int64_t> checkedNs;
};

std::mutex mapLock;
std::atomic<const Mapped *> mapped{nullptr};

/* Held across a fork: a thread that held it then does not come along to
 * let go of it, and the child's first lookup would wait for it for ever. */
void lockBeforeFork()
{
    mapLock.lock();
}
void unlockInParent()
{
    mapLock.unlock();
}
void freshLockInChild()
{
    new (&mapLock) std::mutex(); /* held by a thread of the parent */
}
[[maybe_unused]] const int atforkRegistered = (runAroundFork(lockBeforeFork, unlockInParent, freshLockInChild), 0);
/* When a process without the index last looked for its file (coarse clock), and for which directories. */
std::atomic<int64_t> missingSeenNs{0};
std::atomic<unsigned> missingGeneration{~0u};
/* The index file is there but unusable (not this user's regular file, or
 * its table unreachable): lookups then say "may hold" and the queue files
 * decide, until a create or a listing makes a new one. */
std::atomic<bool> unusable{false};

/* Reads the page of an open index file; false when it is not one. */
bool readIndexPage(OsFile file, IndexPage &page)
{
    return queueOsReadAt(file, 0, &page, sizeof page) && page.magic == kIndexMagic && page.version == kIndexVersion;
}

/* A new table in shared memory, named by a new page; kNoFile when it cannot be made. */
OsFile makeTable(const std::string &path, OsRegionLocator &where)
{
    OsFile file = queueOsCreateNew(path);
    if (file == kNoFile)
        return kNoFile;
    OsFile region = queueOsCreateRegion(file, kIndexBytes, where);
    IndexPage page = {kIndexMagic, kIndexVersion, where};
    if (region != kNoFile && !queueOsWriteAt(file, 0, &page, sizeof page)) {
        queueOsClose(region);
        region = kNoFile;
    }
    queueOsClose(file);
    if (region == kNoFile)
        queueOsRemove(path);
    return region;
}

/* Maps the index of the current runtime directory; with create (directory
 * lock held), makes the directories, the file and the table when missing or
 * unusable. Null when it cannot be had. */
IndexFile *indexFile(bool create)
{
    unsigned generation = directories().generation;
    const Mapped *m = mapped.load(std::memory_order_acquire);
    const int64_t now = queueOsCoarseNowNs();
    if (m && m->generation == generation && now - m->checkedNs.load(std::memory_order_relaxed) < kRecheckNs)
        return m->file;
    if (!create && missingGeneration.load(std::memory_order_relaxed) == generation &&
        now - missingSeenNs.load(std::memory_order_relaxed) < kMissingRecheckNs)
        return nullptr;
    std::lock_guard<std::mutex> g(mapLock);
    m = mapped.load(std::memory_order_acquire);
    std::string dir = directories().runtime + "/queues";
    if (create && ensureRuntimeSubdir("queues", dir) != 0)
        return nullptr;
    std::string path = dir + "/.index";
    auto missing = [&]() -> IndexFile * {
        missingSeenNs.store(queueOsCoarseNowNs(), std::memory_order_relaxed);
        missingGeneration.store(generation, std::memory_order_relaxed);
        return nullptr;
    };
    OsFile file = kNoFile;
    OsOpen opened = queueOsOpen(path, file);
    OsRegionLocator where;
    OsFile region = kNoFile;
    OsFile own = kNoFile;
    uint64_t fileIdentity = 0;
    if (opened == OsOpen::ok) {
        OsFileFacts facts;
        IndexPage page;
        bool known = queueOsFacts(file, facts);
        /* The same file as when this process mapped its table: nothing to look at again. */
        if (known && m && m->generation == generation && m->fileIdentity == facts.identity) {
            queueOsClose(file);
            m->checkedNs.store(now, std::memory_order_relaxed);
            return m->file;
        }
        bool ours = known && facts.ownedByUs;
        if (!ours)
            reportStrangeRuntimeFile(path);
        fileIdentity = facts.identity;
        if (ours && readIndexPage(file, page)) {
            where = page.region;
            region = queueOsOpenRegion(file, where, kIndexBytes);
        }
        queueOsClose(file);
        if (region == kNoFile && m && m->generation == generation && m->identity == where.identity) {
            m->checkedNs.store(now, std::memory_order_relaxed); /* the same table, still mapped here */
            return m->file;
        }
        if (region == kNoFile && create)
            queueOsRemove(path); /* a new table replaces the one nobody can reach */
    }
    if (region == kNoFile && create) {
        region = own = makeTable(path, where);
        queueOsIdentityOf(path, fileIdentity);
    }
    if (region == kNoFile) {
        unusable.store(opened == OsOpen::ok, std::memory_order_relaxed);
        return missing();
    }
    unusable.store(false, std::memory_order_relaxed);
    if (m && m->generation == generation && m->identity == where.identity) {
        queueOsClose(region);
        m->checkedNs.store(now, std::memory_order_relaxed);
        return m->file;
    }
    void *base = queueOsMap(region, kIndexBytes, true);
    if (own == kNoFile)
        queueOsClose(region);
    if (!base) {
        queueOsClose(own);
        return nullptr;
    }
    /* Earlier mappings stay (and reachable): another thread may still be reading one. */
    static std::vector<const Mapped *> *earlier = new std::vector<const Mapped *>();
    if (m)
        earlier->push_back(m);
    auto *fresh = new Mapped{static_cast<IndexFile *>(base), generation, where.identity, fileIdentity, own, {now}};
    mapped.store(fresh, std::memory_order_release);
    return fresh->file;
}

uint32_t home(uint64_t key)
{
    return (uint32_t)(key % kIndexSlots);
}

/* Tombstones right before an empty slot end no probe chain: they become empty again. */
void trimTombstones(IndexFile *index, uint32_t slot)
{
    while (index->slots[(slot + 1) % kIndexSlots].key.load(std::memory_order_relaxed) == kEmpty &&
           index->slots[slot].key.load(std::memory_order_relaxed) == kRemoved) {
        index->slots[slot].key.store(kEmpty, std::memory_order_release);
        slot = (slot + kIndexSlots - 1) % kIndexSlots;
    }
}

/* Sets the references of key (0 removes it); false when a new key finds no slot. */
bool setReferences(IndexFile *index, uint64_t key, uint32_t references)
{
    IndexSlot *free = nullptr;
    for (uint32_t i = 0, slot = home(key); i < kIndexSlots; i++, slot = (slot + 1) % kIndexSlots) {
        IndexSlot &s = index->slots[slot];
        uint64_t k = s.key.load(std::memory_order_relaxed);
        if (k == key) {
            if (references) {
                s.references.store(references, std::memory_order_relaxed);
            } else {
                s.references.store(0, std::memory_order_relaxed);
                s.key.store(kRemoved, std::memory_order_release);
                trimTombstones(index, slot);
            }
            return true;
        }
        if (k == kRemoved && !free)
            free = &s;
        if (k == kEmpty) {
            if (!free)
                free = &s;
            break;
        }
    }
    if (!references)
        return true;
    if (!free)
        return false;
    free->references.store(references, std::memory_order_relaxed);
    free->key.store(key, std::memory_order_release);
    return true;
}

uint32_t referencesOf(IndexFile *index, uint64_t key)
{
    for (uint32_t i = 0, slot = home(key); i < kIndexSlots; i++, slot = (slot + 1) % kIndexSlots) {
        uint64_t k = index->slots[slot].key.load(std::memory_order_relaxed);
        if (k == key)
            return index->slots[slot].references.load(std::memory_order_relaxed);
        if (k == kEmpty)
            return 0;
    }
    return 0;
}

}  // namespace

bool queueIndexMayHold(uint64_t key)
{
    IndexFile *index = nullptr;
    try {
        index = indexFile(false);
    } catch (...) {
        return true;
    }
    if (!index)
        return unusable.load(std::memory_order_relaxed); /* no index: no queue was ever created here */
    if (index->overflow.load(std::memory_order_acquire))
        return true;
    for (uint32_t i = 0, slot = home(key); i < kIndexSlots; i++, slot = (slot + 1) % kIndexSlots) {
        uint64_t k = index->slots[slot].key.load(std::memory_order_acquire);
        if (k == key)
            return true;
        if (k == kEmpty)
            return false;
    }
    return true;
}

void queueIndexLookAgain()
{
    missingGeneration.store(~0u, std::memory_order_relaxed);
    /* The table this process maps may be one whose maker ended, which a
     * create has just replaced (and entered its queue in): the file is read
     * again, not trusted for the rest of its 50 ms. */
    if (const Mapped *m = mapped.load(std::memory_order_acquire))
        m->checkedNs.store(0, std::memory_order_relaxed);
}

void queueIndexAdd(uint64_t key)
{
    IndexFile *index = indexFile(true);
    if (index && !setReferences(index, key, referencesOf(index, key) + 1))
        index->overflow.store(1, std::memory_order_release);
}

void queueIndexRemove(uint64_t key)
{
    IndexFile *index = indexFile(true);
    if (!index)
        return;
    uint32_t references = referencesOf(index, key);
    if (references > 0)
        setReferences(index, key, references - 1);
}

void queueIndexReconcile(const std::vector<uint64_t> &keys)
{
    IndexFile *index = indexFile(true);
    if (!index)
        return;
    std::map<uint64_t, uint32_t> wanted;
    for (uint64_t key : keys)
        wanted[key]++;
    /* Additions first, removals after: a lookup never finds a present queue missing. */
    bool fits = true;
    for (auto &[key, references] : wanted)
        fits &= setReferences(index, key, references);
    for (uint32_t slot = 0; slot < kIndexSlots; slot++) {
        uint64_t k = index->slots[slot].key.load(std::memory_order_relaxed);
        if (k != kEmpty && k != kRemoved && wanted.find(k) == wanted.end())
            setReferences(index, k, 0);
    }
    index->overflow.store(fits ? 0 : 1, std::memory_order_release);
}

}  // namespace hostrt
