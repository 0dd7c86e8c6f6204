// The host's event callback and the posting of one event message.
#ifndef VELAEXTMGR_EVENT_DISPATCH_H
#define VELAEXTMGR_EVENT_DISPATCH_H

#include "host/host.h"
#include "velaExtMgr/event_params.h"
#include "velaExtMgr/export.h"

extern "C" {
// Called by the host for every registered event; answers 725 on every path.
VELA_EXPORT HostStatus EMHandlerProc(HostEventRecord *record);
}

// Looks the event up, lets its handler fill the message and posts it,
// taking the message's blocks from heap.
void DispatchEvent(const HostEventRecord *record, const EventHeap &heap);

#endif
