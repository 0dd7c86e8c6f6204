/*
 * The container-process test shared by velaExtMgr and velaDbHook: both stay
 * idle inside nvela itself, so the container's own database work produces no
 * messages.
 *
 * Windows: the executable's full name contains "vela.exe", compared byte for
 * byte with its case, anywhere in the name.
 * Linux: the container's executable has no suffix, and a bare "vela" anywhere
 * in a path would silence the libraries in every process below a folder such
 * as /opt/vela; so the test is that the last component of the name is exactly
 * "nvela", with its case.
 */
#include "host/host.h"
#include "host/container_process.h"

#include <string.h>

int HostNameIsContainer(const char *name)
{
#ifdef _WIN32
    return strstr(name, "vela.exe") != NULL;
#else
    const char *base = strrchr(name, '/');
    base = base ? base + 1 : name;
    return strcmp(base, "nvela") == 0;
#endif
}

int HostIsContainerProcess(void)
{
    char szModuleFileName[256];
    uint32_t length = HostProcessFileName(szModuleFileName, 255);
    if (length > 255)
        length = 255;
    szModuleFileName[length] = '\0';
    return HostNameIsContainer(szModuleFileName);
}
