#include "velaExtMgr/event_dispatch.h"

#include "velaExtMgr/event_registration.h"

#include <cstddef>
#include <cstdint>

static_assert(offsetof(HostEventRecord, eventId) == 0 && offsetof(HostEventRecord, status) == 4 &&
                  offsetof(HostEventRecord, args) == 8 && sizeof(HostEventRecord) == 16,
              "the host's event record layout");

namespace {
const char kQueueName[] = "MQ$VELA";

// Stands in for a missing argument list: every slot reads as 0 or null, so
// the handlers' own rules decide, and nothing reads through a null pointer.
// Eight slots cover the highest slot any handler reads.
const uint64_t kNoArguments[8] = {};

void postMessage(EventParams &params)
{
    // A text that lost a piece, or grew past the 16-bit length a put
    // carries, would look like a valid message with wrong fields (or like a
    // command): drop it.
    const uint64_t length = params.length();
    if (!params.complete() || length > UINT16_MAX)
        return;
    HostHandle hQueue = 0;
    if (HostQueueOpen(kQueueName, 0, &hQueue) != 0 || hQueue == 0)
        return;
    const char *text = params.getText();
    HostQueuePut(hQueue, 0, text, static_cast<uint16_t>(length), 0);
    // Whatever the put answered, the handle never outlives this call.
    HostQueueClose(hQueue, 0);
}
}  // namespace

void DispatchEvent(const HostEventRecord *record, const EventHeap &heap)
{
    if (record == nullptr || record->status != 0)
        return;
    for (uint16_t row = 0; eventTable[row].handler != nullptr; ++row) {
        if (eventTable[row].eventId != record->eventId)
            continue;
        HostEventRecord event = *record;
        if (event.args == nullptr)
            event.args = kNoArguments;
        // The builder frees its block on every way out of this scope.
        EventParams params(event.eventId, heap);
        if (eventTable[row].handler(params, event) != 0)
            postMessage(params);
        return;
    }
}

extern "C" HostStatus EMHandlerProc(HostEventRecord *record)
{
    try {
        DispatchEvent(record, processHeap);
    } catch (...) {
        // The event is dropped; nothing may unwind into the host.
    }
    return HOST_ERR_EXTENSION_CALLBACK;
}
