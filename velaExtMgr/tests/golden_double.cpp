/*
 * Turns a parsed golden case into a world on the host double and the slot array a handler reads.
 * buildOnDouble walks the slots in order, and fillSlot registers databases, notes, item names and
 * time texts as it meets them, keeping the handles in a World that lasts for one build. Note items
 * follow once all slots are filled, because an item names its note by slot number. Texts and
 * number blocks are stored in the caller's Arguments, which must therefore outlive every use of
 * the slots.
 */
#include "golden_double.h"

#include <map>

namespace golden {
namespace {
// Slots beyond the highest a handler reads are there but hold 0.
constexpr size_t kMinimumSlots = 8;

uint64_t addressOf(const void *pointer)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

struct World {
    hostdouble::Host &h;
    std::map<std::string, HostHandle> databases;
    std::map<unsigned, HostHandle> notesBySlot;

    // One path gives one handle for the whole case, so a "db" slot and a "note" slot with the same
    // path refer to the same database.
    HostHandle database(const std::string &path)
    {
        auto found = databases.find(path);
        if (found != databases.end())
            return found->second;
        return databases[path] = h.addDatabase(path);
    }
};

// Splits at the last colon because a path can hold one itself: "C:\a:418" gives "C:\a" and "418".
bool splitLast(const std::string &value, std::string &head, std::string &tail)
{
    const size_t colon = value.rfind(':');
    if (colon == std::string::npos)
        return false;
    head = value.substr(0, colon);
    tail = value.substr(colon + 1);
    return true;
}

// "<a>:<b>:<text>": the text may hold colons itself.
bool splitTwo(const std::string &value, std::string &a, std::string &b, std::string &text)
{
    const size_t first = value.find(':');
    if (first == std::string::npos)
        return false;
    const size_t second = value.find(':', first + 1);
    if (second == std::string::npos)
        return false;
    a = value.substr(0, first);
    b = value.substr(first + 1, second - first - 1);
    text = value.substr(second + 1);
    return true;
}

bool fillSlot(const Slot &slot, World &world, Arguments &args, std::string &error)
{
    const unsigned i = slot.index;
    // Room for two slots from i on, since the "item" and "time" kinds also fill slot i + 1. Index
    // 7 thus grows the list from 8 to 9.
    if (args.slots.size() < i + 2)
        args.slots.resize(i + 2, 0);
    const std::string &v = slot.value;
    if (slot.kind == "db") {
        args.slots[i] = world.database(v);
    } else if (slot.kind == "note") {
        std::string path, id;
        if (!splitLast(v, path, id))
            return error = "bad note", false;
        const HostHandle note = world.h.addNote(world.database(path), static_cast<uint32_t>(std::stoul(id)));
        world.notesBySlot[i] = note;
        args.slots[i] = note;
    } else if (slot.kind == "num") {
        const long long n = std::stoll(v);
        // The cast clears the upper half of the slot: -1 becomes 0xFFFFFFFF, not 64 ones.
        args.slots[i] = static_cast<uint32_t>(n);
    } else if (slot.kind == "short") {
        args.slots[i] = static_cast<uint16_t>(std::stoul(v));
    } else if (slot.kind == "raw") {
        // Read as hexadecimal over the full 64 bits, so a case can also set the upper half, which
        // the other number kinds leave at zero.
        args.slots[i] = std::stoull(v, nullptr, 16);
    } else if (slot.kind == "handle") {
        args.slots[i] = static_cast<uint32_t>(std::stoul(v));
    } else if (slot.kind == "text") {
        // Adding to the end of a deque leaves its earlier elements where they are. In a vector
        // they could move, and the addresses already written to slots would go stale.
        args.texts.push_back(v);
        args.slots[i] = addressOf(args.texts.back().c_str());
    } else if (slot.kind == "block") {
        std::vector<int32_t> values;
        size_t start = 0;
        // Reads numbers separated by commas: "5,-7" gives 5 and -7. At the last number no comma is
        // found, and substr cuts the oversized count at the end of the text.
        while (start <= v.size()) {
            const size_t comma = v.find(',', start);
            values.push_back(static_cast<int32_t>(std::stol(v.substr(start, comma - start))));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        args.blocks.push_back(values);
        args.slots[i] = addressOf(args.blocks.back().data());
    } else if (slot.kind == "null") {
        args.slots[i] = 0;
    } else if (slot.kind == "item") {
        std::string pool, block, name;
        if (!splitTwo(v, pool, block, name))
            return error = "bad item", false;
        // "12:3:Subject" puts 12 in this slot and 3 in the next, then registers "Subject" under
        // that pair, cast to the widths the double takes.
        args.slots[i] = static_cast<uint32_t>(std::stoul(pool));
        args.slots[i + 1] = static_cast<uint16_t>(std::stoul(block));
        world.h.setItemName(static_cast<uint32_t>(args.slots[i]), static_cast<uint16_t>(args.slots[i + 1]), name);
    } else if (slot.kind == "time") {
        std::string w0, w1, text;
        if (!splitTwo(v, w0, w1, text))
            return error = "bad time", false;
        // The two time words take this slot and the next, and the double will answer the same pair
        // with the given text.
        args.slots[i] = static_cast<uint32_t>(std::stoul(w0));
        args.slots[i + 1] = static_cast<uint32_t>(std::stoul(w1));
        world.h.setTimeText(static_cast<uint32_t>(args.slots[i]), static_cast<uint32_t>(args.slots[i + 1]), text);
    } else {
        return error = "unknown slot kind " + slot.kind, false;
    }
    return true;
}

}  // namespace

bool buildOnDouble(const Case &c, hostdouble::Host &h, Arguments &args, std::string &error)
{
    World world{h, {}, {}};
    // Drops whatever an earlier build left in the slots and starts from zeros.
    args.slots.assign(kMinimumSlots, 0);
    for (const Slot &slot : c.slots)
        if (!fillSlot(slot, world, args, error))
            return false;
    // Repeated item lines with the same note and name become one list in the order of the table.
    // They are gathered first because setItem takes all the entries in one call.
    std::map<std::pair<HostHandle, std::string>, std::vector<std::string>> items;
    for (const Item &item : c.items) {
        auto note = world.notesBySlot.find(item.slot);
        if (note == world.notesBySlot.end())
            return error = "item of a slot that holds no note", false;
        items[{note->second, item.name}].push_back(item.text);
    }
    for (const auto &[key, entries] : items)
        h.setItem(key.first, key.second, entries);
    for (const auto &[value, number] : c.handleNumbers)
        h.setHandleNumber(value, number);
    // Any nonzero status would do as a failure; 1 is what each listed operation answers.
    for (const std::string &op : c.fails)
        h.answers(op, 1);
    h.createQueue("MQ$VELA");
    return true;
}

}  // namespace golden
