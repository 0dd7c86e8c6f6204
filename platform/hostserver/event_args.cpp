// event_args.cpp - argument words into event slots.
#include "event_args.h"

#include "words.h"

#include <climits>

namespace hostserver {

// Stores a copy, so the returned address doesn't depend on the caller's string. It stays valid as
// long as this EventArgs lives, because later push_backs on the deque leave stored texts where
// they are.
const char *EventArgs::KeepText(const std::string &text)
{
    texts_.push_back(text);
    return texts_.back().c_str();
}

const int32_t *EventArgs::KeepBlock(std::vector<int32_t> values)
{
    // Handlers read up to four values of a block; a shorter block is padded
    // so that no read runs past what the worker owns.
    while (values.size() < 4)
        values.push_back(0);
    // The padding has to come first: growing the vector after its address was handed out could
    // move the numbers. Longer blocks are kept at full length.
    blocks_.push_back(std::move(values));
    return blocks_.back().data();
}

namespace {

uint64_t Address(const void *p) { return (uint64_t)(uintptr_t)p; }

// Splits DB/ID, or DB/ID/ITEM when rest is given, at the first slashes, so sales/812/Body gives
// sales, 812 and Body, and further slashes stay in the item name. An empty database or item name
// is refused. *db may already be written when this returns false, so the outputs count only on
// true.
bool ParseNoteRef(const std::string &ref, std::string *db, uint32_t *id, std::string *rest)
{
    size_t slash = ref.find('/');
    if (slash == std::string::npos || slash == 0)
        return false;
    *db = ref.substr(0, slash);
    std::string idText = ref.substr(slash + 1);
    if (rest) {
        size_t second = idText.find('/');
        if (second == std::string::npos || second + 1 >= idText.size())
            return false;
        *rest = idText.substr(second + 1);
        idText = idText.substr(0, second);
    }
    long long value = 0;
    if (!ParseInteger(idText, 0, UINT32_MAX, &value))
        return false;
    *id = (uint32_t)value;
    return true;
}

// Expects the caller to have checked both brackets, since it cuts off the first and last character
// unseen. "[]" succeeds with no values, which KeepBlock then turns into four zeros.
bool ParseBlock(const std::string &word, std::vector<int32_t> *values)
{
    std::string inner = word.substr(1, word.size() - 2);
    size_t start = 0;
    while (start <= inner.size() && !inner.empty()) {
        size_t comma = inner.find(',', start);
        if (comma == std::string::npos)
            comma = inner.size();
        long long v = 0;
        // The range spans signed and unsigned 32-bit numbers; the cast below keeps the bit
        // pattern, so 4294967295 is stored as -1.
        if (!ParseInteger(inner.substr(start, comma - start), INT32_MIN, UINT32_MAX, &v))
            return false;
        values->push_back((int32_t)(uint32_t)(uint64_t)v);
        start = comma + 1;
        if (comma == inner.size())
            break;
    }
    return true;
}

// All eight bytes of a slot in hexadecimal, for values past the signed range.
bool ParseRawSlot(const std::string &word, uint64_t *out)
{
    // At least one digit and at most 16 after the 0x, so the shifts below never push a digit out
    // of the 64 bits.
    if (word.size() < 3 || word[0] != '0' || (word[1] != 'x' && word[1] != 'X') || word.size() > 18)
        return false;
    uint64_t value = 0;
    for (size_t i = 2; i < word.size(); ++i) {
        char c = word[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return false;
        value = value << 4 | (uint64_t)digit;
    }
    *out = value;
    return true;
}

}  // namespace

// Handles the words in order and stops at the first bad one. Slots and texts added before it
// remain in *args, so a failed EventArgs must not be raised. Without kinds, a word's own form
// alone decides how it is read.
bool BuildSlots(const std::vector<std::string> &words, SlotResolver &resolver, EventArgs *args, std::string *error,
                const char *kinds)
{
    const size_t kindCount = kinds ? std::char_traits<char>::length(kinds) : 0;
    for (const std::string &word : words) {
        // The layout letter is found by slots filled so far, not by word number, because item: and
        // time: fill two. With NPK, note:sales/812 takes N and the item word then takes both P and
        // K. Slots past the end of kinds go unchecked.
        const char kind = args->slots.size() < kindCount ? kinds[args->slots.size()] : '\0';
        const bool isBlock = word.size() >= 2 && word.front() == '[' && word.back() == ']';
        // Tested before the prefixes, so db:sales in a text slot is passed as that very text. The
        // bare word null gives a zero address; t:null passes the text "null".
        if (kind == 'T' && word != "null") {
            args->slots.push_back(Address(args->KeepText(word.rfind("t:", 0) == 0 ? word.substr(2) : word)));
            continue;
        }
        if (kind == 'B' && word != "null" && !isBlock) {
            *error = "slot " + std::to_string(args->slots.size() + 1) + " takes a number block [n,...] or null, not " + word;
            return false;
        }
        if (word.rfind("t:", 0) == 0) {
            args->slots.push_back(Address(args->KeepText(word.substr(2))));
        } else if (word == "null") {
            args->slots.push_back(0);
        } else if (word.rfind("db:", 0) == 0) {
            HostHandle h = 0;
            if (!resolver.Database(word.substr(3), &h)) {
                *error = "unknown database in " + word;
                return false;
            }
            args->slots.push_back(h);
        } else if (word.rfind("note:", 0) == 0) {
            std::string db;
            uint32_t id = 0;
            HostHandle h = 0;
            if (!ParseNoteRef(word.substr(5), &db, &id, nullptr) || !resolver.Note(db, id, &h)) {
                *error = "unknown note in " + word;
                return false;
            }
            args->slots.push_back(h);
        } else if (word.rfind("item:", 0) == 0) {
            std::string db, item;
            uint32_t id = 0;
            HostItemBlockId block{};
            if (!ParseNoteRef(word.substr(5), &db, &id, &item) || !resolver.ItemBlock(db, id, item, &block)) {
                *error = "unknown item in " + word;
                return false;
            }
            // Pool before block, the order of the P and K letters in the catalogue's layouts.
            args->slots.push_back(block.pool);
            args->slots.push_back(block.block);
        } else if (word.rfind("time:", 0) == 0) {
            HostTime time{};
            if (!resolver.Time(word.substr(5), &time)) {
                *error = "unknown time in " + word;
                return false;
            }
            args->slots.push_back(time.words[0]);
            args->slots.push_back(time.words[1]);
        } else if (isBlock) {
            std::vector<int32_t> values;
            if (!ParseBlock(word, &values)) {
                *error = "bad number block " + word;
                return false;
            }
            args->slots.push_back(Address(args->KeepBlock(std::move(values))));
        } else {
            long long v = 0;
            uint64_t raw = 0;
            // Signed numbers are tried first, so -1 fills the slot as 0xffffffffffffffff. Only
            // what fails there goes to ParseRawSlot, which lets hex values above LLONG_MAX
            // through; decimals that large are refused.
            if (ParseInteger(word, LLONG_MIN, LLONG_MAX, &v)) {
                raw = (uint64_t)v;
            } else if (!ParseRawSlot(word, &raw)) {
                *error = "not an argument: " + word;
                return false;
            }
            args->slots.push_back(raw);
        }
    }
    return true;
}

}  // namespace hostserver
