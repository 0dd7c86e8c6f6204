/*
 * Fixtures for the table checks: each is built with one fault the checks must
 * find (a host runtime import by name, an import of another system DLL, an
 * export beyond the list).
 */
#include "host/host.h"

#include <windows.h>

#if defined(FIXTURE_HOST_BY_NAME)
int FixtureCall(void) { return HostRuntimeInit(0, NULL); }
#elif defined(FIXTURE_FOREIGN_DLL)
int FixtureCall(void) { return MessageBeep(0); }
#elif defined(FIXTURE_EXTRA_EXPORT)
int MainEntryPoint(void) { return 0; }
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance, (void)reason, (void)reserved;
    return TRUE;
}
#endif
