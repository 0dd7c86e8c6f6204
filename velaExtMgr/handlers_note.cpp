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
    HostHandle hDb = 0;
    uint32_t noteId = 0;
    PathBuffer szPathName;
    if (!noteStep(slotHandle(record, 0), hDb, noteId, szPathName))
        return 0;
    params.addText(szPathName, false);
    params.addNumber(static_cast<int32_t>(noteId));
    params.addNumber(slotShort(record, 1));
    return 1;
}

// The database of slot 0 and the note id of the note in slot 1: the path
// written is slot 0's even when the note lives elsewhere.
bool databaseAndNote(const HostEventRecord &record, PathBuffer &szPathName, uint32_t &noteID)
{
    if (!databasePathStep(slotHandle(record, 0), szPathName))
        return false;
    const HostHandle hNote = slotHandle(record, 1);
    if (hNote == 0)
        return false;
    noteID = noteIdOf(hNote);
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
    HostHandle dbHandle = 0;
    uint32_t noteID = 0;
    PathBuffer szPathName;
    if (!noteStep(slotHandle(record, 0), dbHandle, noteID, szPathName))
        return 0;
    params.addText(szPathName, false);
    params.addNumber(static_cast<int32_t>(noteID));
    return 1;
}

int32_t handleEvent251(EventParams &params, const HostEventRecord &record)
{
    HostHandle dbHandle = 0;
    uint32_t noteID = 0;
    PathBuffer szPathName;
    if (!noteStep(slotHandle(record, 0), dbHandle, noteID, szPathName))
        return 0;
    params.addText(szPathName, false);
    params.addNumber(static_cast<int32_t>(noteID));
    params.addNumber(slotNumber(record, 2));
    return 1;
}

int32_t handleEvent129(EventParams &params, const HostEventRecord &record)
{
    HostHandle dbHandle = 0;
    uint32_t noteID = 0;
    PathBuffer szPathName;
    if (!noteStep(slotHandle(record, 0), dbHandle, noteID, szPathName))
        return 0;
    // Slots 1 and 2 carry nothing for the message.
    params.addText(szPathName, false);
    params.addNumber(static_cast<int32_t>(noteID));
    params.addText(textOrEmpty(slotText(record, 3)), false);
    params.addText(textOrEmpty(slotText(record, 4)), false);
    params.addNumber(slotShort(record, 5));
    return 1;
}

int32_t handleEvent6(EventParams &params, const HostEventRecord &record)
{
    HostHandle hDb = 0;
    uint32_t noteId = 0;
    PathBuffer szPathName;
    if (!noteStep(slotHandle(record, 0), hDb, noteId, szPathName) || noteId == 0)
        return 0;
    params.addText(szPathName, false);
    params.addNumber(static_cast<int32_t>(noteId));
    return 1;
}

int32_t handleEvent124(EventParams &params, const HostEventRecord &record)
{
    HostHandle hDb = 0;
    uint32_t noteIdRequest = 0;
    PathBuffer szPathName;
    if (!noteStep(slotHandle(record, 0), hDb, noteIdRequest, szPathName))
        return 0;
    // Of the response note only its id matters, not its database.
    const HostHandle hResponse = slotHandle(record, 1);
    const uint32_t noteIdResponse = hResponse != 0 ? noteIdOf(hResponse) : 0;
    if (noteIdRequest == 0 || noteIdResponse == 0)
        return 0;
    params.addText(szPathName, false);
    params.addNumber(static_cast<int32_t>(noteIdRequest));
    params.addNumber(static_cast<int32_t>(noteIdResponse));
    return 1;
}

int32_t handleEvent226(EventParams &params, const HostEventRecord &record)
{
    HostHandle dbHandle = 0;
    uint32_t noteID = 0;
    PathBuffer szPathName;
    if (!noteStep(slotHandle(record, 1), dbHandle, noteID, szPathName))
        return 0;
    params.addNumber(slotNumber(record, 0));
    params.addText(szPathName, false);
    params.addNumber(static_cast<int32_t>(noteID));
    params.addText(textOrEmpty(slotText(record, 2)), false);
    params.addNumber(slotNumber(record, 3));
    return 1;
}

int32_t handleEvent75(EventParams &params, const HostEventRecord &record)
{
    uint32_t noteID = 0;
    PathBuffer szPathName;
    if (!databaseAndNote(record, szPathName, noteID))
        return 0;
    params.addText(szPathName, false);
    params.addNumber(static_cast<int32_t>(noteID));
    return 1;
}

int32_t handleEvent244(EventParams &params, const HostEventRecord &record)
{
    uint32_t noteID = 0;
    PathBuffer szPathName;
    if (!databaseAndNote(record, szPathName, noteID))
        return 0;
    params.addText(szPathName, false);
    params.addNumber(static_cast<int32_t>(noteID));
    for (unsigned slot = 2; slot <= 4; ++slot)
        params.addNumber(slotNumber(record, slot));
    return 1;
}
