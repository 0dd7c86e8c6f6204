// Reads golden_events.txt: host events and hook calls, the host world they
// meet, and the exact message each puts on the container queue.
#ifndef VELAEXTMGR_TESTS_GOLDEN_TABLE_H
#define VELAEXTMGR_TESTS_GOLDEN_TABLE_H

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace golden {

enum class Call { Event, HookOpen, HookUpdate };

// One argument slot as written: "db", "note", "num", "short", "raw",
// "handle", "text", "block", "null", "item" or "time", and what follows the ":".
struct Slot {
    unsigned index = 0;
    std::string kind;
    std::string value;
};

struct Item {
    unsigned slot = 0;
    std::string name;
    std::string text;
};

struct Case {
    std::string name;
    int line = 0;
    Call call = Call::Event;
    uint16_t eventId = 0;
    uint16_t status = 0;
    std::vector<Slot> slots;
    std::vector<Item> items;
    std::vector<std::pair<uint32_t, uint32_t>> handleNumbers;
    std::vector<std::string> fails;
    bool expectNothing = false;
    std::string expect;
};

// Every case of the file; a malformed file yields no cases and the reason in error.
std::vector<Case> load(const std::string &path, std::string &error);

// The cases of one kind of call: events, or both hook calls.
std::vector<Case> eventCases(const std::vector<Case> &all);
std::vector<Case> hookCases(const std::vector<Case> &all);

// Test output names a case by its name, not its bytes.
inline void PrintTo(const Case &c, std::ostream *os)
{
    *os << '"' << c.name << '"';
}

// A test name made of the case name's letters and digits.
std::string testName(const Case &c);

}  // namespace golden

#endif
