// Item events: a note and one of its items, named through the item's block
// id in slots 1 and 2.
//
// Serves events 130, 131 and 252.
#include "velaExtMgr/event_args.h"
#include "velaExtMgr/handlers.h"

namespace {
// The note of slot 0 and the name of its item; false (no message) when the
// note step fails.
bool noteAndItem(const HostEventRecord &record, NoteFields &note, ItemNameBuffer &item_name)
{
    const HostHandle hNote = slotHandle(record, 0);
    if (!noteStep(hNote, note))
        return false;
    itemNameStep(hNote, record, item_name);
    return true;
}
}  // namespace

int32_t handleEvent130(EventParams &params, const HostEventRecord &record)
{
    NoteFields note;
    ItemNameBuffer item_name;
    if (!noteAndItem(record, note, item_name))
        return 0;
    addNoteFields(params, note);
    params.addText(item_name, false);
    return 1;
}

int32_t handleEvent131(EventParams &params, const HostEventRecord &record)
{
    // Event 130's fields, then the text of slot 3.
    if (!handleEvent130(params, record))
        return 0;
    params.addText(textOrEmpty(slotText(record, 3)), false);
    return 1;
}

int32_t handleEvent252(EventParams &params, const HostEventRecord &record)
{
    NoteFields note;
    ItemNameBuffer item_name;
    if (!noteAndItem(record, note, item_name))
        return 0;
    // Slot 4 carries nothing for the message.
    addNoteFields(params, note);
    params.addNumber(slotNumber(record, 3));
    params.addText(item_name, false);
    params.addText(textOrEmpty(slotText(record, 5)), false);
    return 1;
}
