// The process heap behind EventParams: the Windows process heap there, the C
// heap elsewhere. Both answer null when they cannot give a block.
#include "velaExtMgr/event_params.h"

#ifdef _WIN32
#include <windows.h>

namespace {
void *processHeapAllocate(size_t size)
{
    return HeapAlloc(GetProcessHeap(), 0, size);
}
void processHeapRelease(void *block)
{
    HeapFree(GetProcessHeap(), 0, block);
}
}  // namespace
#else
#include <cstdlib>

namespace {
void *processHeapAllocate(size_t size)
{
    return malloc(size);
}
void processHeapRelease(void *block)
{
    free(block);
}
}  // namespace
#endif

const EventHeap processHeap = {processHeapAllocate, processHeapRelease};
