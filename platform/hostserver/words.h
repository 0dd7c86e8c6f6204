// words.h - splitting a console or workload line into words.
//
// Words are separated by blanks or tabs. A word may be quoted with "..." to
// hold blanks; inside quotes \" is a quote and \\ a backslash. A line whose
// first word starts with '#' is a comment and yields no words.
#ifndef HOSTSERVER_WORDS_H
#define HOSTSERVER_WORDS_H

#include <string>
#include <vector>

namespace hostserver {

struct Words {
    std::vector<std::string> words;
    std::string error;  // non-empty when the line is malformed (unterminated quote)
};

Words SplitWords(const std::string &line);

// The rest of the line after the first `count` words, as typed (leading blanks dropped).
std::string RestAfterWords(const std::string &line, size_t count);

// Decimal or 0x-hex integer within [min, max]; false on anything else.
bool ParseInteger(const std::string &text, long long min, long long max, long long *out);

}  // namespace hostserver

#endif
