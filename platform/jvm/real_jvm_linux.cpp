/*
 * real_jvm_linux.cpp - loads OpenJDK's JVM library and finds its entries.
 */
#include "real_jvm.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

const char *RealJvmPath()
{
    const char *path = getenv("VELA_JVM_LIBRARY");
    return path != nullptr && path[0] != '\0' ? path : VELA_OPENJDK_LIBJVM;
}

void *LoadRealJvm()
{
    const char *path = RealJvmPath();
    // Global, as OpenJDK's own launcher loads it: the JDK's other libraries
    // take the JVM's symbols from the global scope.
    void *library = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) fprintf(stderr, "jvm: cannot load OpenJDK's JVM library \"%s\": %s\n", path, dlerror());
    return library;
}

}  // namespace

jint ToJdkCharacterSet(JvmOptionList &) noexcept
{
    return JNI_OK; /* OpenJDK on Linux reads the locale's character set, UTF-8 */
}

void *RealJvmEntry(const char *name) noexcept
{
    // Loaded once, thread-safely; the JVM outlives every caller, so it is never closed.
    static void *const library = LoadRealJvm();
    if (library == nullptr) return nullptr;
    void *entry = dlsym(library, name);
    if (entry == nullptr) fprintf(stderr, "jvm: OpenJDK's JVM library has no %s\n", name);
    return entry;
}
