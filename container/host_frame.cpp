// host_frame.cpp - ProcessEntry, AddInTaskMain and SetUpTaskStatusLine.
#include "container/host_frame.h"

#include "container/container_main.h"
#include "container/message_ids.h"

#include <stdio.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Length limit given to the host's text calls; each buffer here is one byte longer, so a text of
// 255 bytes still has room for its terminator.
constexpr uint16_t kStatusTextLimit = 255;

// Start-up failures of the entry go to standard output.
void PrintStatusText(const char *szText)
{
#ifdef _WIN32
    // The C runtime's text mode would write each "\r\n" as "\r\r\n": the
    // report goes out byte for byte, and stdout is left in the mode it had.
    fflush(stdout);
    int previousMode = _setmode(_fileno(stdout), _O_BINARY);
#endif
    printf("\r\n%s\r\n\r\n", szText);
    // Flushed while stdout is still binary: text left in the buffer would otherwise be written
    // after the mode is put back, with its line ends translated.
    fflush(stdout);
#ifdef _WIN32
    // _setmode returns -1 when it fails, and then there is no earlier mode to restore.
    if (previousMode != -1)
        _setmode(_fileno(stdout), previousMode);
#endif
}

// The flag only silences the text; a status that carries it still counts as a failure in the exit
// status.
bool Printable(HostStatus status) { return (status & HOST_STATUS_NOPRINT) == 0; }

}  // namespace

// Undoes only what was set up: a failed runtime start returns at once, a failed argument
// preparation ends the runtime, and from there on both the arguments and the runtime are released,
// whatever the task returned.
int ProcessEntry(int argc, char **argv)
{
    char szText[kStatusTextLimit + 1] = "";

    HostStatus status = HostRuntimeInit(argc, argv);
    if (status != 0) {
        uint16_t value = HostErrorText(status, szText, kStatusTextLimit);
        if (Printable(status))
            PrintStatusText(szText);
        return value;
    }

    // Replaces argc and argv, so the registration, the task and HostArgsRelease all work on the
    // prepared pair.
    status = HostArgsPrepare(argc, argv, &argc, &argv);
    if (status != 0) {
        uint16_t value = HostErrorText(status, szText, kStatusTextLimit);
        if (Printable(status))
            PrintStatusText(szText);
        HostRuntimeTerm();
        return value;
    }

    status = HostEntryRegister(&ProcessEntry, argc, argv, nullptr, nullptr);
    if (status == 0) {
        status = AddInTaskMain(argc, argv);
        if (status != 0 && Printable(status)) {
            HostFinalErrorText(status, szText, kStatusTextLimit);
            PrintStatusText(szText);
        }
    }

    HostArgsRelease(argc, argv);
    HostRuntimeTerm();
    return status != 0 ? -1 : 0;
}

HostStatus AddInTaskMain(int argc, char **argv)
{
    HostStatus status = HostAddInInit(argc, argv);
    if (status != 0)
        return status;
    HostModule module = nullptr;
    HostAddInQueryModule(&module, 0, 0);
    HostStatus result = ContainerMain(module, argc, argv);
    // Every return of ContainerMain, early ones included, passes through here, and the frame's
    // answer becomes the task's final status.
    return HostAddInTerm(result);
}

void SetUpTaskStatusLine()
{
    HostModule module = nullptr;
    HostHandle line = 0;
    // The module is read along with the line because HostAddInSetDefaults takes both; handing it
    // back unchanged replaces only the status line.
    HostAddInQueryDefaults(&module, &line);
    HostStatusLineDelete(line);
    char szTaskName[kStatusTextLimit + 1] = "";
    HostLoadString(nullptr, MSG_TASK_NAME, szTaskName, kStatusTextLimit);
    HostHandle newLine = HostStatusLineCreate(szTaskName);
    HostAddInSetDefaults(module, newLine);
}
