// host_text.cpp - UTF-8 bytes to UTF-16 units, every ill-formed byte U+FFFD.
#include "container/host_text.h"

#include <string.h>

namespace {

constexpr uint16_t kReplacement = 0xFFFD;

bool Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence at bytes[0..available) and its code
// point, or 0 when the first byte starts none.
size_t WellFormed(const unsigned char *b, size_t available, uint32_t *codePoint)
{
    unsigned char lead = b[0];
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    // The second byte's range depends on the lead: it excludes overlong
    // forms, the surrogates D800..DFFF and everything above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    size_t length;
    uint32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (available < length || b[1] < low || b[1] > high)
        return 0;
    for (size_t i = 1; i < length; i++) {
        if (!Continuation(b[i]))
            return 0;
        value = value << 6 | (b[i] & 0x3F);
    }
    *codePoint = value;
    return length;
}

}  // namespace

// Eight bytes at a time: a byte with its top bit set shows in w, a zero byte
// in w - 0x01..01 (a borrow only ever starts at a zero byte, so it hides
// nothing).
bool IsPlainAsciiText(const char *text, size_t length)
{
    const unsigned char *b = reinterpret_cast<const unsigned char *>(text);
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kTops = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t w;
        memcpy(&w, b + i, sizeof w);
        if (((w | (w - kOnes)) & kTops) != 0)
            return false;
    }
    for (; i < length; i++)
        if (b[i] == 0 || b[i] >= 0x80)
            return false;
    return true;
}

size_t DecodeHostText(const char *bytes, size_t length, uint16_t *units, size_t capacity)
{
    const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes);
    size_t in = 0, out = 0;
    while (in < length) {
        // A run of ASCII is widened as it is, without the sequence checks.
        size_t room = length - in < capacity - out ? length - in : capacity - out;
        size_t run = 0;
        while (run < room && b[in + run] < 0x80)
            run++;
        for (size_t i = 0; i < run; i++)
            units[out + i] = b[in + i];
        in += run;
        out += run;
        if (in == length)
            break;

        uint32_t codePoint = 0;
        size_t taken = WellFormed(b + in, length - in, &codePoint);
        if (taken == 0) {
            codePoint = kReplacement;
            taken = 1;
        }
        if (codePoint >= 0x10000) {
            if (out + 2 > capacity)
                break;
            codePoint -= 0x10000;
            units[out++] = (uint16_t)(0xD800 | codePoint >> 10);
            units[out++] = (uint16_t)(0xDC00 | (codePoint & 0x3FF));
        } else {
            if (out + 1 > capacity)
                break;
            units[out++] = (uint16_t)codePoint;
        }
        in += taken;
    }
    return out;
}

jstring NewHostString(JNIEnv *env, const char *szText, size_t length)
{
    // Most texts (every event line of ASCII paths and numbers) need no
    // decoding: the JVM takes them as they are, without a widened copy.
    if (length <= HOST_TEXT_MAX_BYTES && IsPlainAsciiText(szText, length))
        return env->NewStringUTF(szText);
    if (length > HOST_TEXT_MAX_BYTES)
        length = HOST_TEXT_MAX_BYTES;
    jchar units[HOST_TEXT_MAX_BYTES];
    static_assert(sizeof(jchar) == sizeof(uint16_t), "jchar is a UTF-16 unit");
    size_t count = DecodeHostText(szText, length, reinterpret_cast<uint16_t *>(units), sizeof units / sizeof units[0]);
    return env->NewString(units, (jsize)count);
}
