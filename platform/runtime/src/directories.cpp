/*
 * directories.cpp - the program, data and runtime directories of this
 * process, and the small text helpers every other file uses.
 *
 * The runtime directory keeps what processes of one host server share
 * (queues, status lines): <the user's runtime root>/<hash of the real data
 * directory path> (on Linux /dev/shm/hostrt-<uid>/...), each level owned by
 * the user and closed to everyone else, so two host servers (or parallel tests
 * with their own data directories) never meet, and no other user can reach
 * them.
 */
#include "rt_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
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

/* A root ("/", "C:\") keeps its separator; any other directory loses its trailing ones. */
void dropTrailingSeparators(std::string &path)
{
    auto separator = [](char c) { return c == '/' || c == pathSeparator(); };
    while (path.size() > 1 && separator(path.back()) && !(path.size() == 3 && path[1] == ':'))
        path.pop_back();
}

/* Reads the environment; the caller holds reloadLock. */
const Directories *readDirectories()
{
    auto *d = new Directories();
    /* From the system's environment: on Windows the C runtime's copy misses later changes. */
    std::string program, data;
    d->program = environmentValue("HOST_PROGRAM_DIR", program) && !program.empty() ? program : executableDirectory();
    if (environmentValue("HOST_DATA_DIR", data) && !data.empty()) {
        d->data = data;
    } else {
        d->data = currentDirectory();
        if (d->data.empty())
            d->data.assign(1, '.');
    }
    dropTrailingSeparators(d->data);
    dropTrailingSeparators(d->program);

    FileFacts facts;
    dataStatus = 0;
    if (d->data.size() >= HOST_MAXPATH || d->program.size() >= HOST_MAXPATH || !fileFacts(d->data, facts) ||
        !facts.directory)
        dataStatus = HOSTRT_ERR_DATA_DIR;

    /* The namespace follows the real path, so two spellings of one data directory share queues. */
    std::string key = canonicalDirectory(d->data);
    char hash[32];
    snprintf(hash, sizeof hash, "%c%016llx", pathSeparator(), (unsigned long long)fnv1a(key));
    d->runtime = userRuntimeRoot() + hash;
    d->generation = ++generationCounter;
    return d;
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
    HostStatus s = makePrivateDirectory(userRuntimeRoot());
    if (s == 0)
        s = makePrivateDirectory(d.runtime);
    outPath = d.runtime + pathSeparator() + sub;
    if (s == 0)
        s = makePrivateDirectory(outPath);
    return s;
}

void reportStrangeRuntimeFile(const std::string &path)
{
    constexpr int64_t kQuietNs = 60 * 1000000000LL;
    static std::mutex lock;
    static std::map<std::string, int64_t> *reported = new std::map<std::string, int64_t>();
    const int64_t now = monotonicNs();
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = reported->find(path);
        if (it != reported->end() && now - it->second < kQuietNs)
            return;
        if (reported->size() > 64)
            reported->clear();
        (*reported)[path] = now;
    }
    logLine("hostrt: " + path + " is not a regular file of this user of the expected size; not used");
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
