/*
 * options_file.h - reading a JVM options file: one option a line, surrounding
 * whitespace trimmed, blank lines and lines starting with "#" skipped.
 */
#ifndef PLATFORM_JVM_OPTIONS_FILE_H
#define PLATFORM_JVM_OPTIONS_FILE_H

#include <string>
#include <vector>

/* Appends the file's options to lines; path is UTF-8. Returns 0, or the errno
 * of the open or read that failed (lines is then unchanged). May throw
 * std::bad_alloc. */
int ReadOptionsFile(const char *path, std::vector<std::string> &lines);

#endif
