/*
 * os_windows.h - what the Windows files of the runtime share: the user's
 * identity and the security descriptor that closes an object to every other
 * user.
 */
#ifndef PLATFORM_RUNTIME_OS_WINDOWS_H
#define PLATFORM_RUNTIME_OS_WINDOWS_H

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <accctrl.h>

namespace hostrt {

/* The process user's SID as text ("S-1-5-21-..."), empty when it cannot be read. */
const std::string &userSidText();
/* Attributes that give the process user (and nobody else) full access, not
 * inherited by child processes; null when they cannot be made, and then no
 * object is created. */
SECURITY_ATTRIBUTES *privateSecurity();
/* True when the object behind handle is owned by the process user. */
bool ownedByUser(HANDLE handle, SE_OBJECT_TYPE type);

}  // namespace hostrt

#endif
