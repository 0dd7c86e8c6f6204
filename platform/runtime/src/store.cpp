/*
 * store.cpp - the process's registry of databases, notes, item blocks and
 * time texts that the host server fills and the deliverables read.
 *
 * Serves HostServerDbAdd, HostServerNoteAdd, HostServerNoteSetText,
 * HostServerNoteSetTextList, HostServerNoteRemoveItem,
 * HostServerItemBlockAdd, HostServerTimeAdd, HostServerStoreClear, and the
 * readers HostDbPath, HostNoteInfo, HostItemInfo, HostItemText,
 * HostItemTextCount, HostItemTextEntry, HostItemQuery, HostTimeToText and
 * HostHandleNumber. Handles are never reused, so a forgotten one stays unknown.
 */
#include "rt_internal.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

using hostrt::WriterFirstLock;

// A note keeps the handle of its database, not the path. An item's value is a list of texts, with
// a single text held as a list of one. An empty list is still an existing item, so presence is
// decided by the map key and not by the number of entries.
struct Note {
    HostHandle database;
    uint32_t noteId;
    /* Item names are case-blind: kept in lower case. */
    std::map<std::string, std::vector<std::string>> items;
};

// One lock guards the counter and the four maps. Writers take it exclusively and readers take it
// shared, so anything pointing into a map may be used only while the lock is held.
struct Store {
    WriterFirstLock lock;
    // Databases and notes draw from this one counter, so a number names at most one of them. It is
    // raised before use: the first handle is 1, and 0 stays free as the failure answer.
    HostHandle nextHandle = 0;
    std::map<HostHandle, std::string> databases;
    std::map<HostHandle, Note> notes;
    std::map<uint64_t, std::string> itemBlocks;
    std::map<uint64_t, std::string> times;
};

// The registry is created on first use and never deleted, so calls that arrive while the process
// is ending still find it. C++ runs the static initialiser once even when threads race here.
Store &store()
{
    static Store *s = new Store();
    return *s;
}

// Only A to Z are folded, so the result does not depend on the locale and bytes outside ASCII pass
// unchanged: "Subject" and "SUBJECT" both give "subject". Storing, finding and removing must all
// use this key, or an item becomes unreachable.
std::string itemKey(const char *name, size_t length)
{
    std::string key(name, length);
    for (char &c : key)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return key;
}

// The pool sits above the low 16 bits: pool 2, block 5 gives 0x20005. Keys stay distinct only
// while the block number fits in 16 bits.
uint64_t blockKey(HostItemBlockId id)
{
    return ((uint64_t)id.pool << 16) | id.block;
}

// Both words take part in the key, so a time matches only when it is identical: words[1] = 1 and
// words[0] = 2 give 0x100000002.
uint64_t timeKey(const HostTime &t)
{
    return ((uint64_t)t.words[1] << 32) | t.words[0];
}

/* Shared lock held. */
const std::vector<std::string> *findItem(Store &s, HostHandle note, const char *name, size_t length)
{
    // An unknown note and a missing item both give null here; callers that must tell them apart
    // look the note up first. The pointer returned leads into the map and dies with the lock.
    auto n = s.notes.find(note);
    if (n == s.notes.end() || !name)
        return nullptr;
    auto item = n->second.items.find(itemKey(name, length));
    return item == n->second.items.end() ? nullptr : &item->second;
}

/* maxLength counts text bytes: the buffer holds maxLength + 1. */
size_t copyBounded(const std::string &text, char *buffer, uint16_t maxLength)
{
    // A maxLength of 0 leaves room for the terminator alone, and 65535 gives a size of 65536,
    // which no longer fits in 16 bits.
    return hostrt::copyText(text, buffer, (size_t)maxLength + 1);
}

