// text.h - the plain text helpers of the container: bounded copies and the
// case-blind comparisons of option and stop words (ASCII letters only).
#ifndef CONTAINER_TEXT_H
#define CONTAINER_TEXT_H

#include <stddef.h>

// Copies at most size - 1 bytes of source and terminates; returns the length copied.
size_t CopyText(char *destination, size_t size, const char *source);

// Whole-text comparison ignoring the case of ASCII letters.
bool SameTextIgnoringCase(const char *a, const char *b);

// bytes[0..length) equals word (a terminated text), ignoring the case of ASCII letters.
bool BytesEqualIgnoringCase(const char *bytes, size_t length, const char *word);

#endif
