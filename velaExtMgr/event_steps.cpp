// The steps several handler families share: the database path step, the note
// step and the item name step.
#include "velaExtMgr/event_args.h"

bool databasePathStep(HostHandle hDb, PathBuffer &szPathName)
{
    if (hDb == 0)
        return false;
    if (HostDbPath(hDb, szPathName, nullptr) != 0)
        return false;
    // The path is a field of the message: it must end inside the buffer.
    szPathName[sizeof szPathName - 1] = '\0';
    return true;
}

bool addDatabasePath(EventParams &params, HostHandle hDb)
{
    PathBuffer szPathName;
    if (!databasePathStep(hDb, szPathName))
        return false;
    params.addText(szPathName, false);
    return true;
}

uint32_t noteIdOf(HostHandle hNote)
{
    uint32_t noteId = 0;
    HostNoteInfo(hNote, HOST_NOTE_INFO_NOTEID, &noteId);
    return noteId;
}

bool noteStep(HostHandle hNote, NoteFields &note)
{
    if (hNote == 0)
        return false;
    // A value the host does not write stays 0, and the rules below decide.
    note.dbHandle = 0;
    HostNoteInfo(hNote, HOST_NOTE_INFO_DATABASE, &note.dbHandle);
    note.noteID = noteIdOf(hNote);
    return databasePathStep(note.dbHandle, note.szPathName);
}

void itemNameStep(HostHandle hNote, const HostEventRecord &record, ItemNameBuffer &item_name)
{
    HostItemBlockId item_blockid = {};
    item_blockid.pool = static_cast<uint32_t>(record.args[1]);
    item_blockid.block = static_cast<uint16_t>(record.args[2]);
    uint16_t item_name_len = 0;
    // A failed query may leave the buffer unwritten: the name is then empty.
    if (HostItemQuery(hNote, item_blockid, item_name, kItemNameMax, &item_name_len, nullptr, nullptr, nullptr, nullptr) != 0)
        item_name_len = 0;
    if (item_name_len > kItemNameMax)
        item_name_len = kItemNameMax;
    item_name[item_name_len] = '\0';
}
