/*
 * Reads the text table of golden cases and prepares it for the tests. load goes through it line by
 * line: a "case" line opens a case, keyword lines fill it, and "expect" or "expect-nothing" closes
 * and stores it. The first error discards the whole table and gives an empty list, with the path,
 * line number and reason in error. eventCases and hookCases then divide the list by the kind of
 * call, and testName derives the names shown for the tests.
 */
#include "golden_table.h"

#include <cctype>
#include <fstream>
#include <set>

namespace golden {
namespace {

// A text shorter than the prefix compares as different, so no length check is needed.
bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// "keyword value...": the value runs to the end of the line.
std::string rest(const std::string &line, const std::string &keyword)
{
    // Skips the keyword and one space: "event 47" gives "47". Further spaces belong to the value.
    return line.size() > keyword.size() ? line.substr(keyword.size() + 1) : std::string();
}

// Splits at the first colon, so the value may hold more of them: "2 db:C:\a" gives index 2, kind
// "db" and value "C:\a".
bool parseSlot(const std::string &words, Slot &slot)
{
    const size_t space = words.find(' ');
    if (space == std::string::npos)
        return false;
    slot.index = static_cast<unsigned>(std::stoul(words.substr(0, space)));
    const std::string kind = words.substr(space + 1);
    // The one kind that stands without a colon and a value.
    if (kind == "null") {
        slot.kind = "null";
        return true;
    }
    const size_t colon = kind.find(':');
    if (colon == std::string::npos)
        return false;
    slot.kind = kind.substr(0, colon);
    slot.value = kind.substr(colon + 1);
    static const std::set<std::string> kinds = {"db", "note", "num", "short", "raw", "handle", "text", "block", "item", "time"};
    // A new kind must be added here and in fillSlot of golden_double.cpp. The value is not checked
    // until the case is laid out.
    return kinds.count(slot.kind) != 0;
}

// The name ends at the second space and the text keeps the rest: "0 SendTo A B" gives slot 0, name
// "SendTo" and text "A B".
bool parseItem(const std::string &words, Item &item)
{
    const size_t first = words.find(' ');
    if (first == std::string::npos)
        return false;
    const size_t second = words.find(' ', first + 1);
    if (second == std::string::npos)
        return false;
    item.slot = static_cast<unsigned>(std::stoul(words.substr(0, first)));
    item.name = words.substr(first + 1, second - first - 1);
    item.text = words.substr(second + 1);
    return true;
}

}  // namespace

std::vector<Case> load(const std::string &path, std::string &error)
{
    // Binary mode keeps the bytes of the table the same on every platform; a carriage return at
    // the end of a line is removed below.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return {};
    }
    std::vector<Case> cases;
    std::set<std::string> names;
    Case current;
    bool open = false;
    std::string line;
    int number = 0;
    // Captures by reference, so the message names the line being read at the moment of the
    // failure.
    auto fail = [&](const std::string &why) {
        error = path + ":" + std::to_string(number) + ": " + why;
        return std::vector<Case>{};
    };
    try {
        while (std::getline(in, line)) {
            ++number;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty() || line[0] == '#')
                continue;
            if (startsWith(line, "case ")) {
                // A new case may not begin until the one before it has been closed by its
                // expectation.
                if (open)
                    return fail("case without expect");
                // A fresh Case keeps the slots, items and status of the previous one from leaking
                // into this one.
                current = Case();
                current.name = rest(line, "case");
                current.line = number;
                if (!names.insert(current.name).second)
                    return fail("case name used twice");
                open = true;
                continue;
            }
            if (!open)
                return fail("line outside a case");
            if (startsWith(line, "event ")) {
                current.call = Call::Event;
                current.eventId = static_cast<uint16_t>(std::stoul(rest(line, "event")));
            } else if (line == "hook open") {
                current.call = Call::HookOpen;
            } else if (line == "hook update") {
                current.call = Call::HookUpdate;
            } else if (startsWith(line, "status ")) {
                current.status = static_cast<uint16_t>(std::stoul(rest(line, "status")));
            } else if (startsWith(line, "slot ")) {
                Slot slot;
                if (!parseSlot(rest(line, "slot"), slot))
                    return fail("bad slot");
                // Slots keep their order in the table, and where two lines write the same slot,
                // the later one wins when the case is laid out.
                current.slots.push_back(slot);
            } else if (startsWith(line, "item ")) {
                Item item;
                if (!parseItem(rest(line, "item"), item))
                    return fail("bad item");
                current.items.push_back(item);
            } else if (startsWith(line, "handlenumber ")) {
                const std::string words = rest(line, "handlenumber");
                const size_t space = words.find(' ');
                if (space == std::string::npos)
                    return fail("bad handlenumber");
                current.handleNumbers.emplace_back(static_cast<uint32_t>(std::stoul(words.substr(0, space))),
                                                   static_cast<uint32_t>(std::stoul(words.substr(space + 1))));
            } else if (startsWith(line, "fails ")) {
                current.fails.push_back(rest(line, "fails"));
            } else if (line == "expect-nothing" || startsWith(line, "expect ")) {
                // The expected text runs to the end of the line, spaces included. This line must
                // come last in a case, because anything after it counts as outside.
                current.expectNothing = line == "expect-nothing";
                if (!current.expectNothing)
                    current.expect = rest(line, "expect");
                cases.push_back(current);
                open = false;
            } else {
                return fail("unknown line: " + line);
            }
        }
    } catch (const std::exception &e) {
        // The std::stoul calls throw on text that is no number or is out of range. Catching here
        // reports that like any other error, with its line.
        return fail(std::string("bad number: ") + e.what());
    }
    // Without this check a table cut off in its last case would load with that case silently
    // dropped.
    if (open)
        return fail("last case without expect");
    return cases;
}

std::vector<Case> eventCases(const std::vector<Case> &all)
{
    std::vector<Case> out;
    for (const Case &c : all)
        if (c.call == Call::Event)
            out.push_back(c);
    return out;
}

// Takes both hook calls, open and update, in table order.
std::vector<Case> hookCases(const std::vector<Case> &all)
{
    std::vector<Case> out;
    for (const Case &c : all)
        if (c.call != Call::Event)
            out.push_back(c);
    return out;
}

// Builds a name from letters and digits, as GoogleTest requires for parameter names. Every other
// character is dropped and raises the next letter: "event 47 no-title" becomes "Event47NoTitle".
std::string testName(const Case &c)
{
    std::string name;
    bool upper = true;
    for (char ch : c.name) {
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

}  // namespace golden
