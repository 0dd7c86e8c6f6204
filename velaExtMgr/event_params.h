// EventParams: the growing text of one event message.
//
// The message is "[[event:<id>]];" followed by the payload fields, "," between
// fields and "**" between the entries of a list field. The builder lives on
// the dispatcher's stack for one event and is never shared.
#ifndef VELAEXTMGR_EVENT_PARAMS_H
#define VELAEXTMGR_EVENT_PARAMS_H

#include <cstddef>
#include <cstdint>

// Where the builder takes its blocks from. allocate answers null when it
// cannot; release accepts what allocate gave.
struct EventHeap {
    void *(*allocate)(size_t size);
    void (*release)(void *block);
};

// The process heap, the builder's usual source of blocks.
extern const EventHeap processHeap;

class EventParams {
  public:
    explicit EventParams(uint16_t eventId, const EventHeap &heap = processHeap) noexcept;
    ~EventParams();
    EventParams(const EventParams &) = delete;
    EventParams &operator=(const EventParams &) = delete;

    // One text field, or (continuesList) one further entry of a list field.
    // A null text writes nothing, not even its separator.
    void addText(const char *text, bool continuesList) noexcept;
    // One signed decimal field.
    void addNumber(int32_t value) noexcept;
    // Bytes of text so far, terminator not counted.
    uint64_t length() const noexcept;
    // False once a piece could not be added (no memory, or the text would
    // pass what one queue message can carry): the message must not be posted,
    // and every later piece is refused at once.
    bool complete() const noexcept;
    // The text (null when no block could ever be had); the builder is frozen.
    const char *getText() noexcept;

  private:
    void append(const char *text) noexcept;

    [[maybe_unused]] uint16_t eventId;
    char *buffer = nullptr;
    uint64_t capacity = 0;
    bool frozen = false;
    bool hasFields = false;
    const EventHeap *heap;
    // Kept, not measured: a long list would otherwise rescan the text per entry.
    uint64_t textLength = 0;
    bool pieceLost = false;
};

// text, or a static empty text when it is null: the field stays in its place.
const char *textOrEmpty(const char *text) noexcept;

#endif
