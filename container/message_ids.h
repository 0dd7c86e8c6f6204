// message_ids.h - the ids of the container's catalogue texts, by name.
#ifndef CONTAINER_MESSAGE_IDS_H
#define CONTAINER_MESSAGE_IDS_H

enum MessageId : unsigned {
#define VELA_MESSAGE(id, name, text) name = id,
#include "container/messages.inc"
#undef VELA_MESSAGE
};

static_assert(MSG_TASK_NAME == 0x3300 && MSG_OPTIONS_FILE_DIRECTORY == 0x331E, "the catalogue spans 13056 to 13086");

#endif
