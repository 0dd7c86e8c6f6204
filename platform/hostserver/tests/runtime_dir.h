// runtime_dir.h - where the host runtime keeps the queues and status lines of
// a data directory (platform/runtime/README.md, "Directories"), so that a test
// that ran a host server there can remove them with its data directory.
#ifndef HOSTSERVER_TESTS_RUNTIME_DIR_H
#define HOSTSERVER_TESTS_RUNTIME_DIR_H

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline std::string RuntimeDirOf(const std::string &dataDir)
{
    char real[PATH_MAX];
    if (realpath(dataDir.c_str(), real) == nullptr)
        return "";
    uint64_t h = 1469598103934665603ull;  // FNV-1a 64 of the real path
    for (const char *p = real; *p; ++p) {
        h ^= (unsigned char)*p;
        h *= 1099511628211ull;
    }
    char path[96];
    snprintf(path, sizeof path, "/dev/shm/hostrt-%u/%016llx", (unsigned)geteuid(), (unsigned long long)h);
    return path;
}

#endif
