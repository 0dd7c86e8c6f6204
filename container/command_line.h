// command_line.h - the container's settings from its command line and the
// host's configuration variables, and the command words of that line.
#ifndef CONTAINER_COMMAND_LINE_H
#define CONTAINER_COMMAND_LINE_H

#include "container/container_context.h"

#include <stddef.h>

// Clears the whole context, then fills the four settings; word 0 is not looked at.
void ParseCommandLine(ContainerContext *context, int argc, char **argv);

// Joins the words that are not options, each followed by a blank, into
// szText (at most size - 1 bytes, always terminated); returns the length.
size_t JoinCommandWords(int argc, char **argv, char *szText, size_t size);

#endif
