#include "velaExtMgr/extension_entry.h"

#include "velaExtMgr/event_dispatch.h"
#include "velaExtMgr/event_registration.h"

int32_t entryDone = 0;
uint16_t recursionId = 0;
HostEventCallback callbackProc = nullptr;

namespace {
HostStatus registerAllEvents(void)
{
    // Set before the process test, so a second call returns 0 in every process.
    entryDone = 1;
    if (HostIsContainerProcess())
        return 0;
    HostStatus status = HostExtensionRecursionId(&recursionId);
    if (status != 0)
        return status;
    // Rows before a refusal stay registered; the refused row and later ones never are.
    for (uint16_t row = 0; eventTable[row].handler != nullptr; ++row) {
        status = registerEvent(row);
        if (status != 0)
            break;
    }
    return status;
}
}  // namespace

extern "C" HostStatus MainEntryPoint(void)
{
    if (entryDone != 0)
        return 0;
    try {
        return registerAllEvents();
    } catch (...) {
        // Nothing may unwind into the host; what was registered stays.
        return 0;
    }
}

void OnProcessAttach(void)
{
    callbackProc = EMHandlerProc;
}

void OnProcessDetach(void)
{
    entryDone = 0;
    try {
        // Rows never registered still hold 0, and that is what the host is given.
        for (uint16_t row = 0; eventTable[row].handler != nullptr; ++row) {
            if (deregisterEvent(row) != 0)
                break;
        }
    } catch (...) {
    }
}
