// event_args.h - the argument syntax of "raise" and how its words become the
// 8-byte argument slots of an event record.
//
// One word per slot, except where noted:
//   db:NAME            database handle of the store's database NAME
//   note:DB/ID         note handle of note ID in database DB
//   item:DB/ID/ITEM    two slots: the block id (pool, then block) of that item
//   time:NAME          two slots: the two words of the store's time NAME
//   t:TEXT             address of the text TEXT ("t:" alone: an empty text)
//   null               a null address (or a zero handle)
//   [v1,v2,...]        address of a block of 32-bit numbers (padded with zeros to 4)
//   NUMBER             decimal or 0x-hex; negative numbers are sign-extended
//
// The texts and blocks live in the EventArgs, which the worker keeps until the
// event has been raised.
#ifndef HOSTSERVER_EVENT_ARGS_H
#define HOSTSERVER_EVENT_ARGS_H

#include "host/host.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace hostserver {

// Answers the names of the store; false for an unknown name.
class SlotResolver {
  public:
    virtual ~SlotResolver() = default;
    virtual bool Database(const std::string &name, HostHandle *out) = 0;
    virtual bool Note(const std::string &database, uint32_t noteId, HostHandle *out) = 0;
    virtual bool ItemBlock(const std::string &database, uint32_t noteId, const std::string &item, HostItemBlockId *out) = 0;
    virtual bool Time(const std::string &name, HostTime *out) = 0;
};

class EventArgs {
  public:
    EventArgs() = default;
    EventArgs(const EventArgs &) = delete;
    EventArgs &operator=(const EventArgs &) = delete;

    std::vector<uint64_t> slots;

    const char *KeepText(const std::string &text);
    const int32_t *KeepBlock(std::vector<int32_t> values);

  private:
    // Deques keep element addresses across growth, so slots may point into them.
    std::deque<std::string> texts_;
    std::deque<std::vector<int32_t>> blocks_;
};

// Turns words into slots of *args; false with *error naming the bad word.
// With kinds (one letter per slot, as in event_catalogue.h) a text slot (T)
// takes any word but null as a text, "t:" or not, and a number-block slot (B)
// takes only a block or null: no raw number ever stands for an address there.
bool BuildSlots(const std::vector<std::string> &words, SlotResolver &resolver, EventArgs *args, std::string *error,
                const char *kinds = nullptr);

}  // namespace hostserver

#endif
