/*
 * Appends strings and numbers to a caller's buffer through put, which alone checks the room and
 * copies; the number methods fill a small local array from its end, lowest digit first, and hand
 * put the used tail.
 */
#include "velaDbHook/bounded_text.h"

#include <cstring>

BoundedText::BoundedText(char *target, size_t bytes) noexcept : buffer(target), size(bytes)
{
    if (size == 0)
        overflow = true;
    else
        buffer[0] = '\0';
}

void BoundedText::put(const char *bytes, size_t count) noexcept
{
    if (overflow)
        return;
    // Size 0 has already returned above and used stays at most size - 1, so this cannot wrap: with
    // size 256 and used 250, 5 bytes fit and 6 overflow.
    if (count > size - 1 - used) {
        overflow = true;
        return;
    }
    memcpy(buffer + used, bytes, count);
    used += count;
    buffer[used] = '\0';
}

BoundedText &BoundedText::text(const char *text) noexcept
{
    put(text, strlen(text));
    return *this;
}

BoundedText &BoundedText::hex(uint32_t value) noexcept
{
    static const char kDigits[] = "0123456789abcdef";
    char digits[8];
    size_t count = sizeof digits;
    do {
        digits[--count] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    put(digits + count, sizeof digits - count);
    return *this;
}

BoundedText &BoundedText::decimal(int32_t value) noexcept
{
    char digits[12];
    size_t count = sizeof digits;
    // In 64 bits -2147483648 can be negated; its 11 characters fit in digits.
    int64_t wide = value;
    const bool negative = wide < 0;
    uint64_t magnitude = static_cast<uint64_t>(negative ? -wide : wide);
    do {
        digits[--count] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        digits[--count] = '-';
    put(digits + count, sizeof digits - count);
    return *this;
}
