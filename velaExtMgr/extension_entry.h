// The extension's entry and its load and unload work.
#ifndef VELAEXTMGR_EXTENSION_ENTRY_H
#define VELAEXTMGR_EXTENSION_ENTRY_H

#include "host/host.h"
#include "velaExtMgr/export.h"

#include <cstdint>

// Process-wide state: set once at load and entry, read by registration.
extern int32_t entryDone;             // set by the first MainEntryPoint, cleared at unload
extern uint16_t recursionId;          // the host's recursion id for our registrations
extern HostEventCallback callbackProc;  // EMHandlerProc, stored at load

extern "C" {
// Registers every event of the table, once per process; 0 or the first refusal.
VELA_EXPORT HostStatus MainEntryPoint(void);
}

// The library was loaded into a process.
void OnProcessAttach(void);
// The library is being unloaded: withdraw the registrations.
void OnProcessDetach(void);

#endif
