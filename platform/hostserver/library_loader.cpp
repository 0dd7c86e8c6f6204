// library_loader.cpp - dlopen of the host's extensions and hook drivers.
#include "library_loader.h"

#include <cstring>
#include <dlfcn.h>

namespace hostserver {

namespace {

// Brings shared libraries into a worker by name, calls their entry points and later takes them out
// again. Open turns a name into a path and a handle; LoadLibraries uses it first for extensions,
// then for hook drivers, and adds each outcome to one report. A library that fails to load is
// skipped and the rest still load. UnloadLibraries needs the same LoadedLibraries, since that
// holds the handles and the drivers' vectors.
void *Open(const std::string &programDir, const std::string &name, std::string *report)
{
    std::string path = programDir + "/lib" + name + ".so";
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char *why = dlerror();
        *report += " " + name + "=not-loaded(" + (why ? why : "?") + ")";
    }
    return library;
}

}  // namespace

void *HookEntry(const HookDriver &driver, size_t offset)
{
    void *entry = nullptr;
    // Copied bytewise because the vector is a plain byte array; offset plus the pointer size must
    // stay within its 64 bytes.
    std::memcpy(&entry, driver.vector + offset, sizeof entry);
    return entry;
}

void LoadLibraries(const std::string &programDir, const std::vector<std::string> &extensions,
                   const std::vector<std::string> &hookDrivers, LoadedLibraries *loaded)
{
    for (const std::string &name : extensions) {
        void *library = Open(programDir, name, &loaded->report);
        if (library == nullptr)
            continue;
        auto entry = (uint16_t(*)(void))dlsym(library, "MainEntryPoint");
        if (entry == nullptr) {
            loaded->report += " " + name + "=no-MainEntryPoint";
            dlclose(library);
            continue;
        }
        uint16_t status = entry();
        loaded->report += " " + name + "=" + std::to_string(status);
        // Kept whatever status the entry returned; the status only goes into the report.
        loaded->extensions.push_back(library);
    }
    for (const std::string &name : hookDrivers) {
        void *library = Open(programDir, name, &loaded->report);
        if (library == nullptr)
            continue;
        auto entry = (uint16_t(*)(void *))dlsym(library, "MainEntryPoint");
        if (entry == nullptr) {
            loaded->report += " " + name + "=no-MainEntryPoint";
            dlclose(library);
            continue;
        }
        // On the heap, so the vector handed to the driver keeps its address while the list grows.
        auto *driver = new HookDriver;
        driver->name = name;
        driver->library = library;
        uint16_t status = entry(driver->vector);
        loaded->report += " " + name + "=" + std::to_string(status);
        loaded->hookDrivers.push_back(driver);
    }
}

void UnloadLibraries(LoadedLibraries *loaded)
{
    for (HookDriver *driver : loaded->hookDrivers) {
        // The terminate callback is code inside the library, so it must run before dlclose.
        if (auto term = (HookTermProc)HookEntry(*driver, kHookOffsetTerm))
            term(driver->vector);
        dlclose(driver->library);
        delete driver;
    }
    loaded->hookDrivers.clear();
    // Unloading an extension withdraws its registrations.
    for (void *library : loaded->extensions)
        dlclose(library);
    loaded->extensions.clear();
}

}  // namespace hostserver
