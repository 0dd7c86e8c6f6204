// text.cpp - bounded copies and case-blind comparisons.
#include "container/text.h"

#include <string.h>

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

bool Blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

size_t CopyText(char *destination, size_t size, const char *source)
{
    if (size == 0)
        return 0;
    size_t n = 0;
    // A null source gives an empty text; size 4 with "close" stores "clo" and returns 3.
    if (source)
        while (n + 1 < size && source[n] != '\0') {
            destination[n] = source[n];
            n++;
        }
    destination[n] = '\0';
    return n;
}

bool SameTextIgnoringCase(const char *a, const char *b)
{
    return BytesEqualIgnoringCase(a, strlen(a), b);
}

bool BytesEqualIgnoringCase(const char *bytes, size_t length, const char *word)
{
    // Testing for the word's end first keeps reads within word: "closed" stops at its sixth byte.
    for (size_t i = 0; i < length; i++)
        if (word[i] == '\0' || Lower(bytes[i]) != Lower(word[i]))
            return false;
    // Rejects a mere prefix: "clos" passes the loop, but word[4] is 'e'.
    return word[length] == '\0';
}

bool IsCommandWord(const char *bytes, size_t length, const char *word)
{
    // "CLOSE " shrinks from 6 bytes to 5; blanks alone shrink to 0.
    while (length > 0 && Blank(bytes[length - 1]))
        length--;
    return BytesEqualIgnoringCase(bytes, length, word);
}
