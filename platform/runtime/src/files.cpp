/*
 * files.cpp - the host's file services: configuration variables (host.ini in
 * the data directory), environment variables, the program and data
 * directories, path joining and checking.
 */
#include "config_text.h"
#include "rt_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

/* host.ini as last read, re-read whenever the file's identity or time changes. */
struct ConfigCache {
    // Held by HostConfigGet from the refresh until the value is copied out, so no other thread can
    // swap the map under a lookup.
    std::mutex lock;
    std::string path;
    hostrt::FileFacts facts;
    bool present = false;
    std::map<std::string, std::string> values; /* names in lower case */
};
ConfigCache config;

/* Brings the cache up to date with the file; the caller holds the lock. */
void refreshConfig()
{
    std::string path = hostrt::directories().data + hostrt::pathSeparator() + "host.ini";
    hostrt::FileFacts facts;
    // A file that is gone takes its settings with it. Clearing present makes the next successful
    // check read the file again, even if its facts match the old ones.
    if (!hostrt::fileFacts(path, facts)) {
        config.values.clear();
        config.path = path;
        config.present = false;
        return;
    }
    // The path is compared too, because reloadDirectories can move the data directory between two
    // calls.
    if (config.present && path == config.path && facts.identity == config.facts.identity &&
        facts.size == config.facts.size && facts.modifiedNs == config.facts.modifiedNs)
        return;
    // Parsed aside and swapped in afterwards: if memory runs out here, the cache keeps its old
    // values and old facts, and the next call tries again.
    std::map<std::string, std::string> values;
    std::string text;
    if (hostrt::fileReadAll(path, text))
        hostrt::parseConfigText(text, values);
    config.values.swap(values);
    config.path = path;
    // These facts were taken before the read. A write that lands in between changes the size or
    // time seen by the next call, which then reads again.
    config.facts = facts;
    config.present = true;
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

}  // namespace

extern "C" int HostConfigGet(const char *name, char *buffer, uint16_t size)
{
    if (!name || !*name)
        return 0;
    try {
        std::lock_guard<std::mutex> g(config.lock);
        refreshConfig();
        auto it = config.values.find(hostrt::configName(name));
        if (it == config.values.end())
            return 0;
        // A value too long for the buffer is cut to size - 1 bytes and still reported as found.
        // With a null buffer or size 0 nothing is copied, so the call only tests whether the
        // setting exists.
        hostrt::copyText(it->second, buffer, size);
        return 1;
    } catch (...) {
        return 0;
    }
}

extern "C" int HostEnvGet(const char *name, char *buffer, uint16_t size)
{
    if (!name || !*name)
        return 0;
    try {
        std::string value;
        if (!hostrt::environmentValue(name, value))
            return 0;
        hostrt::copyText(value, buffer, size);
        return 1;
    } catch (...) {
        return 0;
    }
}

extern "C" void HostProgramDir(char *buffer)
{
    try {
        // The size is not passed in: the caller's buffer must hold HOST_MAXPATH bytes.
        hostrt::copyText(hostrt::directories().program, buffer, HOST_MAXPATH);
    } catch (...) {
        hostrt::copyText("", buffer, HOST_MAXPATH);
    }
}

extern "C" void HostDataDir(char *buffer)
{
    try {
        hostrt::copyText(hostrt::directories().data, buffer, HOST_MAXPATH);
    } catch (...) {
        hostrt::copyText("", buffer, HOST_MAXPATH);
    }
}

extern "C" void HostPathJoin(const char *directory, const char *name, char *out)
{
    if (!out)
        return;
    /* Built aside first: out may be the directory itself. */
    char joined[HOST_MAXPATH];
    size_t n = 0;
    auto put = [&](char c) {
        // Characters past HOST_MAXPATH - 1 are dropped, leaving room for the ending null; the
        // caller is not told of the cut.
        if (n < sizeof joined - 1)
            joined[n++] = c;
    };
    const char *d = directory ? directory : "";
    const char *f = name ? name : "";
    const char separator = hostrt::pathSeparator();
    size_t dirLength = strlen(d);
    /* Trailing separators of the directory go, but a root stays a root. */
    while (dirLength > 1 && isSeparator(d[dirLength - 1]))
        dirLength--;
    for (size_t i = 0; i < dirLength; i++)
        put(isSeparator(d[i]) ? separator : d[i]);
    // Leading separators of the name go, so it is joined below the directory even when it looks
    // absolute: "/data/" and "/logs/a" give "/data/logs/a" on Linux.
    while (isSeparator(*f))
        f++;
    // No separator is added after a root, which already put its own, nor for an empty name or
    // directory: "" and "a" give "a".
    if (*f && dirLength > 0 && !(dirLength == 1 && isSeparator(d[0])))
        put(separator);
    for (; *f; f++)
        put(isSeparator(*f) ? separator : *f);
    joined[n] = '\0';
    memcpy(out, joined, n + 1);
}

extern "C" int HostPathIsFull(const char *path)
{
    return hostrt::pathIsFull(path) ? 1 : 0;
}

extern "C" HostStatus HostFileCheck(const char *path, uint32_t *outIsDirectory)
{
    if (!path || !*path)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    try {
        hostrt::FileFacts facts;
        if (!hostrt::fileFacts(path, facts))
            return HOSTRT_ERR_FILE_NOT_FOUND;
        // The directory flag is optional, and is left untouched when the check fails.
        if (outIsDirectory)
            *outIsDirectory = facts.directory ? 1 : 0;
        return 0;
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}
