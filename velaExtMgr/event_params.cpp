#include "velaExtMgr/event_params.h"

#include <cstdint>
#include <cstring>

namespace {
// Slack added on every growth; a typical message never grows twice.
constexpr uint64_t kGrowthSlack = 256;
// The longest text one put can carry (its length is a 16-bit count).
constexpr uint64_t kPostableMax = UINT16_MAX;

// Writes prefix (may be empty) and value in signed decimal, as "%d" would,
// into a buffer of size bytes; every event formats a few numbers, and this
// costs a fraction of a formatted print.
void formatDecimal(const char *prefix, int64_t value, char *buffer, size_t size)
{
    char digits[24];
    size_t count = 0;
    uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-value) : static_cast<uint64_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    size_t length = 0;
    for (; *prefix != '\0' && length + 1 < size; ++prefix)
        buffer[length++] = *prefix;
    if (value < 0 && length + 1 < size)
        buffer[length++] = '-';
    while (count != 0 && length + 1 < size)
        buffer[length++] = digits[--count];
    buffer[length] = '\0';
}
}  // namespace

EventParams::EventParams(uint16_t id, const EventHeap &source) noexcept : eventId(id), heap(&source)
{
    char szDigits[8];
    formatDecimal("", id, szDigits, sizeof szDigits);
    append("[[event:");
    append(szDigits);
    append("]];");
}

EventParams::~EventParams()
{
    if (buffer != nullptr)
        heap->release(buffer);
    buffer = nullptr;
}

void EventParams::append(const char *text) noexcept
{
    if (text == nullptr || pieceLost)
        return;
    const uint64_t added = strlen(text);
    const uint64_t needed = textLength + added;
    // A message missing a piece is a different message (a lost "[[event:"
    // would turn the rest into a command): once one piece is lost, or the
    // text can no longer be posted, nothing more is built.
    if (needed > kPostableMax) {
        pieceLost = true;
        return;
    }
    if (capacity < needed + 1) {
        char *block = static_cast<char *>(heap->allocate(static_cast<size_t>(needed + kGrowthSlack)));
        if (block == nullptr) {
            pieceLost = true;
            return;
        }
        block[0] = '\0';
        if (buffer != nullptr) {
            memcpy(block, buffer, static_cast<size_t>(textLength + 1));
            heap->release(buffer);
        }
        buffer = block;
        capacity = needed + kGrowthSlack;
    }
    memcpy(buffer + textLength, text, static_cast<size_t>(added + 1));
    textLength = needed;
}

void EventParams::addText(const char *text, bool continuesList) noexcept
{
    if (frozen || text == nullptr)
        return;
    if (continuesList)
        append("**");
    else if (hasFields)
        append(",");
    append(text);
    hasFields = true;
}

void EventParams::addNumber(int32_t value) noexcept
{
    if (frozen)
        return;
    char szNumber[256];
    formatDecimal(hasFields ? "," : "", value, szNumber, sizeof szNumber);
    append(szNumber);
    hasFields = true;
}

uint64_t EventParams::length() const noexcept
{
    return textLength;
}

bool EventParams::complete() const noexcept
{
    return !pieceLost && buffer != nullptr;
}

const char *EventParams::getText() noexcept
{
    frozen = true;
    return buffer;
}

const char *textOrEmpty(const char *text) noexcept
{
    static const char empty[] = "";
    return text != nullptr ? text : empty;
}
