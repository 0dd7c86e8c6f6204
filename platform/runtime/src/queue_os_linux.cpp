/*
 * queue_os_linux.cpp - the queues' operating-system services on Linux (see
 * queue_os.h): files under /dev/shm, regions in sealed memory files that
 * nobody can shrink (reached by the creator's pid and descriptor), shared
 * mappings, open-file-description
 * locks as the creator's lock, a non-blocking flock as the directory lock,
 * process states from /proc, and the futex.
 */
#include "queue_os.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hostrt {

std::atomic<int32_t> queueOsCachedPid{0};

namespace {

uint64_t identityOf(const struct stat &st)
{
    return ((uint64_t)st.st_dev << 40) ^ (uint64_t)st.st_ino;
}

void refreshPid()
{
    queueOsCachedPid.store((int32_t)getpid(), std::memory_order_relaxed);
}

long membarrierCall(int command)
{
    return syscall(__NR_membarrier, command, 0, 0);
}

/* What the system says of its global expedited barrier: -1 when it cannot
 * be asked, else whether it has one. */
int heavyFenceSupport()
{
    static const int support = [] {
        long commands = membarrierCall(MEMBARRIER_CMD_QUERY);
        return commands < 0 ? -1 : (commands & MEMBARRIER_CMD_GLOBAL_EXPEDITED) != 0 ? 1 : 0;
    }();
    return support;
}

std::atomic<bool> lightFencePrepared{false};

/* Registered, this process's threads are fenced by every other process's
 * heavy fence, so its own light fence needs no instruction. */
void registerForHeavyFences()
{
    bool registered =
        heavyFenceSupport() == 1 && membarrierCall(MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED) == 0;
    queueOsLightFenceIsCompilerOnly.store(registered, std::memory_order_seq_cst);
}

void inForkedChild()
{
    refreshPid();
    /* The child's memory is new to the system: it registers anew. */
    if (lightFencePrepared.load(std::memory_order_relaxed))
        registerForHeavyFences();
}

[[maybe_unused]] const int pidAtfork = (refreshPid(), pthread_atfork(nullptr, nullptr, inForkedChild));

int64_t clockNs(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

struct flock wholeFileLock()
{
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return lock;
}

}  // namespace

OsOpen queueOsOpen(const std::string &path, OsFile &out)
{
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? OsOpen::absent : errno == EACCES || errno == EPERM ? OsOpen::denied : OsOpen::failed;
    out = fd;
    return OsOpen::ok;
}

OsFile queueOsCreateNew(const std::string &path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    return fd < 0 ? kNoFile : fd;
}

void queueOsClose(OsFile file)
{
    if (file >= 0)
        close((int)file);
}

bool queueOsFacts(OsFile file, OsFileFacts &out)
{
    struct stat st;
    if (fstat((int)file, &st) != 0)
        return false;
    out.identity = identityOf(st);
    out.size = (uint64_t)st.st_size;
    out.ownedByUs = st.st_uid == geteuid() && (st.st_mode & 077) == 0 && S_ISREG(st.st_mode);
    return true;
}

bool queueOsIdentityOf(const std::string &path, uint64_t &outIdentity)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    outIdentity = identityOf(st);
    return true;
}

namespace {

/* Moves exactly n bytes at an offset with pread or pwrite, going on after interruptions and short moves. */
template <typename Move, typename Bytes>
bool moveAt(OsFile file, uint64_t offset, Bytes *bytes, size_t n, Move move)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = move((int)file, bytes + done, n - done, (off_t)(offset + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += (size_t)r;
    }
    return true;
}

}  // namespace

bool queueOsReadAt(OsFile file, uint64_t offset, void *bytes, size_t n)
{
    return moveAt(file, offset, static_cast<char *>(bytes), n, pread);
}

bool queueOsWriteAt(OsFile file, uint64_t offset, const void *bytes, size_t n)
{
    return moveAt(file, offset, static_cast<const char *>(bytes), n, pwrite);
}

namespace {

constexpr int kRegionSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

/* Reserves the region's memory by writing zeros over all of it. Memory
 * that was only reserved (fallocate) has never been written: a process
 * that maps it takes a fault for every page it touches, where written
 * memory is mapped a run of pages at a time on a read (each writer reads the
 * pages of a block it claims first). That saves every new writer process
 * most of its faults, for some milliseconds per 32 MiB at the create. */
bool reserveWritten(int fd, uint64_t bytes)
{
    static const char zeros[1 << 16] = {};
    for (uint64_t offset = 0; offset < bytes; offset += sizeof zeros) {
        const size_t n = bytes - offset < sizeof zeros ? (size_t)(bytes - offset) : sizeof zeros;
        if (!moveAt(fd, offset, zeros, n, pwrite))
            return false;
    }
    return true;
}

}  // namespace

OsFile queueOsCreateRegion(OsFile file, uint64_t bytes, OsRegionLocator &out)
{
    (void)file;
    int fd = (int)syscall(SYS_memfd_create, "hostrt-queue", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    struct stat st;
    /* Reserved now, so a full memory fails the create and not a writer later. */
    if (fd < 0 || !reserveWritten(fd, bytes) || fcntl(fd, F_ADD_SEALS, kRegionSeals) != 0 ||
        fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        return kNoFile;
    }
    out.pid = getpid();
    out.handle = fd;
    out.identity = identityOf(st);
    return fd;
}

OsFile queueOsOpenRegion(OsFile file, const OsRegionLocator &at, uint64_t bytes)
{
    (void)file;
    if (at.pid <= 0 || at.pid > INT32_MAX || at.handle < 0 || at.handle > INT32_MAX)
        return kNoFile;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/fd/%d", (int)at.pid, (int)at.handle);
    int fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return kNoFile;
    struct stat st;
    int seals = fcntl(fd, F_GET_SEALS);
    /* The descriptor may have been closed and its number reused: only the
     * region written down, this user's, sealed at its size, is taken. */
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || identityOf(st) != at.identity ||
        (uint64_t)st.st_size != bytes || seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW)) {
        close(fd);
        return kNoFile;
    }
    return fd;
}

