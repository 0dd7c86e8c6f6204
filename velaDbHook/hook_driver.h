// The database hook driver's exports: the entry that fills the host's hook
// vector and the four callbacks it enters there.
#ifndef VELADBHOOK_HOOK_DRIVER_H
#define VELADBHOOK_HOOK_DRIVER_H

#include "host/host.h"
#include "velaDbHook/export.h"

#include <cstdint>

// Byte offsets of the callbacks in the host's hook vector.
constexpr size_t kHookTermOffset = 16;
constexpr size_t kHookNoteOpenOffset = 24;
constexpr size_t kHookNoteUpdateOffset = 32;
constexpr size_t kHookDbStampNotesOffset = 40;

// Hook event numbers of the database hook message.
constexpr int32_t kHookEventNoteOpened = 501;
constexpr int32_t kHookEventNoteUpdated = 500;

extern "C" {
// Enters the callbacks into hookVector unless this is the container's process; answers 0.
VELA_HOOK_EXPORT HostStatus MainEntryPoint(void *hookVector);
// The terminate entry: nothing is held, so nothing is released.
VELA_HOOK_EXPORT HostStatus velaTerm(void *context);
// A note was opened: posts hook event 501; answers 0.
VELA_HOOK_EXPORT HostStatus velaNoteOpen(void *first, const char *text, uint64_t third, uint64_t dbHandle, uint32_t noteId,
                                         uint64_t noteHandle, uint16_t openFlags);
// A note was updated: posts hook event 500; answers 0.
VELA_HOOK_EXPORT HostStatus velaNoteUpdate(void *first, const char *text, uint64_t third, uint64_t dbHandle, uint32_t noteId,
                                           uint64_t noteHandle, uint16_t *updateFlags);
// Not observed; answers 0.
VELA_HOOK_EXPORT HostStatus velaDbStampNotes(void *first, void *second, void *third, void *fourth);
}

// Puts "[[dbhookevent:<eventNumber>]];<payload>" on the container queue, or
// nothing when the queue is absent or the message would pass 255 bytes.
void PostHookEvent(int32_t eventNumber, const char *payload);

#endif
