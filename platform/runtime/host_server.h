/*
 * host_server.h - the server side of the host runtime stand-in.
 *
 * The deliverables see only host/host.h. The host server stand-in (and tests
 * that play the host) also need what a real host server does inside its own
 * runtime: fill the per-process registry of databases and notes, raise events
 * through the registered extension callbacks, list status lines and queues
 * across processes, and ask a task to quit. Those operations live here.
 *
 * Directories: HostRuntimeInit takes the program directory from the
 * environment variable HOST_PROGRAM_DIR, else the directory of the executable;
 * the data directory from HOST_DATA_DIR, else the current directory. The
 * configuration file is host.ini in the data directory; the host log is
 * host.log there. All processes of one host server share one data directory,
 * and with it one set of queues and status lines.
 */
#ifndef PLATFORM_RUNTIME_HOST_SERVER_H
#define PLATFORM_RUNTIME_HOST_SERVER_H

#include "host/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------- Databases and notes */

/* Registers a database by path in this process; returns its handle (nonzero). */
HostHandle HostServerDbAdd(const char *path);
/* Registers a note of database with its note id; returns its handle (nonzero), 0 for an unknown database. */
HostHandle HostServerNoteAdd(HostHandle database, uint32_t noteId);
/* Sets a text item (one entry) of a note. */
HostStatus HostServerNoteSetText(HostHandle note, const char *item, const char *text);
/* Sets a text-list item of a note: count entries. */
HostStatus HostServerNoteSetTextList(HostHandle note, const char *item, const char *const *entries, uint16_t count);
/* Removes an item from a note. */
HostStatus HostServerNoteRemoveItem(HostHandle note, const char *item);
/* Registers the item name that blockId refers to. */
HostStatus HostServerItemBlockAdd(HostItemBlockId blockId, const char *itemName);
/* Registers the text form of a time value (unknown times get a generic text). */
HostStatus HostServerTimeAdd(HostTime time, const char *text);
/* Forgets every database, note, item block and time of this process. */
void HostServerStoreClear(void);

/* ---------------------------------------------------------------- Events */

/* Calls every callback registered in this process for eventId, with a record
 * built from phase, status and the argument slots; returns how many were called. */
uint32_t HostServerRaiseEvent(uint16_t eventId, uint16_t phase, uint16_t status, const uint64_t *args, uint32_t slotCount);
/* Number of registrations held in this process (all events). */
uint32_t HostServerRegistrationCount(void);

/* ------------------------------------------------- Tasks and status lines */

typedef struct HostServerStatusLine {
    int32_t pid;        /* process that owns the line */
    char title[128];    /* task name */
    char text[256];     /* latest status text */
} HostServerStatusLine;

/* Calls visit for each live status line of this host; returns how many. */
uint32_t HostServerListStatusLines(void (*visit)(const HostServerStatusLine *line, void *context), void *context);

/* ---------------------------------------------------------------- Queues */

typedef struct HostServerQueueInfo {
    char name[256];
    int32_t creatorPid;
    uint32_t depth;       /* messages waiting */
    uint64_t delivered;   /* messages taken by the reader */
    uint64_t dropped;     /* puts refused because the queue was full */
    uint32_t capacity;    /* bytes of ring */
    uint64_t cut;         /* messages delivered cut to the reader's buffer */
    uint64_t damaged;     /* damage found in the queue's shared memory and repaired */
    uint64_t skipped;     /* unread messages thrown away with a lane found damaged */
    uint32_t atRest;      /* nonzero: nothing unread, and the reader waits for more; it
                             has then taken every message put so far and is done with the last one */
} HostServerQueueInfo;

/* Calls visit for each live queue of this host; returns how many. */
uint32_t HostServerListQueues(void (*visit)(const HostServerQueueInfo *queue, void *context), void *context);
/* Asks the reader of the named queue to quit (HostQueueQuitPending and HostIdleDelay see it). */
HostStatus HostServerQueueRequestQuit(const char *name);

/* ------------------------------------------------ Status numbers of this runtime */

/* Error numbers the runtime returns besides those of host/host.h; every one
 * has a text (HostErrorText). */
#define HOSTRT_ERR_INVALID_ARGUMENT 1201   /* a null or malformed argument */
#define HOSTRT_ERR_NO_MEMORY 1202          /* an allocation failed */
#define HOSTRT_ERR_FILE_NOT_FOUND 1203     /* HostFileCheck: no such file or directory */
#define HOSTRT_ERR_LIBRARY_NOT_LOADED 1204 /* HostLoadLibrary: the library could not be loaded */
#define HOSTRT_ERR_SYMBOL_NOT_FOUND 1205   /* HostLibraryProc: no such symbol */
#define HOSTRT_ERR_UNKNOWN_HANDLE 1206     /* a database, note, registration or library handle not known here */
#define HOSTRT_ERR_ITEM_NOT_FOUND 1207     /* the note has no such item, or the index is past its entries */
#define HOSTRT_ERR_DATA_DIR 1208           /* HostRuntimeInit: the data directory is missing or too long */
#define HOSTRT_ERR_RUNTIME_DIR 1209        /* the runtime directory is not ours alone (owner or mode) */
#define HOSTRT_ERR_QUEUE_NAME 1210         /* a queue name that is empty or longer than 255 bytes */
#define HOSTRT_ERR_QUEUE_SETUP 1211        /* the queue's shared memory could not be made or mapped */
#define HOSTRT_ERR_FRAME 1212              /* the add-in frame is not entered, or entered twice */
#define HOSTRT_ERR_QUEUE_DAMAGED 1213      /* HostQueueGet: damage in the ring was found and passed; the next get goes on */

#ifdef __cplusplus
}
#endif

#endif
