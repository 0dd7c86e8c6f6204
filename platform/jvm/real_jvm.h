/*
 * real_jvm.h - OpenJDK's libjvm.so, loaded once on first use and kept.
 */
#ifndef PLATFORM_JVM_REAL_JVM_H
#define PLATFORM_JVM_REAL_JVM_H

/* Address of an entry of OpenJDK's JVM library, or null (a line on stderr
 * says why). The library is the one VELA_JVM_LIBRARY names, else the one
 * found at build time. */
void *RealJvmEntry(const char *name) noexcept;

#endif
