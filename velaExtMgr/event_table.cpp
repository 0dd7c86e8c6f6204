// The registration table, in the order the host is asked to register.
#include "velaExtMgr/event_registration.h"
#include "velaExtMgr/extension_entry.h"
#include "velaExtMgr/handlers.h"

#include <iterator>

EventRegistration eventTable[] = {
    {1, 2, 0, handleEvent1},      // database opened: path
    {2, 2, 0, handleEvent1},      // shares event 1's payload
    {3, 2, 0, handleEvent3},      // text, short number, truth value
    {4, 2, 0, handleEvent4},      // one text
    {5, 2, 0, handleEvent5},      // path, number, short number
    {6, 2, 0, handleEvent6},      // note with a nonzero note id
    {7, 2, 0, handleEvent7},      // path
    {8, 1, 0, handleEvent8},      // the one phase-1 row; fields as event 5
    {10, 2, 0, handleEvent10},    // path, four block values, short number
    {12, 2, 0, handleEvent12},    // path, short number, text, four block values
    {13, 2, 0, handleEvent13},    // path, text, number, short number, block value
    {23, 2, 0, handleEvent23},    // text, short number, two block values
    {24, 2, 0, handleEvent24},    // path, the host's number for a handle
    {47, 2, 0, handleEvent47},    // note: path, note id, short number
    {50, 2, 0, handleEvent50},    // view path, optional data path, two numbers
    {54, 2, 0, handleEvent54},    // two texts
    {59, 2, 0, handleEvent59},    // path
    {63, 2, 0, handleEvent63},    // text, short number
    {64, 2, 0, handleEvent64},    // path, three numbers
    {69, 2, 0, handleEvent69},    // envelope only
    {70, 2, 0, handleEvent70},    // note: path, note id, short number
    {75, 2, 0, handleEvent75},    // database and note: path, note id
    {83, 2, 0, handleEvent83},    // mail: sender, recipient lists, short number
    {90, 2, 0, handleEvent90},    // envelope only
    {102, 2, 0, handleEvent47},   // shares event 47's payload
    {121, 2, 0, handleEvent121},  // as event 23
    {124, 2, 0, handleEvent124},  // request and response note ids
    {127, 2, 0, handleEvent127},  // source path, number, destination path
    {128, 2, 0, handleEvent128},  // note: path, note id
    {129, 2, 0, handleEvent129},  // note, two texts, short number
    {130, 2, 0, handleEvent130},  // note and item name
    {131, 2, 0, handleEvent131},  // note, item name, text
    {136, 2, 0, handleEvent136},  // two paths, since time, short number
    {137, 2, 0, handleEvent137},  // two paths, two short numbers, number
    {138, 2, 0, handleEvent138},  // two paths
    {139, 2, 0, handleEvent139},  // two paths, text, short number
    {140, 2, 0, handleEvent140},  // as event 139
    {144, 2, 0, handleEvent144},  // path
    {164, 2, 0, handleEvent47},   // shares event 47's payload
    {170, 2, 0, handleEvent170},  // path, number
    {209, 2, 0, handleEvent209},  // view path, data path, three numbers
    {223, 2, 0, handleEvent223},  // mailbox database path, number
    {224, 2, 0, handleEvent224},  // numbers and texts, six fields
    {225, 2, 0, handleEvent225},  // numbers and texts, five fields
    {226, 2, 0, handleEvent226},  // number, note, text, number
    {227, 2, 0, handleEvent227},  // one number
    {244, 2, 0, handleEvent244},  // database, note id, three numbers
    {251, 2, 0, handleEvent251},  // note, number
    {252, 2, 0, handleEvent252},  // note, number, item name, text
    {256, 2, 0, handleEvent256},  // path, two numbers
    {257, 2, 0, handleEvent257},  // path, two numbers
    {0, 0, 0, nullptr},           // end of the table
};
static_assert(std::size(eventTable) == kRegisteredEventCount + 1, "one row per registered event and the end row");

HostStatus registerEvent(uint16_t row)
{
    EventRegistration &registration = eventTable[row];
    if (registration.handler == nullptr)
        return 0;
    return HostExtensionRegister(registration.eventId, registration.phase, callbackProc, recursionId, &registration.handle);
}

HostStatus deregisterEvent(uint16_t row)
{
    const EventRegistration &registration = eventTable[row];
    if (registration.handler == nullptr)
        return 0;
    return HostExtensionDeregister(registration.handle);
}
