// The mail event: sender, the two recipient lists and a short number, read
// from the items "From", "SendTo" and "CopyTo" of the note in slot 0.
//
// Serves event 83.
#include "velaExtMgr/event_args.h"
#include "velaExtMgr/handlers.h"

namespace {
constexpr uint16_t kFromMax = 259;
constexpr uint16_t kEntryMax = 255;

// One recipient list as one field: its entries joined with "**", or an
// empty field when it has none.
void addRecipientList(EventParams &params, HostHandle hNote, const char *itemName)
{
    char szTo[kEntryMax + 1];
    const uint16_t count = HostItemTextCount(hNote, itemName);
    if (count == 0) {
        params.addText("", false);
        return;
    }
    // A message that can no longer be posted stops asking the host for entries.
    for (uint32_t index = 0; index < count && params.complete(); ++index) {
        uint16_t length = HostItemTextEntry(hNote, itemName, static_cast<uint16_t>(index), szTo, kEntryMax);
        // The entry ends where the host says, and never past its buffer.
        if (length > kEntryMax)
            length = kEntryMax;
        szTo[length] = '\0';
        params.addText(szTo, index != 0);
    }
}
}  // namespace

int32_t handleEvent83(EventParams &params, const HostEventRecord &record)
{
    const HostHandle hNote = slotHandle(record, 0);
    if (hNote == 0)
        return 0;
    if (HostItemInfo(hNote, "From", 4, nullptr, nullptr, nullptr, nullptr) != 0)
        return 0;
    char szFrom[kFromMax + 1];
    if (HostItemText(hNote, "From", szFrom, kFromMax) != 0)
        return 0;
    szFrom[kFromMax] = '\0';
    // Slot 1 carries nothing for the message.
    const int32_t shortNumber = slotShort(record, 2);
    params.addText(szFrom, false);
    addRecipientList(params, hNote, "SendTo");
    addRecipientList(params, hNote, "CopyTo");
    params.addNumber(shortNumber);
    return 1;
}
