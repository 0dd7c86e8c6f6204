/*
 * host.h - the one door through which nvela, velaExtMgr and velaDbHook reach
 * the host server's runtime library.
 *
 * Everything here has C linkage and fixed-width types so that the same
 * declarations serve the real host runtime, the runtime stand-in under
 * platform/runtime and the scriptable test double under host/testing.
 *
 * Conventions
 *  - HostStatus: 0 is success; the low 14 bits (HOST_ERROR_MASK) carry the
 *    error number; bit 15 (HOST_STATUS_NOPRINT) means "already reported, do not
 *    print the text again".
 *  - Queue, database, note, status-line and registration handles are 32-bit.
 *  - Texts are zero-terminated 8-bit (UTF-8 on this runtime).
 *  - Buffer sizes: a "size" counts the whole buffer, terminator included; a
 *    "maxLength" counts text bytes only, and the buffer must hold maxLength + 1.
 */
#ifndef HOST_HOST_H
#define HOST_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t HostStatus;
typedef uint32_t HostHandle;
typedef void *HostModule;  /* pointer-sized module value of the add-in frame */
typedef void *HostLibrary; /* a loaded shared library */

#define HOST_ERROR_MASK 0x3FFFu
#define HOST_STATUS_NOPRINT 0x8000u
#define HOST_ERROR_NUMBER(status) ((unsigned)(status)&HOST_ERROR_MASK)

/* A path buffer: every directory and path text the runtime hands out fits. */
#define HOST_MAXPATH 256

/* Error numbers the deliverables test for; every other number is opaque. */
#define HOST_ERR_QUEUE_EXISTS 1121   /* HostQueueCreate: the queue is live */
#define HOST_ERR_QUEUE_RETRY 1122    /* HostQueueCreate: try once more */
#define HOST_ERR_QUEUE_EMPTY 1123    /* HostQueueGet: nothing waiting */
#define HOST_ERR_QUEUE_FULL 1124     /* HostQueuePut: no room, message dropped */
#define HOST_ERR_QUEUE_ABSENT 1125   /* HostQueueOpen: no such queue */
#define HOST_ERR_QUEUE_TRUNCATED 1126 /* never answered: HostQueueGet delivers a longer message cut, with 0 */
#define HOST_ERR_QUEUE_DENIED 1127   /* HostQueueOpen/Create: another user's queue */
#define HOST_ERR_QUEUE_HANDLE 1128   /* unknown or closed queue handle */
#define HOST_ERR_QUEUE_QUIT 1129     /* HostQueueGet: the reader was asked to quit */
#define HOST_ERR_EXTENSION_CALLBACK 725 /* what every extension callback answers */

/* ------------------------------------------------------------------ Task */

typedef int (*HostTaskEntry)(int argc, char **argv);

/* Opens the runtime for this process: program and data directory, log. */
HostStatus HostRuntimeInit(int argc, char **argv);
/* Closes what HostRuntimeInit opened. */
void HostRuntimeTerm(void);
/* Lets the host rewrite the command line; the out count and vector replace the caller's. */
HostStatus HostArgsPrepare(int argc, char **argv, int *outArgc, char ***outArgv);
/* Gives back what HostArgsPrepare made. */
void HostArgsRelease(int argc, char **argv);
/* Announces the process entry routine to the host; both reserved are null. */
HostStatus HostEntryRegister(HostTaskEntry entry, int argc, char **argv, void *reserved1, void *reserved2);
/* Text of a status into buffer (at most size - 1 bytes); returns its length, never 0 for a nonzero status. */
uint16_t HostErrorText(HostStatus status, char *buffer, uint16_t size);
/* As HostErrorText, worded as the final report of a task. */
uint16_t HostFinalErrorText(HostStatus status, char *buffer, uint16_t size);
/* Enters the add-in frame of a server task. */
HostStatus HostAddInInit(int argc, char **argv);
/* The module value of the running add-in; both reserved are 0. */
void HostAddInQueryModule(HostModule *outModule, uint32_t reserved1, uint32_t reserved2);
/* Leaves the add-in frame; returns the task's final status (result, or a frame failure). */
HostStatus HostAddInTerm(HostStatus result);
/* Waits up to ms (less when the task's queue receives a message); nonzero = the task is asked to stop. */
int HostIdleDelay(uint32_t milliseconds);
/* Nonzero once the given number of seconds has passed since the last nonzero answer. */
int HostSecondsElapsed(uint32_t seconds);
/* Nonzero once per calendar day. */
int HostDayElapsed(void);

