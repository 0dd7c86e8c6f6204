/*
 * options_file.cpp - reads the options of a JVM options file.
 */
#include "options_file.h"

#include "text_path.h"

#include <cerrno>
#include <cstdio>

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

/* Closes the file on every way out. */
struct OpenFile {
    FILE *file = nullptr;
    ~OpenFile()
    {
        if (file != nullptr) fclose(file);
    }
};

void AppendOption(const std::string &text, size_t begin, size_t end, std::vector<std::string> &lines)
{
    while (begin < end && IsSpace(text[begin])) ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    if (begin == end || text[begin] == '#') return;
    lines.emplace_back(text, begin, end - begin);
}

}  // namespace

int ReadOptionsFile(const char *path, std::vector<std::string> &lines)
{
    OpenFile f;
    errno = 0;
    f.file = OpenForReading(path);
    if (f.file == nullptr) return errno != 0 ? errno : EIO;

    std::string text;
    char chunk[8192];
    size_t got;
    errno = 0;
    while ((got = fread(chunk, 1, sizeof chunk, f.file)) > 0) text.append(chunk, got);
    // A directory opens but does not read; an end of file is no error.
    if (ferror(f.file)) return errno != 0 ? errno : EIO;

    size_t begin = 0;
    for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        AppendOption(text, begin, end, lines);
    AppendOption(text, begin, text.size(), lines);
    return 0;
}
