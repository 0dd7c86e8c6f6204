// The library's load and unload notifications: the entry point's process
// attach and detach on Windows, the load constructor and unload destructor
// elsewhere. Loading never fails here.
#include "velaExtMgr/extension_entry.h"

#ifdef _WIN32
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        OnProcessAttach();
    else if (reason == DLL_PROCESS_DETACH)
        OnProcessDetach();
    return TRUE;
}
#else
namespace {
__attribute__((constructor)) void onLibraryLoad()
{
    OnProcessAttach();
}

__attribute__((destructor)) void onLibraryUnload()
{
    OnProcessDetach();
}
}  // namespace
#endif
