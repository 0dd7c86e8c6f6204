/*
 * directories.cpp - the program, data and runtime directories of this
 * process, and the small text helpers every other file uses.
 *
 * The runtime directory keeps what processes of one host server share
 * (queues, status lines): /dev/shm/hostrt-<uid>/<hash of the real data
 * directory path>, each level owned by the user and mode 0700, so two host
 * servers (or parallel tests with their own data directories) never meet, and
 * no other user can reach them.
 */
#include "rt_internal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hostrt {

namespace {

std::mutex reloadLock;
std::atomic<const Directories *> current{nullptr};
unsigned generationCounter = 0;
/* Set by the last reload: a data directory that could not be used. */
HostStatus dataStatus = 0;

uint64_t fnv1a(std::string_view text)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string runtimeBase()
{
    struct stat st;
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode))
        return "/dev/shm";
    return "/tmp";
}

std::string userDirectory()
{
    char name[64];
    snprintf(name, sizeof name, "/hostrt-%u", (unsigned)geteuid());
    return runtimeBase() + name;
}

/* Reads the environment; the caller holds reloadLock. */
const Directories *readDirectories()
{
    auto *d = new Directories();
    const char *program = getenv("HOST_PROGRAM_DIR");
    d->program = program && *program ? program : executableDirectory();
    const char *data = getenv("HOST_DATA_DIR");
    if (data && *data) {
        d->data = data;
    } else {
        char cwd[PATH_MAX];
        d->data = getcwd(cwd, sizeof cwd) ? cwd : ".";
    }
    while (d->data.size() > 1 && d->data.back() == '/')
        d->data.pop_back();
    while (d->program.size() > 1 && d->program.back() == '/')
        d->program.pop_back();

    struct stat st;
    dataStatus = 0;
    if (d->data.size() >= HOST_MAXPATH || d->program.size() >= HOST_MAXPATH ||
        stat(d->data.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        dataStatus = HOSTRT_ERR_DATA_DIR;

    /* The namespace follows the real path, so two spellings of one data directory share queues. */
    char real[PATH_MAX];
    std::string key = realpath(d->data.c_str(), real) ? std::string(real) : d->data;
    char hash[32];
    snprintf(hash, sizeof hash, "/%016llx", (unsigned long long)fnv1a(key));
    d->runtime = userDirectory() + hash;
    d->generation = ++generationCounter;
    return d;
}

/* mkdir that accepts an existing directory, provided it is ours alone. */
HostStatus ensurePrivateDirectory(const std::string &path)
{
    if (mkdir(path.c_str(), 0700) == 0) {
        /* A strict umask may have taken the owner's own bits away. */
        chmod(path.c_str(), 0700);
    } else if (errno != EEXIST) {
        return HOSTRT_ERR_RUNTIME_DIR;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return HOSTRT_ERR_RUNTIME_DIR;
    return 0;
}

}  // namespace

const Directories &directories()
{
    const Directories *d = current.load(std::memory_order_acquire);
    if (d)
        return *d;
    std::lock_guard<std::mutex> g(reloadLock);
    d = current.load(std::memory_order_acquire);
    if (!d) {
        d = readDirectories();
        current.store(d, std::memory_order_release);
    }
    return *d;
}

HostStatus reloadDirectories()
{
    std::lock_guard<std::mutex> g(reloadLock);
    /* Earlier records stay allocated (and reachable): another thread may still
     * read one, and a reload happens once per HostRuntimeInit. */
    static std::vector<const Directories *> *earlier = new std::vector<const Directories *>();
    if (const Directories *old = current.load(std::memory_order_acquire))
        earlier->push_back(old);
    current.store(readDirectories(), std::memory_order_release);
    return dataStatus;
}

HostStatus ensureRuntimeSubdir(const char *sub, std::string &outPath)
{
    const Directories &d = directories();
    HostStatus s = ensurePrivateDirectory(userDirectory());
    if (s == 0)
        s = ensurePrivateDirectory(d.runtime);
    outPath = d.runtime + "/" + sub;
    if (s == 0)
        s = ensurePrivateDirectory(outPath);
    return s;
}

size_t copyText(std::string_view text, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z')
            x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = (unsigned char)(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace hostrt
