// event_catalogue.h - the host events this server raises: their phase, the
// kind of each argument slot, and the arguments "raise ID" uses when none are
// given (written in the syntax of event_args.h, naming the default store).
#ifndef HOSTSERVER_EVENT_CATALOGUE_H
#define HOSTSERVER_EVENT_CATALOGUE_H

#include <cstdint>

namespace hostserver {

// Slot kinds, one letter per slot:
//   D database handle   N note handle   I number (32-bit)   S short number (16-bit)
//   T text address      B number block address              H host handle value
//   P item pool, then K item block (the two words of an item's block id)
//   W time word (two in a row make one time value)          x a slot the event carries but no handler reads
struct HostEventKind {
    uint16_t eventId;
    uint16_t phase;
    const char *slots;        // kinds, one letter per slot
    const char *defaultArgs;  // raise words for the default store
    const char *operation;    // what the host is doing when it raises the event
};

// The table ends with a row whose slots is null.
extern const HostEventKind kHostEvents[];

// The row for eventId, or null.
const HostEventKind *FindHostEvent(uint16_t eventId);

// The hook events a worker raises through the hook vector.
constexpr int kHookNoteUpdated = 500;
constexpr int kHookNoteOpened = 501;

}  // namespace hostserver

#endif
