/*
 * queue_index.cpp - the shared index of queue names (see queue_index.h):
 * an open-addressed table of name hashes with reference counts, in the file
 * ".index" beside the queue files. A zero-filled file is an empty index.
 */
#include "queue_index.h"

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hostrt {

namespace {

constexpr uint32_t kIndexSlots = 4096;
constexpr uint64_t kEmpty = 0;
constexpr uint64_t kRemoved = 1;

struct IndexSlot {
    std::atomic<uint64_t> key; /* kEmpty, kRemoved, or a name's key */
    uint32_t references;       /* queue files of that key (create lock) */
    uint32_t unused;
};

struct IndexFile {
    std::atomic<uint32_t> overflow; /* some key found no slot: every lookup may hold */
    uint32_t reserved[15];
    IndexSlot slots[kIndexSlots];
};
static_assert(sizeof(IndexSlot) == 16, "index slot size");
static_assert(sizeof(IndexFile) == 64 + 16 * kIndexSlots, "index file size");

struct Mapped {
    IndexFile *file;
    unsigned generation;
};

std::mutex mapLock;
std::atomic<const Mapped *> mapped{nullptr};

/* Maps the index of the current runtime directory, making it when missing; null when it cannot be had. */
IndexFile *indexFile()
{
    unsigned generation = directories().generation;
    const Mapped *m = mapped.load(std::memory_order_acquire);
    if (m && m->generation == generation)
        return m->file;
    std::lock_guard<std::mutex> g(mapLock);
    m = mapped.load(std::memory_order_acquire);
    if (m && m->generation == generation)
        return m->file;
    std::string dir;
    if (ensureRuntimeSubdir("queues", dir) != 0)
        return nullptr;
    int fd = open((dir + "/.index").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st;
    void *base = MAP_FAILED;
    /* Growing a new file zero-fills it, which is an empty index; another process doing the same does no harm. */
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() &&
        ((size_t)st.st_size >= sizeof(IndexFile) || ftruncate(fd, sizeof(IndexFile)) == 0))
        base = mmap(nullptr, sizeof(IndexFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (base == MAP_FAILED)
        return nullptr;
    /* Earlier mappings stay (and reachable): another thread may still be reading one. */
    static std::vector<const Mapped *> *earlier = new std::vector<const Mapped *>();
    if (m)
        earlier->push_back(m);
    mapped.store(new Mapped{static_cast<IndexFile *>(base), generation}, std::memory_order_release);
    return static_cast<IndexFile *>(base);
}

}  // namespace

uint64_t queueIndexKey(std::string_view name)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h > kRemoved ? h : h + 2;
}

bool queueIndexMayHold(uint64_t key)
{
    IndexFile *index = nullptr;
    try {
        index = indexFile();
    } catch (...) {
    }
    if (!index || index->overflow.load(std::memory_order_acquire))
        return true;
    for (uint32_t i = 0, slot = (uint32_t)(key % kIndexSlots); i < kIndexSlots; i++, slot = (slot + 1) % kIndexSlots) {
        uint64_t k = index->slots[slot].key.load(std::memory_order_acquire);
        if (k == key)
            return true;
        if (k == kEmpty)
            return false;
    }
    return true;
}

void queueIndexAdd(uint64_t key)
{
    IndexFile *index = indexFile();
    if (!index)
        return;
    IndexSlot *free = nullptr;
    for (uint32_t i = 0, slot = (uint32_t)(key % kIndexSlots); i < kIndexSlots; i++, slot = (slot + 1) % kIndexSlots) {
        IndexSlot &s = index->slots[slot];
        uint64_t k = s.key.load(std::memory_order_relaxed);
        if (k == key) {
            s.references++;
            return;
        }
        if (k == kRemoved && !free)
            free = &s;
        if (k == kEmpty) {
            if (!free)
                free = &s;
            break;
        }
    }
    if (!free) {
        index->overflow.store(1, std::memory_order_release);
        return;
    }
    free->references = 1;
    free->key.store(key, std::memory_order_release);
}

void queueIndexRemove(uint64_t key)
{
    IndexFile *index = indexFile();
    if (!index)
        return;
    for (uint32_t i = 0, slot = (uint32_t)(key % kIndexSlots); i < kIndexSlots; i++, slot = (slot + 1) % kIndexSlots) {
        IndexSlot &s = index->slots[slot];
        uint64_t k = s.key.load(std::memory_order_relaxed);
        if (k == kEmpty)
            return;
        if (k == key) {
            if (s.references > 0 && --s.references == 0)
                s.key.store(kRemoved, std::memory_order_release);
            return;
        }
    }
}

}  // namespace hostrt
