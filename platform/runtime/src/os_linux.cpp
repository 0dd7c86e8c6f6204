/*
 * os_linux.cpp - the operating-system services the runtime needs on Linux
 * (the queues' own are in queue_os_linux.cpp): the executable's file name,
 * clocks, a process-alive test, and the files, directories, loader,
 * catalogue and stop signals of the rest.
 */
#include "platform/runtime/host_catalogue.h"
#include "rt_internal.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace hostrt {

namespace {

std::string executablePath()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    // readlink writes no terminator, so the returned length alone marks where the path ends. The
    // callers see a failure as an empty path.
    return std::string(path, (size_t)n);
}

int64_t clockNs(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    // Widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

}  // namespace

std::string executableDirectory()
{
    std::string path = executablePath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    // "/opt/x/prog" gives "/opt/x", but for "/prog" the slash is at 0 and cutting there would
    // leave nothing, so the root is named outright.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string executableName()
{
    std::string path = executablePath();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int64_t monotonicNs()
{
    return clockNs(CLOCK_MONOTONIC);
}

// Reads the time of the last kernel tick: cheaper than monotonicNs, but it may lag it by some
// milliseconds.
int64_t coarseMonotonicNs()
{
    return clockNs(CLOCK_MONOTONIC_COARSE);
}

bool processAlive(int32_t pid)
{
    // To kill(), zero and negative ids mean process groups, so they must not reach it.
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but
    // belongs to another user.
    return kill((pid_t)pid, 0) == 0 || errno == EPERM;
}


/* ----------------------------------------------- files, process, loader */

char pathSeparator()
{
    return '/';
}

bool pathIsFull(const char *path)
{
    return path && (path[0] == '/' || path[0] == '\\');
}

int32_t currentProcessId()
{
    return (int32_t)getpid();
}

std::string currentDirectory()
{
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

// Links and ".." are resolved only if the path exists; otherwise it comes back as given, so two
// spellings of a missing directory stay different.
std::string canonicalDirectory(const std::string &path)
{
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

std::string userRuntimeRoot()
{
    struct stat st;
    // Shared memory is preferred, with /tmp where it is not mounted. The effective user id keeps
    // users apart: 1000 gives "/dev/shm/hostrt-1000".
    const char *base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    char name[64];
    snprintf(name, sizeof name, "%s/hostrt-%u", base, (unsigned)geteuid());
    return name;
}

HostStatus makePrivateDirectory(const std::string &path)
{
    if (mkdir(path.c_str(), 0700) == 0) {
        /* A strict umask may have taken the owner's own bits away. */
        chmod(path.c_str(), 0700);
    } else if (errno != EEXIST) {
        return HOSTRT_ERR_RUNTIME_DIR;
    }
    // Checked for a new directory and an existing one alike. lstat does not follow a link, so a
    // link to a directory is refused, as is another owner or any group or other permission: 0750 &
    // 077 leaves 050. An existing directory is judged, never changed.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return HOSTRT_ERR_RUNTIME_DIR;
    return 0;
}

// Follows links, so the facts are those of the target. On failure out keeps its old contents.
bool fileFacts(const std::string &path, FileFacts &out)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    out.directory = S_ISDIR(st.st_mode);
    out.identity = ((uint64_t)st.st_dev << 40) ^ (uint64_t)st.st_ino;
    out.size = (int64_t)st.st_size;
    out.modifiedNs = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

LogFile logFileOpen(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return fd < 0 ? kNoLogFile : fd;
}

// Polls about a millisecond apart and gives up after 100 attempts, so a stuck holder cannot block
// the caller for good. The lock belongs to the open file and goes when logFileClose closes it.
bool logFileLock(LogFile file)
{
    for (int attempt = 0; attempt < 100; attempt++) {
        if (flock((int)file, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        usleep(1000);
    }
    return false;
}

// Tells whether the path still names the open file. After a rename the descriptor follows the old
// file while the path leads to a new one or none. When both can be examined, size is that of the
// open file, even if the answer is false.
bool logFileIsCurrent(LogFile file, const std::string &path, int64_t &size)
{
    struct stat opened, named;
    if (fstat((int)file, &opened) != 0 || stat(path.c_str(), &named) != 0)
        return false;
    size = (int64_t)opened.st_size;
    return opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
}

void logFileWrite(LogFile file, const char *bytes, size_t length)
{
    /* With O_APPEND each write lands at the end as one piece. */
    while (length > 0) {
        ssize_t n = write((int)file, bytes, length);
        if (n <= 0)
            return;
        // A short write goes on with the remaining bytes; an error drops them without a report.
        bytes += n;
        length -= (size_t)n;
    }
}

void logFileClose(LogFile file)
{
    if (file != kNoLogFile)
        close((int)file);
}

// Appends to text without clearing it, and what was read before an error stays there.
bool fileReadAll(const std::string &path, std::string &text)
{
    FILE *f = fopen(path.c_str(), "re");
    if (!f)
        return false;
    char chunk[8192];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

void standardOutputWrite(const char *bytes, size_t length)
{
    while (length > 0) {
        ssize_t n = write(STDOUT_FILENO, bytes, length);
        if (n <= 0)
            return;
        bytes += n;
        length -= (size_t)n;
    }
}

bool fileWriteWhole(const std::string &path, const void *bytes, size_t length)
{
    // A link as the last component makes the open fail. The mode counts only when the file is
    // created, and old contents are gone before the write begins.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = write(fd, bytes, length) == (ssize_t)length;
    close(fd);
    return ok;
}

// Succeeds only for a regular file of the effective user with exactly the given length. strange
// separates a wrong kind of file from a plain failure: a missing file leaves it false, while a
// link, or 63 bytes where 64 are asked for, sets it.
bool fileReadExact(const std::string &path, void *bytes, size_t length, bool *strange)
{
    if (strange)
        *strange = false;
    // Without O_NONBLOCK, opening a named pipe would wait for a writer before fstat could reject
    // it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (strange)
            *strange = errno == ELOOP;
        return false;
    }
    struct stat st;
    bool plain = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (uint64_t)st.st_size == length;
    bool whole = plain && pread(fd, bytes, length, 0) == (ssize_t)length;
    close(fd);
    if (strange)
        *strange = !plain;
    return whole;
}

// An existing target is replaced in one step; both names must be on the same file system.
bool fileRename(const std::string &from, const std::string &to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}

void fileRemove(const std::string &path)
{
    unlink(path.c_str());
}

// A directory that cannot be opened gives the same empty list as an empty one. The names come in
// no particular order.
std::vector<std::string> directoryNames(const std::string &path)
{
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    if (!d)
        return names;
    while (struct dirent *entry = readdir(d))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    closedir(d);
    return names;
}

// take runs before the fork, then release in the parent and child in the new process. Handlers
// cannot be withdrawn, and each call adds another set.
void runAroundFork(void (*take)(), void (*release)(), void (*child)())
{
    pthread_atfork(take, release, child);
}

bool localTimeOf(time_t when, struct tm &out)
{
    return localtime_r(&when, &out) != nullptr;
}

bool systemArguments(int, char **, std::vector<std::string> &)
{
    return false; /* argv is already in the runtime's character set */
}

// A variable that is set but empty answers true with an empty text; an unset one leaves out alone.
bool environmentValue(const char *name, std::string &out)
{
    const char *value = getenv(name);
    if (!value)
        return false;
    out = value;
    return true;
}

namespace {

bool endsWith(const std::string &s, std::string_view tail)
{
    // The size test must come first, or the unsigned subtraction would wrap for a text shorter
    // than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

/* "jvm\bin\classic\jvm" -> "jvm/bin/classic/libjvm.so"; a name already ending in .so stays. */
std::string completeLibraryName(const char *name)
{
    std::string path(name);
    for (char &c : path)
        if (c == '\\')
            c = '/';
    // The second test keeps versioned names such as "libx.so.1" as they are.
    if (endsWith(path, ".so") || path.find(".so.") != std::string::npos)
        return path;
    size_t slash = path.rfind('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, base) + "lib" + path.substr(base) + ".so";
}

struct Catalogue {
    void *module = nullptr;
    const HostStringEntry *table = nullptr;
};

/* The calling program's catalogue: the table it exports (host_catalogue.h). */
const Catalogue &catalogue()
{
    static std::once_flag once;
    static Catalogue c;
    std::call_once(once, [] {
        c.module = dlopen(nullptr, RTLD_NOW);
        // A program that does not export the table leaves it null, and catalogueLoad then finds
        // nothing.
        if (c.module)
            c.table = static_cast<const HostStringEntry *>(dlsym(c.module, HOST_STRING_TABLE_SYMBOL));
    });
    return c;
}

void (*stopCallback)() = nullptr;
struct sigaction oldTerm {};
struct sigaction oldInt {};

// Runs in signal context, on whichever thread was interrupted, so the callback may do only
// async-signal-safe work.
void onStopSignal(int)
{
    if (stopCallback)
        stopCallback();
}

}  // namespace

void *libraryLoad(const char *name)
{
    std::string file = completeLibraryName(name);
    // RTLD_NOW makes an unresolved function fail here instead of at its first call. A name without
    // a slash is looked up on the loader's search path.
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void *librarySymbol(void *library, const char *name)
{
    return dlsym(library, name);
}

HostModule mainModule()
{
    return catalogue().module;
}

bool catalogueLoad(HostModule module, unsigned int id, char *buffer, size_t size)
{
    /* Only the calling program's own module carries a catalogue here. */
    const Catalogue &c = catalogue();
    if ((module && module != c.module) || !c.table)
        return false;
    // A row with a null text ends the table. The first row with the id wins, and without a match
    // the buffer is not touched.
    for (const HostStringEntry *row = c.table; row->text; row++) {
        if (row->id == id) {
            copyText(row->text, buffer, size);
            return true;
        }
    }
    return false;
}

void stopRequestsCatch(void (*onStop)())
{
    // Set before the handlers are installed, as a signal may arrive the moment they are.
    stopCallback = onStop;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // The former actions are kept for stopRequestsRelease, so the two calls must alternate: a
    // second catch would save this handler as the old one.
    sigaction(SIGTERM, &action, &oldTerm);
    sigaction(SIGINT, &action, &oldInt);
}

void stopRequestsRelease()
{
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGINT, &oldInt, nullptr);
}

static_assert(sizeof(pthread_rwlock_t) <= 64 && alignof(pthread_rwlock_t) <= 16, "the lock fits its storage");

WriterFirstLock::WriterFirstLock()
{
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    // The default kind lets a stream of readers starve a writer. With this one, a thread must not
    // take the shared lock twice: if a writer queues in between, each waits for the other.
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    // Built in place inside storage_, so the destructor has to destroy it by hand.
    pthread_rwlock_init(new (storage_) pthread_rwlock_t, &attributes);
    pthread_rwlockattr_destroy(&attributes);
}

WriterFirstLock::~WriterFirstLock()
{
    pthread_rwlock_destroy(reinterpret_cast<pthread_rwlock_t *>(storage_));
}

void WriterFirstLock::lock()
{
    pthread_rwlock_wrlock(reinterpret_cast<pthread_rwlock_t *>(storage_));
}

void WriterFirstLock::unlock()
{
    pthread_rwlock_unlock(reinterpret_cast<pthread_rwlock_t *>(storage_));
}

void WriterFirstLock::lock_shared()
{
    pthread_rwlock_rdlock(reinterpret_cast<pthread_rwlock_t *>(storage_));
}

void WriterFirstLock::unlock_shared()
{
    pthread_rwlock_unlock(reinterpret_cast<pthread_rwlock_t *>(storage_));
}

}  // namespace hostrt
