/*
 * queue_record.h - a record's first word and its check, and the copy of a
 * message that computes the check on the way: the writer's put and the
 * reader's get go through the same code, so they agree on every byte.
 */
#ifndef PLATFORM_RUNTIME_QUEUE_RECORD_H
#define PLATFORM_RUNTIME_QUEUE_RECORD_H

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hostrt {

constexpr uint64_t kTagMask = (1ull << 46) - 1;

/* A strong 64-bit finaliser: every bit of the input moves about half of the output's. */
inline uint64_t mix64(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

/* A record's first word: 1 | length (16 bits) << 2 | tag (46 bits) << 18. */
inline uint64_t wordA(uint64_t tag, uint64_t length)
{
    return 1 | (length << 2) | ((tag & kTagMask) << 18);
}

inline uint64_t rotl64(uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

/* Not a defence against a writer who means harm (it can compute the check
 * too) but it catches bytes that another writer left there. The writer
 * computes it over its own bytes, the reader over its own copy of them, so
 * a record written over after its put never passes. Four lanes, so the
 * work of each word does not wait for the one before; no byte past the
 * length is read. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the check reads the last word little-endian");
/* The check's four lanes: word k of a message goes into lane k % 4. */
struct CheckLanes {
    uint64_t x0, x1, x2, x3;
    CheckLanes(uint64_t length, uint64_t tag, uint64_t stamp)
        : x0(0x9E3779B97F4A7C15ull ^ (length << 48) ^ tag), x1(0xC2B2AE3D27D4EB4Full ^ stamp),
          x2(0x165667B19E3779F9ull), x3(0x27D4EB2F165667C5ull)
    {
    }
    void add(uint64_t a, uint64_t b, uint64_t c, uint64_t d)
    {
        x0 = rotl64(x0, 29) + a;
        x1 = rotl64(x1, 29) + b;
        x2 = rotl64(x2, 29) + c;
        x3 = rotl64(x3, 29) + d;
    }
    __attribute__((always_inline)) uint64_t result() const
    {
        return mix64(x0 ^ rotl64(x1, 17) ^ rotl64(x2, 31) ^ rotl64(x3, 47));
    }
    /* The last words, fewer than a group of four (words of w), then the check. */
    __attribute__((always_inline)) uint64_t finish(const uint64_t w[4], uint64_t words)
    {
        if (words > 0)
            x0 = rotl64(x0, 29) + w[0];
        if (words > 1)
            x1 = rotl64(x1, 29) + w[1];
        if (words > 2)
            x2 = rotl64(x2, 29) + w[2];
        if (words > 3)
            x3 = rotl64(x3, 29) + w[3];
        return result();
    }
};

inline uint64_t loadWord(const unsigned char *at)
{
    uint64_t w;
    memcpy(&w, at, 8);
    return w;
}

inline void storeWord(unsigned char *at, uint64_t w)
{
    memcpy(at, &w, 8);
}

inline uint64_t recordCheck(uint64_t length, uint64_t tag, uint64_t stamp, const unsigned char *bytes)
{
    CheckLanes lanes(length, tag, stamp);
    const unsigned char *p = bytes;
    for (const unsigned char *whole = bytes + (length & ~(uint64_t)31); p != whole; p += 32)
        lanes.add(loadWord(p), loadWord(p + 8), loadWord(p + 16), loadWord(p + 24));
    /* At most four words are left, the last one possibly short: that one is
     * read as the 8 bytes that end the message, shifted (the same value as
     * its bytes and zeros, without a byte-wise copy that the next load
     * would wait for), when the message has 8 bytes. */
    const uint64_t rest = length & 31, full = rest / 8, tail = rest % 8;
    uint64_t w[4] = {0, 0, 0, 0};
    for (uint64_t j = 0; j < full; j++)
        w[j] = loadWord(p + 8 * j);
    if (tail) {
        if (length >= 8)
            w[full] = loadWord(bytes + length - 8) >> (8 * (8 - tail));
        else
            memcpy(&w[0], bytes, tail);
    }
    return lanes.finish(w, full + (tail != 0));
}

/* Where the check of a copy reads the bytes it covers. */
enum class CheckOf {
    /* The source: a writer's own bytes, which nobody else writes. They move
     * 16 at a time, and the check adds each word to its lane straight from
     * the source (a rotate and an add from memory). The record fails its
     * check when anything writes over its place in the region meanwhile. */
    source,
    /* The words as they are stored: a reader copying from the region, which
     * another process may write meanwhile, reads each word once, stores it
     * and checks that value, so what it hands on is exactly what was
     * checked (and no load waits for a store just made). */
    copy,
};

inline void copy16(unsigned char *dst, const unsigned char *src)
{
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i *>(src)));
#else
    storeWord(dst, loadWord(src));
    storeWord(dst + 8, loadWord(src + 8));
#endif
}

/* Copies length bytes from src to dst and answers recordCheck over them,
 * read as `of` says. No value passes between vector and general registers,
 * and no byte past the length is read or written. */
template <CheckOf of>
__attribute__((always_inline)) inline uint64_t copyWithCheck(unsigned char *__restrict dst,
                                                             const unsigned char *__restrict src, uint64_t length,
                                                             uint64_t tag, uint64_t stamp)
{
    if (length < 8) {
        unsigned char bytes[8] = {};
        memcpy(bytes, src, (size_t)length);
        memcpy(dst, bytes, (size_t)length);
        return recordCheck(length, tag, stamp, bytes);
    }
    CheckLanes lanes(length, tag, stamp);
    /* The 8 bytes that end the message go first, when it ends in a short
     * word: the whole words before them store over their first bytes, and
     * the short word is its own bytes of that read, shifted, with zeros. */
    const uint64_t tail = length % 8;
    uint64_t partial = 0;
    if (tail) {
        const uint64_t end = loadWord(src + length - 8);
        storeWord(dst + length - 8, end);
        partial = end >> (64 - 8 * tail);
    }
    const uint64_t groups = length & ~(uint64_t)31;
    uint64_t k = 0;
    for (; k != groups; k += 32) {
        if constexpr (of == CheckOf::source) {
            copy16(dst + k, src + k);
            copy16(dst + k + 16, src + k + 16);
            lanes.add(loadWord(src + k), loadWord(src + k + 8), loadWord(src + k + 16), loadWord(src + k + 24));
        } else {
            const uint64_t a = loadWord(src + k), b = loadWord(src + k + 8), c = loadWord(src + k + 16),
                           d = loadWord(src + k + 24);
            storeWord(dst + k, a);
            storeWord(dst + k + 8, b);
            storeWord(dst + k + 16, c);
            storeWord(dst + k + 24, d);
            lanes.add(a, b, c, d);
        }
    }
    /* Up to three more whole words, then the short one: each shape its own
     * straight run, so the lanes stay in registers. */
    const unsigned char *s = src + k;
    unsigned char *d = dst + k;
    /* n whole words (each case's own constant) into lanes 0 .. n-1. */
    auto whole = [&](uint64_t n) __attribute__((always_inline)) {
        auto word = [&](uint64_t &x, uint64_t j) {
            const uint64_t w = loadWord(s + 8 * j);
            storeWord(d + 8 * j, w);
            x = rotl64(x, 29) + w;
        };
        if (n > 0)
            word(lanes.x0, 0);
        if (n > 1)
            word(lanes.x1, 1);
        if (n > 2)
            word(lanes.x2, 2);
    };
    auto last = [&](uint64_t &x) { x = rotl64(x, 29) + partial; };
    /* Switched on the bytes left as they are: a table of every shape, no arithmetic to find one. */
    switch (length & 31) {
    case 1 ... 7:
        last(lanes.x0);
        break;
    case 8:
        whole(1);
        break;
    case 9 ... 15:
        whole(1);
        last(lanes.x1);
        break;
    case 16:
        whole(2);
        break;
    case 17 ... 23:
        whole(2);
        last(lanes.x2);
        break;
    case 24:
        whole(3);
        break;
    case 25 ... 31:
        whole(3);
        last(lanes.x3);
        break;
    default:
        break;
    }
    return lanes.result();
}

}  // namespace hostrt

#endif
