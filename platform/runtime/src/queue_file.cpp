/*
 * queue_file.cpp - queue files: naming, creating (and taking over), mapping
 * for writers, the creator-alive test, release and listing (see queue_file.h).
 */
#include "queue_file.h"
#include "queue_index.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostrt {

namespace {

/* Longest encoded name kept readable; longer names become a hash. */
constexpr size_t kReadableNameBytes = 200;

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

/* "MQ$VELA" -> "q.MQ%24VELA": letters, digits, '-', '_' and '.' stay, the rest is %XX. */
std::string fileName(std::string_view name)
{
    std::string out = "q.";
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.') {
            out += (char)c;
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    if (out.size() > kReadableNameBytes) {
        char hashed[32];
        snprintf(hashed, sizeof hashed, "h.%016llx", (unsigned long long)nameHash(name));
        out = hashed;
    }
    return out;
}

std::string queueDirectory()
{
    return directories().runtime + "/queues";
}

/* Holds the directory's create lock for a scope (a dead holder's lock frees itself). */
class CreateLock {
public:
    explicit CreateLock(const std::string &dir)
    {
        fd_ = open((dir + "/.create").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~CreateLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool lockQueueFile(int fd)
{
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

/* True when some other open file holds the creator's lock. */
bool lockHeldElsewhere(int fd)
{
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return true; /* cannot tell: do not declare a creator dead */
    return lock.l_type != F_UNLCK;
}

/* Marks a file retired so that writers holding an old mapping let go of it. */
void retireFile(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || (size_t)st.st_size < kQueueHeaderBytes)
        return;
    void *page = mmap(nullptr, kQueueHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED)
        return;
    auto *header = static_cast<QueueHeader *>(page);
    if (header->magic.load(std::memory_order_acquire) == kQueueMagic && header->version == kQueueVersion) {
        header->retired.store(1, std::memory_order_release);
        ringWake(header);
    }
    munmap(page, kQueueHeaderBytes);
}

/* Removes a queue file whose creator is gone: under the create lock, and only
 * while its lock is still free and the name still refers to it. */
void reapIfStale(const std::string &path, int fd, const struct stat &st, std::string_view name)
{
    CreateLock createLock(path.substr(0, path.rfind('/')));
    struct stat now;
    if (createLock.held() && lockQueueFile(fd) && stat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino &&
        now.st_dev == st.st_dev && unlink(path.c_str()) == 0 && !name.empty())
        queueIndexRemove(queueIndexKey(name));
}

}  // namespace

QueueMapping::~QueueMapping()
{
    if (base)
        munmap(base, bytes);
    if (fd >= 0)
        close(fd);
}

HostStatus queueNameCheck(const char *name, size_t &outLength)
{
    if (!name)
        return HOSTRT_ERR_QUEUE_NAME;
    outLength = strnlen(name, 256);
    return outLength == 0 || outLength > 255 ? (HostStatus)HOSTRT_ERR_QUEUE_NAME : (HostStatus)0;
}

std::string queueFilePath(std::string_view name)
{
    return queueDirectory() + "/" + fileName(name);
}

HostStatus queueMapExisting(std::string_view name, std::shared_ptr<QueueMapping> &out)
{
    std::string path = queueFilePath(name);
    /* The one system call of an absent queue. */
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? (HostStatus)HOST_ERR_QUEUE_DENIED : (HostStatus)HOST_ERR_QUEUE_ABSENT;
    auto mapping = std::make_shared<QueueMapping>();
    mapping->fd = fd;
    mapping->path = path;
    mapping->name = std::string(name);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return HOST_ERR_QUEUE_ABSENT;
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return HOST_ERR_QUEUE_DENIED;
    if ((size_t)st.st_size < kQueueHeaderBytes + kMinCapacity)
        return HOST_ERR_QUEUE_ABSENT;
    mapping->device = st.st_dev;
    mapping->inode = st.st_ino;
    void *base = mmap(nullptr, (size_t)st.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED)
        return HOSTRT_ERR_QUEUE_SETUP;
    mapping->base = base;
    mapping->bytes = (size_t)st.st_size;
    mapping->header = static_cast<QueueHeader *>(base);
    mapping->ring = static_cast<unsigned char *>(base) + kQueueHeaderBytes;
    QueueHeader *h = mapping->header;
    if (h->magic.load(std::memory_order_acquire) != kQueueMagic || h->version != kQueueVersion ||
        kQueueHeaderBytes + h->capacity != mapping->bytes || strncmp(h->name, mapping->name.c_str(), sizeof h->name) != 0)
        return HOST_ERR_QUEUE_ABSENT;
    if (h->retired.load(std::memory_order_acquire))
        return HOST_ERR_QUEUE_ABSENT;
    if (!queueCreatorAlive(*mapping)) {
        reapIfStale(path, fd, st, name);
        return HOST_ERR_QUEUE_ABSENT;
    }
    out = std::move(mapping);
    return 0;
}

bool queueCreatorAlive(QueueMapping &mapping)
{
    if (mapping.created)
        return true;
    if (mapping.header->retired.load(std::memory_order_acquire))
        return false;
    if (lockHeldElsewhere(mapping.fd)) {
        mapping.checkedNs.store(coarseMonotonicNs(), std::memory_order_relaxed);
        return true;
    }
    /* Tell every other writer at once that nobody reads this ring any more. */
    mapping.header->retired.store(1, std::memory_order_release);
    return false;
}

HostStatus queueCreateFile(std::string_view name, uint32_t capacity, std::shared_ptr<QueueMapping> &out)
{
    std::string dir;
    HostStatus status = ensureRuntimeSubdir("queues", dir);
    if (status != 0)
        return status;
    CreateLock createLock(dir);
    if (!createLock.held())
        return HOSTRT_ERR_QUEUE_SETUP;
    std::string path = dir + "/" + fileName(name);

    int old = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (old >= 0) {
        struct stat st;
        if (fstat(old, &st) != 0 || st.st_uid != geteuid()) {
            close(old);
            return HOST_ERR_QUEUE_DENIED;
        }
        if (!lockQueueFile(old)) {
            close(old);
            return HOST_ERR_QUEUE_EXISTS;
        }
        /* Its creator is gone: writers still holding the old ring must let go. */
        retireFile(old);
        queueIndexRemove(queueIndexKey(name));
    } else if (errno == EACCES || errno == EPERM) {
        return HOST_ERR_QUEUE_DENIED;
    }
    /* Built aside and renamed into place: a writer opening the name finds a
     * ready queue or none, never half of one. */
    char suffix[64];
    snprintf(suffix, sizeof suffix, "/.new.%d.%u", (int)getpid(), (unsigned)temporaryCounter.fetch_add(1));
    std::string temporary = dir + suffix;
    auto mapping = std::make_shared<QueueMapping>();
    mapping->name = std::string(name);
    mapping->path = path;
    mapping->bytes = kQueueHeaderBytes + capacity;
    auto fail = [&](HostStatus s) {
        unlink(temporary.c_str());
        if (old >= 0)
            close(old);
        return s;
    };
    mapping->fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (mapping->fd < 0)
        return fail(HOSTRT_ERR_QUEUE_SETUP);
    /* Reserve the memory now: a ring that runs out of room later would fault in a writer. */
    if (posix_fallocate(mapping->fd, 0, (off_t)mapping->bytes) != 0)
        return fail(HOSTRT_ERR_QUEUE_SETUP);
    void *base = mmap(nullptr, mapping->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, mapping->fd, 0);
    if (base == MAP_FAILED)
        return fail(HOSTRT_ERR_QUEUE_SETUP);
    mapping->base = base;
    mapping->header = static_cast<QueueHeader *>(base);
    mapping->ring = static_cast<unsigned char *>(base) + kQueueHeaderBytes;
    if (!ringInit(mapping->header, mapping->name.c_str(), capacity) || !lockQueueFile(mapping->fd))
        return fail(HOSTRT_ERR_QUEUE_SETUP);
    /* The index learns of the queue before its name appears: a lister that
     * sees the file must be able to open it (and ask it to quit) at once. */
    queueIndexAdd(queueIndexKey(name));
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        queueIndexRemove(queueIndexKey(name));
        return fail(HOSTRT_ERR_QUEUE_SETUP);
    }
    if (old >= 0)
        close(old);
    struct stat st;
    if (fstat(mapping->fd, &st) == 0) {
        mapping->device = st.st_dev;
        mapping->inode = st.st_ino;
    }
    mapping->created = true;
    out = std::move(mapping);
    return 0;
}

void queueRelease(QueueMapping &mapping)
{
    if (!mapping.created)
        return;
    mapping.header->retired.store(1, std::memory_order_release);
    ringWake(mapping.header);
    {
        std::string dir = mapping.path.substr(0, mapping.path.rfind('/'));
        CreateLock createLock(dir);
        struct stat st;
        /* Only our own file goes; the name may already belong to a successor. */
        if (stat(mapping.path.c_str(), &st) == 0 && st.st_dev == mapping.device && st.st_ino == mapping.inode &&
            unlink(mapping.path.c_str()) == 0)
            queueIndexRemove(queueIndexKey(mapping.name));
    }
    mapping.created = false;
    close(mapping.fd); /* frees the creator's lock */
    mapping.fd = -1;
}

void queueDisownInChild(QueueMapping &mapping)
{
    if (!mapping.created)
        return;
    /* Closing the child's copy leaves the lock with the parent's open file. */
    close(mapping.fd);
    mapping.fd = -1;
    mapping.created = false;
}

uint32_t queueListFiles(void (*visit)(const HostServerQueueInfo *queue, void *context), void *context)
{
    std::string dir = queueDirectory();
    DIR *d = opendir(dir.c_str());
    if (!d)
        return 0;
    uint32_t count = 0;
    while (struct dirent *entry = readdir(d)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string path = dir + "/" + entry->d_name;
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat st;
        void *page = MAP_FAILED;
        if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (size_t)st.st_size >= kQueueHeaderBytes)
            page = mmap(nullptr, kQueueHeaderBytes, PROT_READ, MAP_SHARED, fd, 0);
        if (page == MAP_FAILED) {
            close(fd);
            continue;
        }
        const auto *h = static_cast<const QueueHeader *>(page);
        bool valid = h->magic.load(std::memory_order_acquire) == kQueueMagic && h->version == kQueueVersion;
        bool live = valid && !h->retired.load(std::memory_order_acquire) && lockHeldElsewhere(fd);
        if (live) {
            HostServerQueueInfo info;
            memset(&info, 0, sizeof info);
            copyText(std::string_view(h->name, strnlen(h->name, sizeof h->name)), info.name, sizeof info.name);
            info.creatorPid = h->creatorPid;
            info.delivered = h->delivered.load(std::memory_order_acquire);
            uint64_t posted = h->posted.load(std::memory_order_acquire);
            info.depth = (uint32_t)(posted > info.delivered ? posted - info.delivered : 0);
            info.dropped = h->dropped.load(std::memory_order_acquire);
            info.capacity = h->capacity;
            count++;
            if (visit)
                visit(&info, context);
        }
        std::string name = valid ? std::string(h->name, strnlen(h->name, sizeof h->name)) : std::string();
        munmap(page, kQueueHeaderBytes);
        /* Left by a creator that is gone: cleared away. */
        if (!live)
            reapIfStale(path, fd, st, name);
        close(fd);
    }
    closedir(d);
    return count;
}

}  // namespace hostrt