/* ------------------------------------------------------------------- Log */

/* The add-in's module and current status line. */
void HostAddInQueryDefaults(HostModule *outModule, HostHandle *outLine);
/* Removes a status line from the task list; 0 is ignored. */
void HostStatusLineDelete(HostHandle line);
/* Adds a status line titled with the task name; returns its handle, 0 on failure. */
HostHandle HostStatusLineCreate(const char *title);
/* Makes line the add-in's status line. */
void HostAddInSetDefaults(HostModule module, HostHandle line);
/* Logs catalogue text messageId of the calling program, printf-filled with the
 * further arguments; status (a HostStatus, 0 for none) is appended as its text. */
void HostLogById(unsigned int messageId, unsigned int status, ...);
/* Writes catalogue text messageId, printf-filled, to the add-in's status line. */
void HostStatusById(unsigned int messageId, ...);
/* Logs text as one line; reserved is 0. */
void HostLogText(const char *text, uint32_t reserved);
/* Catalogue text messageId of module (null: the calling program) into buffer; returns its length, 0 if none. */
uint16_t HostLoadString(HostModule module, unsigned int messageId, char *buffer, uint16_t size);

/* ----------------------------------------------------------------- Files */

/* Host configuration variable name (case-blind) into buffer; nonzero = set. */
int HostConfigGet(const char *name, char *buffer, uint16_t size);
/* Process environment variable into buffer; nonzero = set. */
int HostEnvGet(const char *name, char *buffer, uint16_t size);
/* The host program directory into a HOST_MAXPATH buffer. */
void HostProgramDir(char *buffer);
/* The host data directory into a HOST_MAXPATH buffer. */
void HostDataDir(char *buffer);
/* directory joined with name ("\" or "/" separated) into a HOST_MAXPATH buffer; out may be directory. */
void HostPathJoin(const char *directory, const char *name, char *out);
/* Nonzero when path is a full path. */
int HostPathIsFull(const char *path);
/* 0 when path exists; *outIsDirectory tells whether it is a directory. */
HostStatus HostFileCheck(const char *path, uint32_t *outIsDirectory);
/* Loads a library by path without extension, completed the platform's way; flags and reserved are 0. */
HostStatus HostLoadLibrary(const char *name, uint32_t flags, HostLibrary *outLibrary, void *reserved);
/* Address of an exported symbol into *outAddress (null when absent). */
HostStatus HostLibraryProc(HostLibrary library, const char *name, void **outAddress);

/* ---------------------------------------------------------------- Memory */

/* A block of size bytes into *outPointer. */
HostStatus HostMemAlloc(size_t size, void **outPointer);
/* Gives back a block of HostMemAlloc; null is ignored. */
void HostMemFree(void *pointer);
/* UTF-16 text of byteLength bytes into the host character set; writes at most
 * size bytes, no terminator; returns the length written. */
uint32_t HostTranslate(const uint16_t *text, uint32_t byteLength, char *buffer, uint32_t size);

/* ---------------------------------------------------------------- Queues */

/* Creates the named queue for the calling process, its only reader; HOST_ERR_QUEUE_EXISTS when live. */
HostStatus HostQueueCreate(const char *name, uint32_t quota, uint32_t options);
/* Opens a live queue by name; fails at once when it is absent. */
HostStatus HostQueueOpen(const char *name, uint32_t options, HostHandle *outQueue);
/* Puts one message of length bytes; never blocks; HOST_ERR_QUEUE_FULL drops it. */
HostStatus HostQueuePut(HostHandle queue, uint16_t priority, const void *bytes, uint16_t length, uint32_t options);
/* Takes the next message into buffer (at most size bytes), its length into *outLength; nonzero when empty.
 * A message longer than size is delivered cut to size bytes, with status 0, and is gone from the queue. */
