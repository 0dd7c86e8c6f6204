// The driver's entry and its two callbacks that observe nothing.
#include "velaDbHook/hook_driver.h"

#include <cstring>

namespace {
template <typename Callback>
void writeCallback(void *hookVector, size_t offset, Callback callback)
{
    // The vector is the host's record: only these 8 bytes are ours to write.
    void *address = reinterpret_cast<void *>(callback);
    static_assert(sizeof address == 8, "the hook vector holds 8-byte addresses");
    memcpy(static_cast<unsigned char *>(hookVector) + offset, &address, sizeof address);
}
}  // namespace

extern "C" HostStatus MainEntryPoint(void *hookVector)
{
    try {
        if (hookVector == nullptr || HostIsContainerProcess())
            return 0;
        writeCallback(hookVector, kHookTermOffset, velaTerm);
        writeCallback(hookVector, kHookNoteOpenOffset, velaNoteOpen);
        writeCallback(hookVector, kHookNoteUpdateOffset, velaNoteUpdate);
        writeCallback(hookVector, kHookDbStampNotesOffset, velaDbStampNotes);
    } catch (...) {
        // Nothing may unwind into the host.
    }
    return 0;
}

extern "C" HostStatus velaTerm(void *)
{
    return 0;
}

extern "C" HostStatus velaDbStampNotes(void *, void *, void *, void *)
{
    return 0;
}
