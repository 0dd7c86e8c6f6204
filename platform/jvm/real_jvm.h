/*
 * real_jvm.h - the JDK's own JVM library, loaded once on first use and kept:
 * OpenJDK's libjvm.so on Linux, a stock JDK's jvm.dll on Windows.
 */
#ifndef PLATFORM_JVM_REAL_JVM_H
#define PLATFORM_JVM_REAL_JVM_H

/* Address of an entry of the JDK's JVM library, or null (a line on stderr
 * says what could not be found). On Linux the library is the one
 * VELA_JVM_LIBRARY names, else the one found at build time; on Windows the
 * jvm.dll of the JDK that the settings file jdk.ini (beside this library, else
 * in the folder above it) or else JAVA_HOME names. */
void *RealJvmEntry(const char *name) noexcept;

#endif
