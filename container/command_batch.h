// command_batch.h - the texts of one pass handed to the task manager in one
// call, when it takes them so; otherwise each text goes on its own through
// DeliverCommand.
//
// A batch is filled with records in the order the texts came: a kind byte (0:
// bytes 1..0x7F, each a character; 1: UTF-16 units, the low byte first,
// decoded as DeliverCommand decodes), the payload's length in bytes (two
// bytes, the low one first) and the payload. A task manager that lends the
// arrays its events are read from ("commandBlock", "()[B", and
// "processPlaced", "([BII)I") gets each batch written where its array is free
// and reads it there; one with only "processCommands", "([BI)V", gets it in
// one array of the container's, made once.
#ifndef CONTAINER_COMMAND_BATCH_H
#define CONTAINER_COMMAND_BATCH_H

#include "container/container_context.h"

#include <stddef.h>

#define COMMAND_BATCH_BYTES 65536

struct CommandBatch {
    unsigned char bytes[COMMAND_BATCH_BYTES];
    size_t used;
};

// Looks up the batch methods (and makes the container's array for
// processCommands); without them the texts go one by one. Leaves no exception of its own pending.
void PrepareCommandBatch(ContainerContext *context);

// Adds a text (length bytes), handing the batch over first when the text
// might not fit. "showprofile" is shown through DeliverCommand after the
// texts before it; without a batch every text goes through DeliverCommand.
void QueueCommand(ContainerContext *context, CommandBatch *batch, const char *text, size_t length);

// Hands over the texts waiting in the batch and empties it; describes, and so
// clears, any Java exception pending after the call.
void FlushCommands(ContainerContext *context, CommandBatch *batch);

#endif