HostStatus HostQueueGet(HostHandle queue, void *buffer, uint16_t size, uint32_t options, uint32_t timeout, uint16_t *outLength);
/* Closes a handle; closing the creator's last handle releases the queue. */
HostStatus HostQueueClose(HostHandle queue, uint32_t options);
/* Nonzero when another process asked the queue's reader to quit. */
int HostQueueQuitPending(HostHandle queue);

/* ------------------------------------------------------------ Extensions */

/* The record the host hands to an extension callback. */
typedef struct HostEventRecord {
    uint16_t eventId;  /* the host's event number */
    uint16_t phase;    /* notification phase */
    uint16_t status;   /* status of the operation the event reports */
    uint16_t reserved; /* alignment */
    const uint64_t *args; /* consecutive 8-byte argument slots */
} HostEventRecord;

typedef HostStatus (*HostEventCallback)(HostEventRecord *record);

/* A recursion id for this process's registrations. */
HostStatus HostExtensionRecursionId(uint16_t *outId);
/* Registers callback for eventId in phase; the registration handle into *outHandle. */
HostStatus HostExtensionRegister(uint16_t eventId, uint16_t phase, HostEventCallback callback, uint16_t recursionId, HostHandle *outHandle);
/* Withdraws a registration. */
HostStatus HostExtensionDeregister(HostHandle registration);

/* ------------------------------------------------------------- Databases */

/* A reference to one item of a note, as events carry it. */
typedef struct HostItemBlockId {
    uint32_t pool;
    uint16_t block;
    uint16_t unused;
} HostItemBlockId;

/* A host time value. */
typedef struct HostTime {
    uint32_t words[2];
} HostTime;

#define HOST_NOTE_INFO_DATABASE 0 /* HostNoteInfo: *out is the note's database handle */
#define HOST_NOTE_INFO_NOTEID 1   /* HostNoteInfo: *out is the note id */

/* Path of a database into a HOST_MAXPATH buffer; second is null. */
HostStatus HostDbPath(HostHandle database, char *buffer, char *second);
/* One fact of a note into *out; leaves *out untouched for an unknown note. */
HostStatus HostNoteInfo(HostHandle note, uint16_t selector, uint32_t *out);
/* 0 when the note has the item; the four result addresses may be null. */
HostStatus HostItemInfo(HostHandle note, const char *name, uint16_t nameLength, void *r1, void *r2, void *r3, void *r4);
/* 0 when the item's text (its first entry for a list) is in buffer, at most maxLength bytes, terminated. */
HostStatus HostItemText(HostHandle note, const char *name, char *buffer, uint16_t maxLength);
/* Number of text entries of the item, 0 when absent. */
uint16_t HostItemTextCount(HostHandle note, const char *name);
/* Entry index of the item into buffer, at most maxLength bytes, terminated; returns its length. */
uint16_t HostItemTextEntry(HostHandle note, const char *name, uint16_t index, char *buffer, uint16_t maxLength);
/* Name of the item blockId refers to: at most maxLength bytes into buffer, the full length into *outLength. */
HostStatus HostItemQuery(HostHandle note, HostItemBlockId blockId, char *buffer, uint16_t maxLength, uint16_t *outLength,
                         void *r1, void *r2, void *r3, void *r4);
/* Text form of *time, at most maxLength bytes into buffer, its length into *outLength. */
HostStatus HostTimeToText(const void *intlFormat, const void *textFormat, const HostTime *time, char *buffer, uint16_t maxLength,
                          uint16_t *outLength);
/* The host's number for a handle value. */
uint32_t HostHandleNumber(uint32_t value);

/* --------------------------------------------------------------- Process */

/* Full file name of the process's executable (not of a library) into buffer,
 * at most size bytes; returns the number of bytes written, no terminator. */
uint32_t HostProcessFileName(char *buffer, uint32_t size);
/* Nonzero when this process is the container nvela (see host/container_process.c). */
int HostIsContainerProcess(void);

#ifdef __cplusplus
}
#endif

#endif /* HOST_HOST_H */
