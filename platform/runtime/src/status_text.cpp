/*
 * status_text.cpp - HostErrorText and HostFinalErrorText: the text of every
 * status this runtime returns. A status without a row still gets a text (its
 * number), because the container turns the returned length into its exit
 * status and must never see 0 for a failure.
 */
#include "rt_internal.h"

#include <cstdio>

namespace {

struct StatusText {
    unsigned number;
    const char *text;
};

const StatusText statusTexts[] = {
    {HOST_ERR_QUEUE_EXISTS, "The message queue already exists"},                          /* live creator holds it */
    {HOST_ERR_QUEUE_RETRY, "The message queue is being replaced; try again"},              /* create raced a take-over */
    {HOST_ERR_QUEUE_EMPTY, "The message queue is empty"},                                  /* nothing waiting */
    {HOST_ERR_QUEUE_FULL, "The message queue is full; the message was dropped"},           /* put refused */
    {HOST_ERR_QUEUE_ABSENT, "No such message queue"},                                      /* open of an absent queue */
    {HOST_ERR_QUEUE_DENIED, "The message queue belongs to another user or process"},       /* not ours to use */
    {HOST_ERR_QUEUE_HANDLE, "Invalid message queue handle"},                               /* unknown or closed handle */
    {HOST_ERR_QUEUE_QUIT, "The task was asked to quit"},                                   /* quit request, queue drained */
    {HOST_ERR_EXTENSION_CALLBACK, "Extension callback done"},                              /* every callback's answer */
    {HOSTRT_ERR_INVALID_ARGUMENT, "Invalid argument"},                                     /* null or malformed */
    {HOSTRT_ERR_NO_MEMORY, "Insufficient memory"},                                         /* allocation failed */
    {HOSTRT_ERR_FILE_NOT_FOUND, "File not found"},                                         /* HostFileCheck */
    {HOSTRT_ERR_LIBRARY_NOT_LOADED, "The library could not be loaded"},                    /* HostLoadLibrary */
    {HOSTRT_ERR_SYMBOL_NOT_FOUND, "The library has no such entry point"},                  /* HostLibraryProc */
    {HOSTRT_ERR_UNKNOWN_HANDLE, "Invalid handle"},                                         /* registry and libraries */
    {HOSTRT_ERR_ITEM_NOT_FOUND, "Note item not found"},                                    /* item queries */
    {HOSTRT_ERR_DATA_DIR, "The host data directory cannot be used"},                       /* HostRuntimeInit */
    {HOSTRT_ERR_RUNTIME_DIR, "The host runtime directory is not private to this user"},    /* owner or mode wrong */
    {HOSTRT_ERR_QUEUE_NAME, "Invalid message queue name"},                                 /* empty or too long */
    {HOSTRT_ERR_QUEUE_SETUP, "The message queue could not be set up"},                     /* shared memory failed */
    {HOSTRT_ERR_FRAME, "The add-in frame is not active"},                                  /* frame misuse */
    {HOSTRT_ERR_QUEUE_DAMAGED, "The message queue was damaged; the damaged part was passed over"}, /* ring check failed */
    {0, nullptr},                                                                          /* end of table */
};
/* HOST_ERR_QUEUE_TRUNCATED has no row: it is never answered (a longer message is delivered cut, with 0). */
static_assert(sizeof statusTexts / sizeof statusTexts[0] == 23, "one row per status number, and the end row");

uint16_t formatStatus(HostStatus status, const char *prefix, char *buffer, uint16_t size)
{
    if (!buffer || size == 0)
        return 0;
    unsigned number = HOST_ERROR_NUMBER(status);
    char text[200];
    if (number == 0) {
        snprintf(text, sizeof text, "No error");
    } else {
        const StatusText *row = statusTexts;
        while (row->text && row->number != number)
            row++;
        if (row->text)
            snprintf(text, sizeof text, "%s", row->text);
        else
            snprintf(text, sizeof text, "Host error %u", number);
    }
    int n = snprintf(buffer, size, "%s%s", prefix, text);
    if (n < 0)
        return 0;
    return (uint16_t)((unsigned)n < size ? (unsigned)n : size - 1u);
}

}  // namespace

extern "C" uint16_t HostErrorText(HostStatus status, char *buffer, uint16_t size)
{
    return formatStatus(status, "", buffer, size);
}

extern "C" uint16_t HostFinalErrorText(HostStatus status, char *buffer, uint16_t size)
{
    return formatStatus(status, "Task ended: ", buffer, size);
}
