/*
 * The executable's file name, read from the operating system. Linked into the
 * deliverables; unit tests link the test double's scripted version instead.
 */
#include "host/host.h"

#ifdef _WIN32
#include <windows.h>

uint32_t HostProcessFileName(char *buffer, uint32_t size)
{
    if (size == 0)
        return 0;
    /* The module that started the process, not this library. */
    return (uint32_t)GetModuleFileNameA(NULL, buffer, (DWORD)size);
}
#else
#include <unistd.h>

uint32_t HostProcessFileName(char *buffer, uint32_t size)
{
    if (size == 0)
        return 0;
    ssize_t length = readlink("/proc/self/exe", buffer, size);
    return length < 0 ? 0 : (uint32_t)length;
}
#endif
