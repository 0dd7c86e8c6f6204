// store.h - a worker's databases, notes, items and times, registered with the
// host runtime so the libraries' host queries answer from them.
//
// Every worker builds the same store from the same "def" lines in the same
// order (the defaults, then what the server broadcasts), so a name means the
// same database in every worker although handles are per process.
//
//   def db NAME PATH                  a database (a relative PATH is under the data directory)
//   def note DB ID                    a note of database DB with note id ID
//   def item DB ID ITEM VALUE...      a text item (one value) or text-list item (several)
//   def noitem DB ID ITEM             removes an item
//   def time NAME WORD0 WORD1 TEXT    a time value and its text form
//   def block POOL BLOCK NAME         the item name an item block id refers to
#ifndef HOSTSERVER_STORE_H
#define HOSTSERVER_STORE_H

#include "event_args.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hostserver {

class Store : public SlotResolver {
  public:
    explicit Store(std::string dataDir) : dataDir_(std::move(dataDir)) {}

    // One "def" line, already split (words[0] is "def"); false with *error.
    bool Define(const std::vector<std::string> &words, std::string *error);
    // The built-in databases, notes and times every worker starts with.
    void DefineDefaults();

    bool Database(const std::string &name, HostHandle *out) override;
    bool Note(const std::string &database, uint32_t noteId, HostHandle *out) override;
    bool ItemBlock(const std::string &database, uint32_t noteId, const std::string &item, HostItemBlockId *out) override;
    bool Time(const std::string &name, HostTime *out) override;

    // Path of a database, "" when unknown.
    std::string PathOf(const std::string &name) const;
    std::string Describe() const;

  private:
    struct NoteEntry {
        HostHandle handle = 0;
        std::map<std::string, HostItemBlockId> items;
    };
    struct DbEntry {
        HostHandle handle = 0;
        std::string path;
        std::map<uint32_t, NoteEntry> notes;
    };
    std::string dataDir_;
    std::map<std::string, DbEntry> databases_;
    std::map<std::string, HostTime> times_;
    uint32_t nextPool_ = 0x00A10000;
};

// The default store's lines (also what "show store" starts from).
extern const char *const kDefaultStoreLines[];

}  // namespace hostserver

#endif
