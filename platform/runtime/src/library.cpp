/*
 * library.cpp - HostLoadLibrary and HostLibraryProc: a library named without
 * its extension is completed the system's way ("dir/jvm" loads
 * "dir/libjvm.so" on Linux, "dir\jvm.dll" on Windows).
 * Handles are remembered so that a value that never came from here is
 * refused instead of handed to the loader.
 */
#include "rt_internal.h"

#include <mutex>
#include <set>

namespace {

std::mutex libraryLock;
std::set<void *> loadedLibraries;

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
        void *library = hostrt::libraryLoad(name);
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
    void *address = hostrt::librarySymbol(library, name);
    if (!address)
        return HOSTRT_ERR_SYMBOL_NOT_FOUND;
    *outAddress = address;
    return 0;
}
