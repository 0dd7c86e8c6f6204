// A text built in a fixed buffer that never runs past it: a piece that does
// not fit marks the text overflowed, and the caller drops the text rather
// than post a cut one. Every note open and update formats two of these, so
// they are written by hand rather than through a formatted print.
#ifndef VELADBHOOK_BOUNDED_TEXT_H
#define VELADBHOOK_BOUNDED_TEXT_H

#include <cstddef>
#include <cstdint>

class BoundedText {
  public:
    BoundedText(char *buffer, size_t size) noexcept;
    BoundedText(const BoundedText &) = delete;
    BoundedText &operator=(const BoundedText &) = delete;

    BoundedText &text(const char *text) noexcept;
    // Lower-case hexadecimal, no prefix, no leading zeros (as "%x").
    BoundedText &hex(uint32_t value) noexcept;
    // Signed decimal (as "%d").
    BoundedText &decimal(int32_t value) noexcept;

    bool overflowed() const noexcept { return overflow; }
    // Bytes written, terminator not counted.
    size_t length() const noexcept { return used; }

  private:
    void put(const char *bytes, size_t count) noexcept;

    char *buffer;
    size_t size;
    size_t used = 0;
    bool overflow = false;
};

#endif
