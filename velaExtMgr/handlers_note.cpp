// Note events: the note is named by its database's path and its note id.
//
// Serves events 6, 47 with 102 and 164 (handleEvent47), 70, 75, 124, 128, 129,
// 226, 244 and 251.
#include "velaExtMgr/event_args.h"
#include "velaExtMgr/handlers.h"

namespace {
// Path, note id and the short number of slot 1, for the note of slot 0.
int32_t noteAndShort(EventParams &params, const HostEventRecord &record)
{
    NoteFields note;
    if (!noteStep(slotHandle(record, 0), note))
        return 0;
    addNoteFields(params, note);
    params.addNumber(slotShort(record, 1));
    return 1;
}

// The database of slot 0 and the note id of the note in slot 1: the path
// written is slot 0's even when the note lives elsewhere.
bool databaseAndNote(const HostEventRecord &record, NoteFields &note)
{
    if (!databasePathStep(slotHandle(record, 0), note.szPathName))
        return false;
    const HostHandle hNote = slotHandle(record, 1);
    if (hNote == 0)
        return false;
    note.noteID = noteIdOf(hNote);
    return true;
}
}  // namespace

int32_t handleEvent47(EventParams &params, const HostEventRecord &record)
{
    return noteAndShort(params, record);
}

int32_t handleEvent70(EventParams &params, const HostEventRecord &record)
{
    return noteAndShort(params, record);
}

int32_t handleEvent128(EventParams &params, const HostEventRecord &record)
{
    NoteFields note;
    if (!noteStep(slotHandle(record, 0), note))
        return 0;
    addNoteFields(params, note);
    return 1;
}

int32_t handleEvent251(EventParams &params, const HostEventRecord &record)
{
    NoteFields note;
    if (!noteStep(slotHandle(record, 0), note))
        return 0;
    addNoteFields(params, note);
    params.addNumber(slotNumber(record, 2));
    return 1;
}

int32_t handleEvent129(EventParams &params, const HostEventRecord &record)
{
    NoteFields note;
    if (!noteStep(slotHandle(record, 0), note))
        return 0;
    // Slots 1 and 2 carry nothing for the message.
    addNoteFields(params, note);
    params.addText(textOrEmpty(slotText(record, 3)), false);
    params.addText(textOrEmpty(slotText(record, 4)), false);
    params.addNumber(slotShort(record, 5));
    return 1;
}

int32_t handleEvent6(EventParams &params, const HostEventRecord &record)
{
    NoteFields note;
    if (!noteStep(slotHandle(record, 0), note) || note.noteID == 0)
        return 0;
    addNoteFields(params, note);
    return 1;
}

int32_t handleEvent124(EventParams &params, const HostEventRecord &record)
{
    NoteFields request;
    if (!noteStep(slotHandle(record, 0), request))
        return 0;
    const uint32_t noteIdRequest = request.noteID;
    // Of the response note only its id matters, not its database.
    const HostHandle hResponse = slotHandle(record, 1);
    const uint32_t noteIdResponse = hResponse != 0 ? noteIdOf(hResponse) : 0;
    if (noteIdRequest == 0 || noteIdResponse == 0)
        return 0;
    addNoteFields(params, request);
    params.addNumber(static_cast<int32_t>(noteIdResponse));
    return 1;
}

int32_t handleEvent226(EventParams &params, const HostEventRecord &record)
{
    NoteFields note;
    if (!noteStep(slotHandle(record, 1), note))
        return 0;
    params.addNumber(slotNumber(record, 0));
    addNoteFields(params, note);
    params.addText(textOrEmpty(slotText(record, 2)), false);
    params.addNumber(slotNumber(record, 3));
    return 1;
}

int32_t handleEvent75(EventParams &params, const HostEventRecord &record)
{
    NoteFields note;
    if (!databaseAndNote(record, note))
        return 0;
    addNoteFields(params, note);
    return 1;
}

int32_t handleEvent244(EventParams &params, const HostEventRecord &record)
{
    NoteFields note;
    if (!databaseAndNote(record, note))
        return 0;
    addNoteFields(params, note);
    for (unsigned slot = 2; slot <= 4; ++slot)
        params.addNumber(slotNumber(record, slot));
    return 1;
}
