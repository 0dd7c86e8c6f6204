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

// bytes[0..length) is the command word (a terminated text) followed by no more
// than blanks, ignoring the case of ASCII letters: a second container's
// forwarded words end with a blank, and "CLOSE " from it must still close.
bool IsCommandWord(const char *bytes, size_t length, const char *word);

#endif
