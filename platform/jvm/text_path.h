/*
 * text_path.h - opening a file named in UTF-8, the character set of every
 * option text, on either system.
 */
#ifndef PLATFORM_JVM_TEXT_PATH_H
#define PLATFORM_JVM_TEXT_PATH_H

#include <cstdio>

/* The file opened for reading in binary mode, or null with errno set. */
FILE *OpenForReading(const char *path);

#endif
