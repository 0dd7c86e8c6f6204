// words.cpp - the line splitter shared by the console, the workload player and
// the worker's command reader.
#include "words.h"

#include <cerrno>
#include <cstdlib>

namespace hostserver {

// Walks the line once, collecting characters until a blank outside quotes. Quotes are removed and
// only switch the mode, so quoted and plain parts join: a"b c"d becomes the single word ab cd.
Words SplitWords(const std::string &line)
{
    Words result;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n'))
            ++i;
        if (i >= n)
            break;
        // Once a word has been read, # is an ordinary character, even at the start of a later
        // word.
        if (result.words.empty() && line[i] == '#')
            break;
        std::string word;
        bool quoted = false;
        while (i < n) {
            char c = line[i];
            if (quoted) {
                // Inside quotes a backslash escapes only a quote or another backslash; before
                // anything else it stays in the word.
                if (c == '\\' && i + 1 < n && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    word += line[i + 1];
                    i += 2;
                    continue;
                }
                if (c == '"') {
                    quoted = false;
                    ++i;
                    continue;
                }
                word += c;
                ++i;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                break;
            if (c == '"') {
                quoted = true;
                ++i;
                continue;
            }
            word += c;
            ++i;
        }
        if (quoted) {
            result.error = "unterminated quote";
            result.words.clear();
            return result;
        }
        // The word may be empty: a bare "" is kept as an argument of its own.
        result.words.push_back(word);
    }
    return result;
}

// Counts words by spaces and tabs alone and ignores quotes, so a skipped word must not contain a
// quoted blank. If the line has fewer words than count, the result is empty.
std::string RestAfterWords(const std::string &line, size_t count)
{
    size_t i = 0;
    const size_t n = line.size();
    for (size_t w = 0; w < count; ++w) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        while (i < n && line[i] != ' ' && line[i] != '\t')
            ++i;
    }
    while (i < n && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    size_t end = n;
    // Only line ends are cut; spaces typed before them remain.
    while (end > i && (line[end - 1] == '\r' || line[end - 1] == '\n'))
        --end;
    return line.substr(i, end - i);
}

// Both limits are inclusive, and out is written only on success.
bool ParseInteger(const std::string &text, long long min, long long max, long long *out)
{
    if (text.empty())
        return false;
    const char *begin = text.c_str();
    char *end = nullptr;
    // strtoll and strtoull set errno on overflow but do not clear it, so an older error would
    // otherwise be taken for theirs.
    errno = 0;
    bool negative = begin[0] == '-';
    long long value;
    // Hex is used only after an explicit 0x, with or without a minus. Everything else is decimal,
    // so 010 is ten and not octal eight.
    if ((negative && text.size() > 2 && (text[1] == '0') && (text[2] == 'x' || text[2] == 'X')) ||
        (!negative && text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))) {
        // The minus is skipped here and applied afterwards: -0x10 is parsed as 16 and becomes -16.
        unsigned long long u = std::strtoull(begin + (negative ? 1 : 0), &end, 16);
        // The upper bound is the largest long long, so neither the cast nor the negation can
        // overflow. For a bare 0x, parsing stops at the x, and the check on end refuses it.
        if (errno != 0 || *end != '\0' || u > 0x7FFFFFFFFFFFFFFFull)
            return false;
        value = negative ? -(long long)u : (long long)u;
    } else {
        value = std::strtoll(begin, &end, 10);
        // Any leftover character refuses the text, as in 12x, where end points at the x.
        if (errno != 0 || *end != '\0')
            return false;
    }
    if (value < min || value > max)
        return false;
    *out = value;
    return true;
}

}  // namespace hostserver
