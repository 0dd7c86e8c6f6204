/*
 * memory_text.cpp - memory blocks and the translation of UTF-16 texts (from
 * Java) into the runtime's 8-bit character set, UTF-8.
 */
#include "rt_internal.h"

#include <cstdlib>

extern "C" HostStatus HostMemAlloc(size_t size, void **outPointer)
{
    if (!outPointer)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    /* A zero-byte request still gets a block of its own, as a caller that frees it expects. */
    void *block = malloc(size ? size : 1);
    *outPointer = block;
    return block ? 0 : HOSTRT_ERR_NO_MEMORY;
}

extern "C" void HostMemFree(void *pointer)
{
    free(pointer);
}

extern "C" uint32_t HostTranslate(const uint16_t *text, uint32_t byteLength, char *buffer, uint32_t size)
{
    if (!text || !buffer)
        return 0;
    uint32_t units = byteLength / 2;
    uint32_t written = 0;
    for (uint32_t i = 0; i < units; i++) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; /* a surrogate without its partner */
        }
        unsigned char bytes[4];
        uint32_t n;
        if (c < 0x80) {
            bytes[0] = (unsigned char)c;
            n = 1;
        } else if (c < 0x800) {
            bytes[0] = (unsigned char)(0xC0 | (c >> 6));
            bytes[1] = (unsigned char)(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            bytes[0] = (unsigned char)(0xE0 | (c >> 12));
            bytes[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = (unsigned char)(0x80 | (c & 0x3F));
            n = 3;
        } else {
            bytes[0] = (unsigned char)(0xF0 | (c >> 18));
            bytes[1] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = (unsigned char)(0x80 | (c & 0x3F));
            n = 4;
        }
        /* A character goes whole or not at all. */
        if (size - written < n)
            break;
        for (uint32_t k = 0; k < n; k++)
            buffer[written++] = (char)bytes[k];
    }
    return written;
}
