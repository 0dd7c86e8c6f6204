/*
 * queue_file.cpp - queue files: naming, creating (and taking over), mapping
 * for writers, the creator-alive test, release, the directory sweep and the
 * listing (see queue_file.h). Shared code: the system is reached through
 * queue_os.h only.
 */
#include "queue_file.h"
#include "queue_index.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace hostrt {

namespace {

/* Longest encoded name kept readable; longer names become a hash. */
constexpr size_t kReadableNameBytes = 200;
/* How long a create tries for the directory lock before it answers "try once more". */
constexpr int64_t kDirectoryLockTryNs = 200 * 1000000LL;
constexpr int64_t kDirectoryLockStepNs = 1000000;

const char kTemporaryPrefix[] = ".new.";

std::atomic<uint32_t> temporaryCounter{0};

uint64_t nameHash(std::string_view text)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

bool keptAsIs(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

/* Calls emit(byte) for each byte of the file name of a queue name, without
 * building it: "MQ$VELA" -> "q.MQ%24VELA" (letters, digits, '-', '_' and '.'
 * stay, the rest is %XX); an encoding longer than kReadableNameBytes becomes
 * "h.<FNV-1a 64 of the name, 16 hex digits>". */
template <typename Emit>
void encodeFileName(std::string_view name, Emit emit)
{
    static const char hex[] = "0123456789ABCDEF";
    size_t length = 2;
    for (unsigned char c : name)
        length += keptAsIs(c) ? 1 : 3;
    if (length > kReadableNameBytes) {
        static const char lower[] = "0123456789abcdef";
        uint64_t h = nameHash(name);
        emit('h');
        emit('.');
        for (int shift = 60; shift >= 0; shift -= 4)
            emit(lower[(h >> shift) & 15]);
        return;
    }
    emit('q');
    emit('.');
    for (unsigned char c : name) {
        if (keptAsIs(c)) {
            emit((char)c);
        } else {
            emit('%');
            emit(hex[c >> 4]);
            emit(hex[c & 15]);
        }
    }
}

std::string fileName(std::string_view name)
{
    std::string out;
    encodeFileName(name, [&](char c) { out += c; });
    return out;
}

/* The queue name of a readable file name ("q.MQ%24VELA" -> "MQ$VELA"); false for a hashed one or a malformed one. */
bool decodeFileName(std::string_view file, std::string &name)
{
    auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    if (file.size() < 3 || file.compare(0, 2, "q.") != 0)
        return false;
    name.clear();
    for (size_t i = 2; i < file.size(); i++) {
        if (file[i] != '%') {
            name += file[i];
            continue;
        }
        if (i + 2 >= file.size() || digit(file[i + 1]) < 0 || digit(file[i + 2]) < 0)
            return false;
        name += (char)(digit(file[i + 1]) * 16 + digit(file[i + 2]));
        i += 2;
    }
    return true;
}

/* The first page of a queue file, read without mapping it: false unless it
 * is a finished queue of a capacity a ring can have. */
bool readPage(OsFile file, RingIdentity &out, std::string *name = nullptr)
{
    struct alignas(64) Page {
        unsigned char bytes[kQueuePageBytes];
    };
    auto page = std::make_unique<Page>();
    if (!queueOsReadAt(file, 0, page->bytes, sizeof page->bytes))
        return false;
    if (!ringCopyIdentity(reinterpret_cast<const QueueHeader *>(page->bytes), out))
        return false;
    if (name)
        *name = out.name;
    return true;
}

/* The index key of a live queue file: from its name, or for a hashed name from the name its header keeps. */
bool liveFileKey(const std::string &entry, OsFile file, uint64_t &key)
{
    std::string name;
    RingIdentity identity;
    if (!decodeFileName(entry, name) && !readPage(file, identity, &name))
        return false;
    key = queueIndexKeyOfName(name);
    return true;
}

bool isQueueFileName(const char *entry)
{
    return (entry[0] == 'q' || entry[0] == 'h') && entry[1] == '.';
}

std::string queueDirectory()
{
    return directories().runtime + "/queues";
}

/* The directory lock, held for a scope when it could be had. */
class DirectoryLock {
public:
    /* Tries once, or for up to patienceNs in short steps (never sleeping in the lock itself). */
    DirectoryLock(const std::string &dir, int64_t patienceNs)
    {
        int64_t until = queueOsNowNs() + patienceNs;
        while ((lock_ = queueOsTryDirectoryLock(dir)) == kNoFile && queueOsNowNs() < until) {
            /* Sleeps on a private word nobody wakes: a plain bounded pause. */
            std::atomic<uint32_t> nothing{0};
            queueOsWordWait(&nothing, 0, kDirectoryLockStepNs);
        }
    }
    ~DirectoryLock() { queueOsDirectoryUnlock(lock_); }
    bool held() const { return lock_ != kNoFile; }

private:
    OsFile lock_ = kNoFile;
};

/* Marks a queue retired so that writers holding an old mapping let go of it
 * (when its region can still be reached: otherwise its writers find its
 * creator's lock free on their own). */
void retireFile(OsFile file)
{
    RingIdentity identity;
    if (!readPage(file, identity))
        return;
    OsFile region = queueOsOpenRegion(file, identity.region, ringRegionBytes(identity.capacity));
    if (region == kNoFile)
        return;
    void *page = queueOsMap(region, kQueuePageBytes, true);
    queueOsClose(region);
    if (!page)
        return;
    auto *header = static_cast<QueueHeader *>(page);
    if (header->magic.load(std::memory_order_acquire) == kQueueMagic) {
        header->retired.store(1, std::memory_order_release);
        ringWake(header);
    }
    queueOsUnmap(page, kQueuePageBytes);
}

/* The pid a temporary file's name carries (".new.<pid>.<n>"), 0 when none. */
int32_t temporaryOwner(const char *entry)
{
    const char *digits = entry + sizeof kTemporaryPrefix - 1;
    char *end = nullptr;
    long pid = strtol(digits, &end, 10);
    return end != digits && *end == '.' && pid > 0 && pid <= INT32_MAX ? (int32_t)pid : 0;
}

/* Directory lock held: removes what creators that are gone left behind (queue
 * files whose lock is free, temporary files of processes that are gone) and
 * brings the index in line with the queue files that remain. */
void sweepLocked(const std::string &dir)
{
    std::vector<std::string> entries;
    queueOsListDirectory(
        dir, [](const char *entry, void *context) { static_cast<std::vector<std::string> *>(context)->push_back(entry); },
        &entries);
    std::vector<uint64_t> live;
    for (const std::string &entry : entries) {
        std::string path = dir + "/" + entry;
        if (entry.compare(0, sizeof kTemporaryPrefix - 1, kTemporaryPrefix) == 0) {
            /* Its creator locks it right after making it; a gone pid settles it. */
            int32_t owner = temporaryOwner(entry.c_str());
            if (owner == 0 || queueOsProcessState(owner) == ProcessState::gone)
                queueOsRemove(path);
            continue;
        }
        if (!isQueueFileName(entry.c_str()))
            continue;
        OsFile file = kNoFile;
        if (queueOsOpen(path, file) != OsOpen::ok)
            continue;
        OsFileFacts facts;
        if (queueOsFacts(file, facts) && !facts.ownedByUs) {
            /* Nothing but this user's own files belongs here: it goes, and the name is free again. */
            reportStrangeRuntimeFile(path);
            queueOsRemove(path);
        } else if (queueOsFacts(file, facts)) {
            uint64_t key = 0;
            if (queueOsCreatorLockHeld(file)) {
                if (liveFileKey(entry, file, key))
                    live.push_back(key);
            } else {
                retireFile(file);
                queueOsRemove(path);
            }
        }
        queueOsClose(file);
    }
    queueIndexReconcile(live);
}

/* Removes one queue file whose creator is gone, when the directory lock can
 * be had at once, and only while the name still refers to that file. */
void reapIfStale(const std::string &path, OsFile file, uint64_t identity, uint64_t key)
{
    std::string dir = path.substr(0, path.rfind('/'));
    DirectoryLock lock(dir, 0);
    uint64_t now = 0;
    if (lock.held() && !queueOsCreatorLockHeld(file) && queueOsIdentityOf(path, now) && now == identity &&
        queueOsRemove(path))
        queueIndexRemove(key);
}

/* Maps the region of a queue file as its first page names it; the mapping
 * is filled in, the identity not yet checked against the region. */
bool mapFile(QueueMapping &m, bool writable)
{
    OsFileFacts facts;
    RingIdentity page;
    if (!queueOsFacts(m.file, facts) || !facts.ownedByUs || !readPage(m.file, page))
        return false;
    m.fileIdentity = facts.identity;
    m.bytes = (size_t)ringRegionBytes(page.capacity);
    m.region = queueOsOpenRegion(m.file, page.region, m.bytes);
    if (m.region == kNoFile)
        return false;
    m.base = queueOsMap(m.region, m.bytes, writable);
    if (!m.base)
        return false;
    m.view = ringViewOf(m.base, page.capacity);
    return true;
}

}  // namespace

QueueMapping::~QueueMapping()
{
    queueOsUnmap(base, bytes);
    queueOsClose(region);
    queueOsClose(file);
}

HostStatus queueNameCheck(const char *name, size_t &outLength)
{
    if (!name)
        return HOSTRT_ERR_QUEUE_NAME;
    outLength = strnlen(name, 256);
    return outLength == 0 || outLength > 255 ? (HostStatus)HOSTRT_ERR_QUEUE_NAME : (HostStatus)0;
}

uint64_t queueIndexKey(std::string_view name)
{
    return queueIndexKeyOfName(name);
}

HostStatus queueMapExisting(std::string_view name, std::shared_ptr<QueueMapping> &out)
{
    auto mapping = std::make_shared<QueueMapping>();
    mapping->name = std::string(name);
    mapping->path = queueDirectory() + "/" + fileName(name);
    mapping->indexKey = queueIndexKey(name);
    switch (queueOsOpen(mapping->path, mapping->file)) {
    case OsOpen::ok:
        break;
    case OsOpen::denied:
        return HOST_ERR_QUEUE_DENIED;
    default:
        return HOST_ERR_QUEUE_ABSENT;
    }
    OsFileFacts facts;
    if (!queueOsFacts(mapping->file, facts))
        return HOST_ERR_QUEUE_ABSENT;
    if (!facts.ownedByUs) {
        reportStrangeRuntimeFile(mapping->path);
        return HOST_ERR_QUEUE_DENIED;
    }
    /* The creator's lock decides before anything in the file is believed. */
    if (!queueCreatorAlive(*mapping)) {
        reapIfStale(mapping->path, mapping->file, facts.identity, mapping->indexKey);
        return HOST_ERR_QUEUE_ABSENT;
    }
    if (!mapFile(*mapping, true))
        return HOST_ERR_QUEUE_ABSENT;
    /* A live queue whose header does not check out (damaged, or not yet
     * repaired by its reader) is absent for now; the reader repairs it
     * within one idle pass. */
    if (!ringReadIdentity(mapping->view.header, mapping->bytes, name, mapping->identity) ||
        mapping->view.header->retired.load(std::memory_order_acquire))
        return HOST_ERR_QUEUE_ABSENT;
    out = std::move(mapping);
    return 0;
}

bool queueCreatorAlive(QueueMapping &mapping)
{
    if (mapping.created)
        return true;
    if (mapping.file == kNoFile || !queueOsCreatorLockHeld(mapping.file))
        return false;
    mapping.checkedNs.store(queueOsCoarseNowNs(), std::memory_order_relaxed);
    return true;
}

void queueReapGone(QueueMapping &mapping)
{
    if (mapping.created || mapping.file == kNoFile)
        return;
    /* Tell every other writer at once that nobody reads this ring any more. */
    mapping.view.header->retired.store(1, std::memory_order_release);
    reapIfStale(mapping.path, mapping.file, mapping.fileIdentity, mapping.indexKey);
}

HostStatus queueCreateFile(std::string_view name, uint32_t capacity, std::shared_ptr<QueueMapping> &out)
{
    std::string dir;
    HostStatus status = ensureRuntimeSubdir("queues", dir);
    if (status != 0)
        return status;
    std::string file = fileName(name);
    std::string path = dir + "/" + file;

    /* A live queue answers at once, before a ring is built for nothing. */
    OsFile existing = kNoFile;
    OsOpen opened = queueOsOpen(path, existing);
    if (opened == OsOpen::denied)
        return HOST_ERR_QUEUE_DENIED;
    if (opened == OsOpen::ok) {
        bool held = queueOsCreatorLockHeld(existing);
        queueOsClose(existing);
        if (held)
            return HOST_ERR_QUEUE_EXISTS;
    }

    /* Built aside with no directory lock held: a writer opening the name
     * finds a ready queue or none, and a long reservation holds nobody up. */
    char suffix[64];
    snprintf(suffix, sizeof suffix, "/%s%d.%u", kTemporaryPrefix, (int)queueOsPid(),
             (unsigned)temporaryCounter.fetch_add(1));
    std::string temporary = dir + suffix;
    auto mapping = std::make_shared<QueueMapping>();
    mapping->name = std::string(name);
    mapping->path = path;
    mapping->indexKey = queueIndexKey(name);
    auto fail = [&](HostStatus s) {
        queueOsRemove(temporary);
        return s;
    };
    mapping->file = queueOsCreateNew(temporary);
    if (mapping->file == kNoFile)
        return HOSTRT_ERR_QUEUE_SETUP;
    RingIdentity &identity = mapping->identity;
    mapping->bytes = (size_t)ringRegionBytes(capacity);
    if (!queueOsTryCreatorLock(mapping->file) ||
        (mapping->region = queueOsCreateRegion(mapping->file, mapping->bytes, identity.region)) == kNoFile ||
        !(mapping->base = queueOsMap(mapping->region, mapping->bytes, true)))
        return fail(HOSTRT_ERR_QUEUE_SETUP);
    mapping->view = ringViewOf(mapping->base, capacity);
    identity.capacity = capacity;
    identity.creatorPid = queueOsPid();
    identity.generation = ((uint64_t)std::random_device()() << 32) ^ std::random_device()();
    copyText(name, identity.name, sizeof identity.name);
    ringInit(mapping->view, identity);
    /* The named file is the first page alone (on systems where the region
     * is the file itself, the same bytes in place). */
    if (!queueOsWriteAt(mapping->file, 0, mapping->base, kQueuePageBytes))
        return fail(HOSTRT_ERR_QUEUE_SETUP);

    DirectoryLock lock(dir, kDirectoryLockTryNs);
    if (!lock.held())
        return fail(HOST_ERR_QUEUE_RETRY);
    OsFile old = kNoFile;
    opened = queueOsOpen(path, old);
    if (opened == OsOpen::denied)
        return fail(HOST_ERR_QUEUE_DENIED);
    if (opened == OsOpen::ok) {
        OsFileFacts facts;
        bool ours = queueOsFacts(old, facts) && facts.ownedByUs;
        /* Taking the lock of the old file settles a race between two creators. */
        if (!ours || !queueOsTryCreatorLock(old)) {
            queueOsClose(old);
            return fail(ours ? HOST_ERR_QUEUE_EXISTS : HOST_ERR_QUEUE_DENIED);
        }
        /* Its creator is gone: writers still holding the old ring must let go. */
        retireFile(old);
    }
    /* The index learns of the queue before its name appears: a lister that
     * sees the file must be able to open it (and ask it to quit) at once. */
    queueIndexAdd(mapping->indexKey);
    if (!queueOsRename(temporary, path)) {
        queueIndexRemove(mapping->indexKey);
        queueOsClose(old);
        return fail(HOSTRT_ERR_QUEUE_SETUP);
    }
    queueOsClose(old);
    OsFileFacts facts;
    if (queueOsFacts(mapping->file, facts))
        mapping->fileIdentity = facts.identity;
    mapping->created = true;
    sweepLocked(dir);
    out = std::move(mapping);
    return 0;
}

void queueRelease(QueueMapping &mapping)
{
    if (!mapping.created)
        return;
    mapping.created = false;
    mapping.view.header->retired.store(1, std::memory_order_release);
    ringWake(mapping.view.header);
    {
        /* When the lock is busy the file stays, retired and with its lock
         * free once closed below: the next sweep removes it. */
        DirectoryLock lock(mapping.path.substr(0, mapping.path.rfind('/')), kDirectoryLockTryNs / 4);
        uint64_t now = 0;
        /* Only our own file goes; the name may already belong to a successor. */
        if (lock.held() && queueOsIdentityOf(mapping.path, now) && now == mapping.fileIdentity &&
            queueOsRemove(mapping.path))
            queueIndexRemove(mapping.indexKey);
    }
    /* Another thread of the creator may be in a get, looking at the file in
     * its idle pass: the file goes between two of its looks, never under one. */
    std::lock_guard<ReadLock> reading(mapping.readLock);
    queueOsClose(mapping.file); /* frees the creator's lock */
    mapping.file = kNoFile;
}

void queueRepairFile(QueueMapping &m)
{
    constexpr int64_t kFileCheckNs = 100 * 1000000LL;
    const int64_t now = queueOsCoarseNowNs();
    if (!m.created || m.file == kNoFile || now - m.fileCheckedNs < kFileCheckNs)
        return;
    m.fileCheckedNs = now;
    RingIdentity seen;
    std::string name;
    bool same = readPage(m.file, seen, &name) && seen.capacity == m.identity.capacity &&
                seen.creatorPid == m.identity.creatorPid && seen.generation == m.identity.generation &&
                memcmp(&seen.region, &m.identity.region, sizeof seen.region) == 0 && name == m.identity.name;
    if (same)
        return;
    /* The region's first page holds the same identity (the reader keeps it right). */
    ringRepair(m.view, m.reader, m.identity);
    queueOsWriteAt(m.file, 0, m.base, kQueuePageBytes);
    ringCountDamage(m.view, m.reader);
}

void queueDisownInChild(QueueMapping &mapping)
{
    if (!mapping.created)
        return;
    /* The child lets go of the parent's open file altogether (its mapping
     * too would keep it, and with it the parent's lock, alive); it goes on
     * with a mapping of its own, as any writer has. */
    queueOsRemapInChild(mapping.base, mapping.bytes, mapping.path, mapping.file);
    mapping.created = false;
}

uint32_t queueListFiles(void (*visit)(const HostServerQueueInfo *queue, void *context), void *context)
{
    std::string dir = queueDirectory();
    {
        DirectoryLock lock(dir, 0);
        if (lock.held())
            sweepLocked(dir);
    }
    std::vector<std::string> entries;
    if (!queueOsListDirectory(
            dir,
            [](const char *entry, void *c) {
                if (isQueueFileName(entry))
                    static_cast<std::vector<std::string> *>(c)->push_back(entry);
            },
            &entries))
        return 0;
    /* After the names are read: a create enters its queue in the index
     * before its file gets its name, so the index read from now on holds
     * every queue listed below, even when the listing could not sweep. */
    queueIndexLookAgain();
    uint32_t count = 0;
    for (const std::string &entry : entries) {
        QueueMapping m;
        m.path = dir + "/" + entry;
        if (queueOsOpen(m.path, m.file) != OsOpen::ok)
            continue;
        OsFileFacts facts;
        if (!queueOsFacts(m.file, facts) || !facts.ownedByUs || !queueOsCreatorLockHeld(m.file) || !mapFile(m, false))
            continue;
        const QueueHeader *h = m.view.header;
        if (h->magic.load(std::memory_order_acquire) != kQueueMagic || h->retired.load(std::memory_order_acquire))
            continue;
        uint64_t capacity = m.view.capacity;
        HostServerQueueInfo info;
        memset(&info, 0, sizeof info);
        copyText(std::string_view(h->name, strnlen(h->name, sizeof h->name)), info.name, sizeof info.name);
        info.creatorPid = h->creatorPid;
        info.depth = ringCountWaiting(m.view);
        info.delivered = h->delivered.load(std::memory_order_relaxed);
        info.dropped = h->dropped.load(std::memory_order_relaxed);
        info.cut = h->cut.load(std::memory_order_relaxed);
        info.damaged = h->damaged.load(std::memory_order_relaxed);
        info.skipped = h->skipped.load(std::memory_order_relaxed);
        info.atRest = ringReaderAtRest(m.view) ? 1 : 0;
        info.capacity = (uint32_t)capacity;
        count++;
        if (visit)
            visit(&info, context);
    }
    return count;
}

}  // namespace hostrt
