/*
 * library.cpp - HostLoadLibrary and HostLibraryProc: a library named without
 * its extension is completed the Linux way ("dir/jvm" loads "dir/libjvm.so").
 * Handles are remembered so that a value that never came from here is
 * refused instead of handed to the loader.
 */
#include "rt_internal.h"

#include <dlfcn.h>
#include <mutex>
#include <set>

namespace {

std::mutex libraryLock;
std::set<void *> loadedLibraries;

bool endsWith(const std::string &s, const char *suffix)
{
    std::string_view tail(suffix);
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

/* "jvm\bin\classic\jvm" -> "jvm/bin/classic/libjvm.so"; a name already ending in .so stays. */
std::string completeLibraryName(const char *name)
{
    std::string path(name);
    for (char &c : path)
        if (c == '\\')
            c = '/';
    if (endsWith(path, ".so") || path.find(".so.") != std::string::npos)
        return path;
    size_t slash = path.rfind('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, base) + "lib" + path.substr(base) + ".so";
}

}  // namespace

extern "C" HostStatus HostLoadLibrary(const char *name, uint32_t flags, HostLibrary *outLibrary, void *reserved)
{
    (void)flags;
    (void)reserved;
    if (!outLibrary)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    *outLibrary = nullptr;
    if (!name || !*name)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    try {
        std::string file = completeLibraryName(name);
        void *library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return HOSTRT_ERR_LIBRARY_NOT_LOADED;
        std::lock_guard<std::mutex> g(libraryLock);
        loadedLibraries.insert(library);
        *outLibrary = library;
        return 0;
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

extern "C" HostStatus HostLibraryProc(HostLibrary library, const char *name, void **outAddress)
{
    if (!outAddress)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    *outAddress = nullptr;
    if (!name || !*name)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    {
        std::lock_guard<std::mutex> g(libraryLock);
        if (!loadedLibraries.count(library))
            return HOSTRT_ERR_UNKNOWN_HANDLE;
    }
    void *address = dlsym(library, name);
    if (!address)
        return HOSTRT_ERR_SYMBOL_NOT_FOUND;
    *outAddress = address;
    return 0;
}