// Both text setters end here. The name must not be empty, and the note must already be registered.
HostStatus setItem(HostHandle note, const char *item, std::vector<std::string> entries)
{
    if (!item || !*item)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    try {
        Store &s = store();
        std::unique_lock<WriterFirstLock> g(s.lock);
        auto n = s.notes.find(note);
        if (n == s.notes.end())
            return HOSTRT_ERR_UNKNOWN_HANDLE;
        // The whole list is replaced, not extended: setting one text on an item that had three
        // entries leaves one.
        n->second.items[itemKey(item, strlen(item))] = std::move(entries);
        return 0;
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

}  // namespace

// Adding the same path twice gives two handles, since paths are not compared. A return of 0 means
// a null path or a failed allocation.
extern "C" HostHandle HostServerDbAdd(const char *path)
{
    if (!path)
        return 0;
    try {
        Store &s = store();
        std::unique_lock<WriterFirstLock> g(s.lock);
        HostHandle handle = ++s.nextHandle;
        s.databases[handle] = path;
        return handle;
    } catch (...) {
        return 0;
    }
}

extern "C" HostHandle HostServerNoteAdd(HostHandle database, uint32_t noteId)
{
    try {
        Store &s = store();
        std::unique_lock<WriterFirstLock> g(s.lock);
        // The database is checked under the same exclusive lock that adds the note, so
        // HostServerStoreClear cannot come between the two steps.
        if (!s.databases.count(database))
            return 0;
        HostHandle handle = ++s.nextHandle;
        s.notes[handle] = Note{database, noteId, {}};
        return handle;
    } catch (...) {
        return 0;
    }
}

extern "C" HostStatus HostServerNoteSetText(HostHandle note, const char *item, const char *text)
{
    try {
        // A null text is stored as an empty one, so the item exists afterwards. The string is
        // built before setItem enters its own try block, which is why this function needs one too.
        return setItem(note, item, {std::string(text ? text : "")});
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

extern "C" HostStatus HostServerNoteSetTextList(HostHandle note, const char *item, const char *const *entries, uint16_t count)
{
    // A null list is accepted with a count of 0. The item then exists with no entries:
    // HostItemTextCount answers 0 and HostItemText delivers an empty text.
    if (count && !entries)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    try {
        std::vector<std::string> list;
        // A null entry becomes an empty text instead of being skipped, so the entries after it
        // keep their indexes.
        for (uint16_t i = 0; i < count; i++)
            list.emplace_back(entries[i] ? entries[i] : "");
        return setItem(note, item, std::move(list));
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

extern "C" HostStatus HostServerNoteRemoveItem(HostHandle note, const char *item)
{
    if (!item)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    try {
        Store &s = store();
        std::unique_lock<WriterFirstLock> g(s.lock);
        auto n = s.notes.find(note);
        if (n == s.notes.end())
            return HOSTRT_ERR_UNKNOWN_HANDLE;
        // erase answers how many items it removed, 0 or 1, so removing the same item twice gives
        // HOSTRT_ERR_ITEM_NOT_FOUND the second time.
        return n->second.items.erase(itemKey(item, strlen(item))) ? (HostStatus)0 : (HostStatus)HOSTRT_ERR_ITEM_NOT_FOUND;
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

extern "C" HostStatus HostServerItemBlockAdd(HostItemBlockId blockId, const char *itemName)
{
    if (!itemName)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    try {
        Store &s = store();
        std::unique_lock<WriterFirstLock> g(s.lock);
        // Registering a block id again replaces its name. This name is the text that HostItemQuery
        // delivers.
        s.itemBlocks[blockKey(blockId)] = itemName;
        return 0;
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

extern "C" HostStatus HostServerTimeAdd(HostTime time, const char *text)
{
    if (!text)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    try {
        Store &s = store();
        std::unique_lock<WriterFirstLock> g(s.lock);
        s.times[timeKey(time)] = text;
        return 0;
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

extern "C" void HostServerStoreClear(void)
{
    Store &s = store();
    // All four maps are emptied under one exclusive lock, so no reader sees a note whose database
    // is already gone. The counter is left alone: if the last handle was 5, the next is 6 and 5
    // stays unknown.
    std::unique_lock<WriterFirstLock> g(s.lock);
    s.databases.clear();
    s.notes.clear();
    s.itemBlocks.clear();
    s.times.clear();
}

extern "C" HostStatus HostDbPath(HostHandle database, char *buffer, char *second)
{
    (void)second;
    if (!buffer)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    Store &s = store();
    std::shared_lock<WriterFirstLock> g(s.lock);
    auto d = s.databases.find(database);
    if (d == s.databases.end())
        return HOSTRT_ERR_UNKNOWN_HANDLE;
    // No size is passed in, so the caller's buffer must hold HOST_MAXPATH bytes.
    hostrt::copyText(d->second, buffer, HOST_MAXPATH);
    return 0;
}

extern "C" HostStatus HostNoteInfo(HostHandle note, uint16_t selector, uint32_t *out)
{
    if (!out)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    Store &s = store();
    std::shared_lock<WriterFirstLock> g(s.lock);
    auto n = s.notes.find(note);
    if (n == s.notes.end())
        return HOSTRT_ERR_UNKNOWN_HANDLE;
    // The handle is checked before the selector, and an unknown selector leaves the output
    // unwritten.
    if (selector == HOST_NOTE_INFO_DATABASE)
        *out = n->second.database;
    else if (selector == HOST_NOTE_INFO_NOTEID)
        *out = n->second.noteId;
    else
        return HOSTRT_ERR_INVALID_ARGUMENT;
    return 0;
}

extern "C" HostStatus HostItemInfo(HostHandle note, const char *name, uint16_t nameLength, void *r1, void *r2, void *r3, void *r4)
{
    (void)r1;
    (void)r2;
    (void)r3;
    (void)r4;
    if (!name)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    try {
        Store &s = store();
        std::shared_lock<WriterFirstLock> g(s.lock);
        // With the note known to exist, a null from findItem below can only mean that the item is
        // missing.
        if (!s.notes.count(note))
            return HOSTRT_ERR_UNKNOWN_HANDLE;
        /* A length of 0 means the name is terminated. */
        size_t length = nameLength ? strnlen(name, nameLength) : strlen(name);
        // nameLength is an upper limit, not an exact length: "Form" with 10 looks up "form", and
        // so does "Formula" with 4.
        return findItem(s, note, name, length) ? (HostStatus)0 : (HostStatus)HOSTRT_ERR_ITEM_NOT_FOUND;
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

extern "C" HostStatus HostItemText(HostHandle note, const char *name, char *buffer, uint16_t maxLength)
{
    if (!name || !buffer)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    try {
        Store &s = store();
        std::shared_lock<WriterFirstLock> g(s.lock);
        if (!s.notes.count(note))
            return HOSTRT_ERR_UNKNOWN_HANDLE;
        const std::vector<std::string> *entries = findItem(s, note, name, strlen(name));
        if (!entries)
            return HOSTRT_ERR_ITEM_NOT_FOUND;
        // Only the first entry of a list is delivered. The copy is made under the lock because the
        // entries belong to the store.
        copyBounded(entries->empty() ? std::string() : entries->front(), buffer, maxLength);
        return 0;
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

extern "C" uint16_t HostItemTextCount(HostHandle note, const char *name)
{
    if (!name)
        return 0;
    try {
        Store &s = store();
        std::shared_lock<WriterFirstLock> g(s.lock);
        const std::vector<std::string> *entries = findItem(s, note, name, strlen(name));
        // An unknown note, a missing item and an empty list all answer 0. The cap keeps a larger
        // size from wrapping: 65536 would otherwise become 0.
        return entries ? (uint16_t)(entries->size() > 0xFFFF ? 0xFFFF : entries->size()) : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" uint16_t HostItemTextEntry(HostHandle note, const char *name, uint16_t index, char *buffer, uint16_t maxLength)
{
    if (!name || !buffer)
        return 0;
    try {
        Store &s = store();
        std::shared_lock<WriterFirstLock> g(s.lock);
        const std::vector<std::string> *entries = findItem(s, note, name, strlen(name));
        // Indexes start at 0. A return of 0 is ambiguous, as an empty entry gives it too; compare
        // the index with HostItemTextCount to tell. When the entry does not exist the buffer is
        // left unwritten.
        if (!entries || index >= entries->size())
            return 0;
        return (uint16_t)copyBounded((*entries)[index], buffer, maxLength);
    } catch (...) {
        return 0;
    }
}

extern "C" HostStatus HostItemQuery(HostHandle note, HostItemBlockId blockId, char *buffer, uint16_t maxLength, uint16_t *outLength,
                                    void *r1, void *r2, void *r3, void *r4)
{
    (void)note; /* item blocks are registered for the process, not per note */
    (void)r1;
    (void)r2;
    (void)r3;
    (void)r4;
    if (!buffer)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    try {
        Store &s = store();
        std::shared_lock<WriterFirstLock> g(s.lock);
        auto b = s.itemBlocks.find(blockKey(blockId));
        if (b == s.itemBlocks.end())
            return HOSTRT_ERR_ITEM_NOT_FOUND;
        copyBounded(b->second, buffer, maxLength);
        // This is the length of the whole name, not of the copied part, so a caller can notice a
        // cut: a name of 20 bytes with a maxLength of 8 reports 20.
        if (outLength)
            *outLength = (uint16_t)(b->second.size() > 0xFFFF ? 0xFFFF : b->second.size());
        return 0;
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

extern "C" HostStatus HostTimeToText(const void *intlFormat, const void *textFormat, const HostTime *time, char *buffer,
                                     uint16_t maxLength, uint16_t *outLength)
{
    (void)intlFormat;
    (void)textFormat;
    if (!time || !buffer)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    try {
        std::string text;
        bool known = false;
        {
            // The text is copied out in this block so that the lock is released before any
            // formatting or copying to the caller.
            Store &s = store();
            std::shared_lock<WriterFirstLock> g(s.lock);
            auto t = s.times.find(timeKey(*time));
            if (t != s.times.end()) {
                text = t->second;
                known = true;
            }
        }
        // An unregistered time is not an error. With words[1] = 0x1A and words[0] = 0x2B the text
        // is "time 0000001A:0000002B", 22 characters, and the status is 0.
        if (!known) {
            char generic[40];
            snprintf(generic, sizeof generic, "time %08X:%08X", (unsigned)time->words[1], (unsigned)time->words[0]);
            text = generic;
        }
        // Unlike HostItemQuery, the length reported here is the one copyBounded returns, not the
        // size of the stored text.
        size_t n = copyBounded(text, buffer, maxLength);
        if (outLength)
            *outLength = (uint16_t)n;
        return 0;
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

extern "C" uint32_t HostHandleNumber(uint32_t value)
{
    /* A handle is its own number here. */
    return value;
}
