/*
 * options_file.cpp - reads the options of a JVM options file.
 */
#include "options_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

/* Closes the file and frees getline's buffer on every way out. */
struct OpenFile {
    FILE *file = nullptr;
    char *line = nullptr;
    ~OpenFile()
    {
        free(line);
        if (file != nullptr) fclose(file);
    }
};

}  // namespace

int ReadOptionsFile(const char *path, std::vector<std::string> &lines)
{
    OpenFile f;
    f.file = fopen(path, "r");
    if (f.file == nullptr) return errno != 0 ? errno : EIO;

    size_t capacity = 0;
    for (;;) {
        errno = 0;
        ssize_t length = getline(&f.line, &capacity, f.file);
        if (length < 0) break;
        size_t begin = 0;
        size_t end = static_cast<size_t>(length);
        while (begin < end && IsSpace(f.line[begin])) ++begin;
        while (end > begin && IsSpace(f.line[end - 1])) --end;
        if (begin == end || f.line[begin] == '#') continue;
        lines.emplace_back(f.line + begin, end - begin);
    }
    // A directory opens but does not read; an end of file is no error.
    if (!ferror(f.file)) return 0;
    if (errno == ENOMEM) throw std::bad_alloc();
    return errno != 0 ? errno : EIO;
}