bool queueOsReserve(OsFile file, uint64_t bytes)
{
    return posix_fallocate((int)file, 0, (off_t)bytes) == 0;
}

void *queueOsMap(OsFile file, size_t bytes, bool writable)
{
    void *base = mmap(nullptr, bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, (int)file, 0);
    return base == MAP_FAILED ? nullptr : base;
}

void queueOsUnmap(void *base, size_t bytes)
{
    if (base)
        munmap(base, bytes);
}

void queueOsRemapInChild(void *base, size_t bytes, const std::string &path, OsFile &file)
{
    /* The mapping is of the sealed region, which holds no lock; the inherited
     * descriptor of the named file shares the creator's lock and goes. */
    (void)base;
    (void)bytes;
    int fresh = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (file >= 0)
        close((int)file);
    file = fresh >= 0 ? fresh : kNoFile;
}

bool queueOsRename(const std::string &from, const std::string &to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}

bool queueOsRemove(const std::string &path)
{
    return unlink(path.c_str()) == 0;
}

bool queueOsListDirectory(const std::string &dir, void (*visit)(const char *name, void *context), void *context)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return false;
    while (struct dirent *entry = readdir(d)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            visit(entry->d_name, context);
    }
    closedir(d);
    return true;
}

bool queueOsTryCreatorLock(OsFile file)
{
    struct flock lock = wholeFileLock();
    return fcntl((int)file, F_OFD_SETLK, &lock) == 0;
}

bool queueOsCreatorLockHeld(OsFile file)
{
    struct flock lock = wholeFileLock();
    if (file < 0 || fcntl((int)file, F_OFD_GETLK, &lock) != 0)
        return true; /* cannot tell: do not declare a creator gone */
    return lock.l_type != F_UNLCK;
}

OsFile queueOsTryDirectoryLock(const std::string &dir)
{
    int fd = open((dir + "/.create").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return kNoFile;
    int r;
    while ((r = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        close(fd);
        return kNoFile;
    }
    return fd;
}

void queueOsDirectoryUnlock(OsFile lock)
{
    if (lock >= 0)
        close((int)lock); /* closing the only descriptor frees the flock */
}

ProcessState queueOsProcessState(int32_t pid)
{
    if (pid <= 0)
        return ProcessState::gone;
    if (kill((pid_t)pid, 0) != 0 && errno == ESRCH)
        return ProcessState::gone;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ProcessState::gone;
    char text[512];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return ProcessState::gone;
    text[n] = '\0';
    /* "pid (name) S ...": the name may hold blanks and parentheses; the state follows the last ')'. */
    const char *end = strrchr(text, ')');
    if (!end || end[1] != ' ' || end[2] == '\0')
        return ProcessState::running;
    switch (end[2]) {
    case 'Z':
    case 'X':
    case 'x':
        return ProcessState::gone;
    case 'T':
    case 't':
        return ProcessState::stopped;
    default:
        return ProcessState::running;
    }
}

void queueOsWordWait(std::atomic<uint32_t> *word, uint32_t expected, int64_t timeoutNs)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");
    if (timeoutNs <= 0)
        return;
    struct timespec ts;
    ts.tv_sec = (time_t)(timeoutNs / 1000000000);
    ts.tv_nsec = (long)(timeoutNs % 1000000000);
    /* Not FUTEX_PRIVATE: the word lives in memory shared with other processes.
     * EINTR, EAGAIN and ETIMEDOUT all just end the wait; the caller looks again. */
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT, expected, &ts, nullptr, 0);
}

void queueOsWordWake(std::atomic<uint32_t> *word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

namespace {

/* The processor's time-stamp counter when the kernel keeps its clock by it
 * (it then holds it in step across cores), else the monotonic clock. */
bool stampByCounter()
{
#if defined(__x86_64__) || defined(__i386__)
    char text[32] = {};
    int fd = open("/sys/devices/system/clocksource/clocksource0/current_clocksource", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n >= 3 && strncmp(text, "tsc", 3) == 0;
#else
    return false;
#endif
}

}  // namespace

std::atomic<bool> queueOsLightFenceIsCompilerOnly{false};

void queueOsPrepareLightFence()
{
    if (lightFencePrepared.load(std::memory_order_acquire))
        return;
    registerForHeavyFences();
    lightFencePrepared.store(true, std::memory_order_release);
}

bool queueOsHeavyFence()
{
    switch (heavyFenceSupport()) {
    case 0:
        return true; /* nobody could register: every light fence is a full one */
    case 1:
        return membarrierCall(MEMBARRIER_CMD_GLOBAL_EXPEDITED) == 0;
    default:
        return false;
    }
}

constinit std::atomic<uint8_t> queueOsStampSource{kStampSourceUnknown};

uint64_t queueOsSystemStamp()
{
    return (uint64_t)clockNs(CLOCK_MONOTONIC);
}

uint64_t queueOsFirstStamp()
{
    const uint8_t source = stampByCounter() ? kStampsByCounter : kStampsByClock;
    queueOsStampSource.store(source, std::memory_order_relaxed);
    return queueOsStamp();
}

int64_t queueOsNowNs()
{
    return clockNs(CLOCK_MONOTONIC);
}

int64_t queueOsCoarseNowNs()
{
    return clockNs(CLOCK_MONOTONIC_COARSE);
}

}  // namespace hostrt
