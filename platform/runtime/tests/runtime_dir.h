/*
 * runtime_dir.h - where the runtime keeps its shared memory for a data
 * directory, so that tests of any part can remove what they made.
 */
#ifndef PLATFORM_RUNTIME_TESTS_RUNTIME_DIR_H
#define PLATFORM_RUNTIME_TESTS_RUNTIME_DIR_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace hostrt_test {

/* The runtime directory the runtime uses for a data directory: <root>/<FNV-1a 64 of its real path>. */
inline std::string runtimeDirOf(const std::string &dataDir)
{
    std::error_code error;
    std::string real = std::filesystem::canonical(dataDir, error).string();
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : real) {
        h ^= c;
        h *= 1099511628211ull;
    }
    const char *root = std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
    char path[128];
    snprintf(path, sizeof path, "%s/hostrt-%u/%016llx", root, (unsigned)geteuid(), (unsigned long long)h);
    return path;
}

}  // namespace hostrt_test

#endif
