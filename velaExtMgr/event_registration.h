// The registration table: one row per host event the extension reports.
#ifndef VELAEXTMGR_EVENT_REGISTRATION_H
#define VELAEXTMGR_EVENT_REGISTRATION_H

#include "host/host.h"
#include "velaExtMgr/event_params.h"

#include <cstdint>

// Fills the message for one event from the host's record; nonzero = post it.
using EventHandler = int32_t (*)(EventParams &params, const HostEventRecord &record);

struct EventRegistration {
    uint16_t eventId;      // the host's event number
    uint16_t phase;        // notification phase passed with the event id
    HostHandle handle;     // registration handle from the host, 0 until registered
    EventHandler handler;  // null only in the row that ends the table
};

// Events the extension registers for; the table holds one more row, the end.
constexpr unsigned kRegisteredEventCount = 51;

// Walked from the first row to the row whose handler is null.
extern EventRegistration eventTable[];

// Registers the row with the host (0 for the end row).
HostStatus registerEvent(uint16_t row);
// Withdraws the row's registration (0 for the end row).
HostStatus deregisterEvent(uint16_t row);

#endif
