// Note opens and updates, each posted as one database hook message:
// "[[dbhookevent:<number>]];<text>,<path>,<note id hex>,<flags hex>".
// Every buffer lives on the caller's stack; nothing is allocated, shared or locked.
#include "velaDbHook/bounded_text.h"
#include "velaDbHook/hook_driver.h"

namespace {
const char kQueueName[] = "MQ$VELA";

// flagsAt is read only once the handles and the path are known good: the host
// may pass an update's flags address that is meaningless for a call it does
// not mean to be reported. Null reads as 0.
void postNoteEvent(int32_t eventNumber, const char *text, uint64_t dbHandle, uint32_t noteId, uint64_t noteHandle,
                   const uint16_t *flagsAt)
{
    // Both handles are tested whole, the note's first, before any host call.
    if (noteHandle == 0 || dbHandle == 0)
        return;
    char szPathName[256];
    // The host's database handles are 32-bit; the hook carries them in 8 bytes.
    if (HostDbPath(static_cast<HostHandle>(dbHandle), szPathName, nullptr) != 0)
        return;
    szPathName[sizeof szPathName - 1] = '\0';
    const uint16_t flags = flagsAt != nullptr ? *flagsAt : static_cast<uint16_t>(0);
    // "%s,%s,%x,%x": text, path, note id, flags.
    char szParams[256];
    BoundedText params(szParams, sizeof szParams);
    params.text(text != nullptr ? text : "").text(",").text(szPathName).text(",").hex(noteId).text(",").hex(flags);
    // A cut payload would lose or mangle the note id and flags: drop the event.
    if (params.overflowed())
        return;
    PostHookEvent(eventNumber, szParams);
}
}  // namespace

void PostHookEvent(int32_t eventNumber, const char *payload)
{
    HostHandle velamq = 0;
    if (HostQueueOpen(kQueueName, 0, &velamq) != 0)
        return;
    // "[[dbhookevent:%d]];%s": the hook event number, then the payload.
    char szBuffer[256];
    BoundedText message(szBuffer, sizeof szBuffer);
    message.text("[[dbhookevent:").decimal(eventNumber).text("]];").text(payload);
    // Over 255 bytes the message is dropped, not cut; the queue is closed either way.
    if (!message.overflowed())
        HostQueuePut(velamq, 0, szBuffer, static_cast<uint16_t>(message.length()), 0);
    HostQueueClose(velamq, 0);
}

extern "C" HostStatus velaNoteOpen(void *, const char *text, uint64_t, uint64_t dbHandle, uint32_t noteId, uint64_t noteHandle,
                                   uint16_t openFlags)
{
    try {
        postNoteEvent(kHookEventNoteOpened, text, dbHandle, noteId, noteHandle, &openFlags);
    } catch (...) {
        // The host's open goes on as if the driver were absent.
    }
    return 0;
}

extern "C" HostStatus velaNoteUpdate(void *, const char *text, uint64_t, uint64_t dbHandle, uint32_t noteId, uint64_t noteHandle,
                                     uint16_t *updateFlags)
{
    try {
        postNoteEvent(kHookEventNoteUpdated, text, dbHandle, noteId, noteHandle, updateFlags);
    } catch (...) {
        // The host's update goes on as if the driver were absent.
    }
    return 0;
}
