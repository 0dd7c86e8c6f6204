// Reading the host's argument slots, and the steps the handlers share.
//
// Every argument takes one 8-byte slot; handlers read slots by position.
// A 32-bit value sits in the low 4 bytes, a 16-bit value in the low 2; the
// bytes above are ignored.
#ifndef VELAEXTMGR_EVENT_ARGS_H
#define VELAEXTMGR_EVENT_ARGS_H

#include "host/host.h"
#include "velaExtMgr/event_params.h"

#include <cstdint>
#include <cstring>

inline HostHandle slotHandle(const HostEventRecord &record, unsigned slot)
{
    return static_cast<HostHandle>(record.args[slot]);
}

inline int32_t slotNumber(const HostEventRecord &record, unsigned slot)
{
    return static_cast<int32_t>(static_cast<uint32_t>(record.args[slot]));
}

// Widened with zeros: 0 to 65535.
inline int32_t slotShort(const HostEventRecord &record, unsigned slot)
{
    return static_cast<uint16_t>(record.args[slot]);
}

inline const char *slotText(const HostEventRecord &record, unsigned slot)
{
    return reinterpret_cast<const char *>(static_cast<uintptr_t>(record.args[slot]));
}

inline const unsigned char *slotBlock(const HostEventRecord &record, unsigned slot)
{
    return reinterpret_cast<const unsigned char *>(static_cast<uintptr_t>(record.args[slot]));
}

// Word index (from 0) of a block of 32-bit values; 0 for a null block.
inline int32_t blockValue(const unsigned char *block, unsigned index)
{
    int32_t value = 0;
    if (block != nullptr)
        memcpy(&value, block + index * sizeof value, sizeof value);
    return value;
}

using PathBuffer = char[HOST_MAXPATH];

// Database path step: false (no message) for handle 0 or a failed query;
// true when szPathName holds the database's path.
bool databasePathStep(HostHandle hDb, PathBuffer &szPathName);

// The database path step, and the path written when it succeeds.
bool addDatabasePath(EventParams &params, HostHandle hDb);

// What most note messages begin with: the path of the note's database and
// the note's id.
struct NoteFields {
    HostHandle dbHandle = 0;
    PathBuffer szPathName;
    uint32_t noteID = 0;
};

// Note step: false (no message) for note handle 0, a note without database
// or a failed path query; else note holds the path and the id.
bool noteStep(HostHandle hNote, NoteFields &note);

// The path and the id, in that order.
inline void addNoteFields(EventParams &params, const NoteFields &note)
{
    params.addText(note.szPathName, false);
    params.addNumber(static_cast<int32_t>(note.noteID));
}

// Note id of a note, 0 when the host writes none.
uint32_t noteIdOf(HostHandle hNote);

constexpr uint16_t kItemNameMax = 32;
using ItemNameBuffer = char[kItemNameMax + 1];

// Item name step: the name of the item that slots 1 and 2 refer to, at most
// 32 characters; empty when the host cannot name it.
void itemNameStep(HostHandle hNote, const HostEventRecord &record, ItemNameBuffer &item_name);

#endif
