// store.cpp - the worker's database store on top of the runtime's registry.
#include "store.h"

#include "platform/runtime/host_server.h"
#include "words.h"

#include <climits>

namespace hostserver {

// Keeps named databases, notes, items and times in maps and registers them with the host runtime,
// whose handles the maps hold. Define turns a split "def" line into a runtime call first and a map
// entry after it, and the lookups then translate names into those handles. Order counts: a note
// needs its database defined before it and an item needs its note, which the table below respects.
// DefineDefaults feeds that table through Define and stops at the nullptr.
const char *const kDefaultStoreLines[] = {
    "def db names names.nsf",                                        // the directory
    "def db sales sales.nsf",                                        // an application database
    "def db archive archive/sales.nsf",                              // its archive replica
    "def db views views/catalog.nsf",                                // a view catalogue
    "def db mailbox mail.box",                                       // the router's mailbox
    "def db mail mail/jdoe.nsf",                                     // a user's mail file
    "def note sales 812",                                            // an order
    "def item sales 812 Form Order",
    "def item sales 812 Subject \"Quarterly figures\"",
    "def item sales 812 Body \"Figures for the first quarter\"",
    "def note sales 418",                                            // a response to it
    "def item sales 418 Subject \"Re: Quarterly figures\"",
    "def note mailbox 77",                                           // a mail waiting for routing
    "def item mailbox 77 From \"Jane Doe/Orka\"",
    "def item mailbox 77 SendTo \"Joe Bloggs/Orka\" \"Ann Lee/Orka\"",
    "def item mailbox 77 CopyTo \"Sales Team\"",
    "def item mailbox 77 Subject \"Order 812\"",
    "def time lastrep 0x41A2C3D4 0x00C62B11 \"01.03.2024 09:30:00\"",  // last replication
    nullptr,                                                           // end of list
};

namespace {

// Takes a leading slash or backslash, or a colon as second character, as the mark of a full path:
// "C:x.nsf" counts as full, "mail/a.nsf" and "" do not.
bool IsFullPath(const std::string &path)
{
    return !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
}

}  // namespace

void Store::DefineDefaults()
{
    // Define writes its reason through this pointer, so it must not be null. The text is dropped
    // here, and a refused line does not stop the ones after it.
    std::string error;
    for (const char *const *line = kDefaultStoreLines; *line != nullptr; ++line)
        Define(SplitWords(*line).words, &error);
}

bool Store::Define(const std::vector<std::string> &w, std::string *error)
{
    // The word count is tested before w[1] is read, so a bare "def" falls through to the last
    // error instead of reading past the end.
    if (w.size() >= 4 && w[1] == "db") {
        std::string path = IsFullPath(w[3]) ? w[3] : dataDir_ + "/" + w[3];
        HostHandle h = HostServerDbAdd(path.c_str());
        if (h == 0) {
            *error = "the runtime refused database " + path;
            return false;
        }
        // The entry is made after the runtime has accepted the path, so a refusal leaves the map
        // as it was. Defining a name again replaces its handle and path.
        DbEntry &db = databases_[w[2]];
        db.handle = h;
        db.path = path;
        // The old notes hold handles that were obtained under the earlier database handle, so they
        // must be defined again.
        db.notes.clear();
        return true;
    }
    if (w.size() >= 4 && (w[1] == "note" || w[1] == "item" || w[1] == "noitem")) {
        auto db = databases_.find(w[2]);
        long long id = 0;
        // The id is parsed before the three kinds of line part ways, with bounds that let it fit
        // the uint32_t casts below.
        if (db == databases_.end() || !ParseInteger(w[3], 0, UINT32_MAX, &id)) {
            *error = "unknown database or bad note id: " + w[2] + " " + w[3];
            return false;
        }
        if (w[1] == "note") {
            HostHandle h = HostServerNoteAdd(db->second.handle, (uint32_t)id);
            if (h == 0) {
                *error = "the runtime refused note " + w[3];
                return false;
            }
            // Defining a known note again gives it the new handle and an empty item map, so its
            // items get new block ids when they are next set.
            db->second.notes[(uint32_t)id] = NoteEntry{h, {}};
            return true;
        }
        auto note = db->second.notes.find((uint32_t)id);
        if (note == db->second.notes.end() || w.size() < 5) {
            *error = "unknown note or no item name: " + w[2] + "/" + w[3];
            return false;
        }
        const std::string &item = w[4];
        if (w[1] == "noitem") {
            // An item that is already gone is what was asked for.
            note->second.items.erase(item);
            HostServerNoteRemoveItem(note->second.handle, item.c_str());
            return true;
        }
        HostStatus status;
        // Six words mean one VALUE and a plain text item. Seven or more make a list, and five make
        // a list with no entries.
        if (w.size() == 6) {
            status = HostServerNoteSetText(note->second.handle, item.c_str(), w[5].c_str());
        } else {
            std::vector<const char *> entries;
            for (size_t i = 5; i < w.size(); ++i)
                entries.push_back(w[i].c_str());
            status = HostServerNoteSetTextList(note->second.handle, item.c_str(), entries.data(), (uint16_t)entries.size());
        }
        if (status != 0) {
            *error = "the runtime refused item " + item + " (status " + std::to_string(status) + ")";
            return false;
        }
        // A block id is handed out the first time an item is set. Setting it again changes the
        // value but keeps the block, until "noitem" or a new "def note" forgets it.
        if (note->second.items.find(item) == note->second.items.end()) {
            // The pool number is what keeps blocks apart, since the block part is just the low 16
            // bits of the note id: notes 1 and 65537 both give 1. The first default item gets pool
            // 0x00A10000 and block 812. Workers agree on these numbers as long as they take the
            // same lines in the same order.
            HostItemBlockId block{nextPool_++, (uint16_t)(id & 0xFFFF), 0};
            HostServerItemBlockAdd(block, item.c_str());
            note->second.items[item] = block;
        }
        return true;
    }
    if (w.size() >= 6 && w[1] == "time") {
        long long w0 = 0, w1 = 0;
        if (!ParseInteger(w[3], 0, UINT32_MAX, &w0) || !ParseInteger(w[4], 0, UINT32_MAX, &w1)) {
            *error = "bad time words: " + w[3] + " " + w[4];
            return false;
        }
        HostTime time{{(uint32_t)w0, (uint32_t)w1}};
        HostServerTimeAdd(time, w[5].c_str());
        times_[w[2]] = time;
        return true;
    }
    if (w.size() >= 5 && w[1] == "block") {
        long long pool = 0, block = 0;
        if (!ParseInteger(w[2], 0, UINT32_MAX, &pool) || !ParseInteger(w[3], 0, 0xFFFF, &block)) {
            *error = "bad item block id: " + w[2] + " " + w[3];
            return false;
        }
        // This goes to the runtime alone and not into the note maps, so ItemBlock() does not find
        // it.
        HostServerItemBlockAdd(HostItemBlockId{(uint32_t)pool, (uint16_t)block, 0}, w[4].c_str());
        return true;
    }
    *error = "def db|note|item|noitem|time|block: not understood";
    return false;
}

// Uses find() rather than operator[], which would create an empty entry for an unknown name. On
// false, *out is left untouched, as in the lookups below.
bool Store::Database(const std::string &name, HostHandle *out)
{
    auto db = databases_.find(name);
    if (db == databases_.end())
        return false;
    *out = db->second.handle;
    return true;
}

bool Store::Note(const std::string &database, uint32_t noteId, HostHandle *out)
{
    auto db = databases_.find(database);
    if (db == databases_.end())
        return false;
    auto note = db->second.notes.find(noteId);
    if (note == db->second.notes.end())
        return false;
    *out = note->second.handle;
    return true;
}

bool Store::ItemBlock(const std::string &database, uint32_t noteId, const std::string &item, HostItemBlockId *out)
{
    auto db = databases_.find(database);
    if (db == databases_.end())
        return false;
    auto note = db->second.notes.find(noteId);
    if (note == db->second.notes.end())
        return false;
    auto it = note->second.items.find(item);
    if (it == note->second.items.end())
        return false;
    *out = it->second;
    return true;
}

bool Store::Time(const std::string &name, HostTime *out)
{
    auto it = times_.find(name);
    if (it == times_.end())
        return false;
    *out = it->second;
    return true;
}

std::string Store::PathOf(const std::string &name) const
{
    auto db = databases_.find(name);
    return db == databases_.end() ? std::string() : db->second.path;
}

std::string Store::Describe() const
{
    // The maps are sorted, so the text does not depend on the order of definition: the defaults
    // list the notes of sales as "418 812" although 812 is defined first.
    std::string text;
    for (const auto &[name, db] : databases_) {
        text += name + "=" + db.path + " notes:";
        for (const auto &[id, note] : db.notes)
            text.append(" ").append(std::to_string(id));
        text += "; ";
    }
    return text;
}

}  // namespace hostserver
