// library_loader.h - extension libraries and hook drivers in a worker.
#ifndef HOSTSERVER_LIBRARY_LOADER_H
#define HOSTSERVER_LIBRARY_LOADER_H

#include <cstdint>
#include <string>
#include <vector>

namespace hostserver {

// What a hook driver entered into the vector the worker owns for it.
struct HookDriver {
    std::string name;
    void *library = nullptr;
    // The host's hook vector: the driver writes its callbacks at bytes 16 to 47.
    alignas(8) unsigned char vector[64] = {};
};

using NoteOpenProc = uint16_t (*)(void *first, const char *text, uint64_t third, uint64_t dbHandle, uint32_t noteId,
                                  uint64_t noteHandle, uint16_t openFlags);
using NoteUpdateProc = uint16_t (*)(void *first, const char *text, uint64_t third, uint64_t dbHandle, uint32_t noteId,
                                    uint64_t noteHandle, uint16_t *updateFlags);
using HookTermProc = uint16_t (*)(void *);

constexpr size_t kHookOffsetTerm = 16;
constexpr size_t kHookOffsetNoteOpen = 24;
constexpr size_t kHookOffsetNoteUpdate = 32;
constexpr size_t kHookOffsetStampNotes = 40;

// The callback address at offset in a driver's vector (null when not entered).
void *HookEntry(const HookDriver &driver, size_t offset);

struct LoadedLibraries {
    std::vector<void *> extensions;
    std::vector<HookDriver *> hookDrivers;  // owned; the vectors must not move
    std::string report;                     // one line: what loaded with which status
};

// Loads lib<name>.so from programDir, calls MainEntryPoint.
void LoadLibraries(const std::string &programDir, const std::vector<std::string> &extensions,
                   const std::vector<std::string> &hookDrivers, LoadedLibraries *loaded);
// Calls each driver's terminate entry and unloads everything, extensions last.
void UnloadLibraries(LoadedLibraries *loaded);

}  // namespace hostserver

#endif
