// Sets up a golden case's host world on the host double and lays out its
// argument slots.
#ifndef VELAEXTMGR_TESTS_GOLDEN_DOUBLE_H
#define VELAEXTMGR_TESTS_GOLDEN_DOUBLE_H

#include "golden_table.h"
#include "host/testing/host_double.h"

#include <deque>
#include <string>
#include <vector>

namespace golden {

// The slots of one call and the storage their addresses point into.
struct Arguments {
    std::vector<uint64_t> slots;
    std::deque<std::string> texts;
    std::deque<std::vector<int32_t>> blocks;
};

// Builds the world of c on h (databases, notes, items, item names, time
// texts, handle numbers, failing operations, a live "MQ$VELA") and fills args.
// False with the reason in error when the case cannot be laid out.
bool buildOnDouble(const Case &c, hostdouble::Host &h, Arguments &args, std::string &error);

}  // namespace golden

#endif
