/*
 * real_jvm.h - the JDK's own JVM library, loaded once on first use and kept:
 * OpenJDK's libjvm.so on Linux, a stock JDK's jvm.dll on Windows.
 */
#ifndef PLATFORM_JVM_REAL_JVM_H
#define PLATFORM_JVM_REAL_JVM_H

#include "dialect.h"

/* Address of an entry of the JDK's JVM library, or null (a line on stderr
 * says what could not be found). On Linux the library is the one
 * VELA_JVM_LIBRARY names, else the one found at build time; on Windows the
 * jvm.dll of the JDK that the settings file jdk.ini (beside this library, else
 * in the folder above it) or else JAVA_HOME names. */
void *RealJvmEntry(const char *name) noexcept;

/* Rewrites the translated options, host text in UTF-8, into the character set
 * the JDK reads its options in: unchanged on Linux; on Windows the system's
 * ANSI code page, in which a stock JDK takes option texts (a text that is not
 * UTF-8 is taken to be in that code page already and stays). JNI_EINVAL with a
 * line on stderr when an option holds a character the code page lacks. */
jint ToJdkCharacterSet(JvmOptionList &options) noexcept;

#endif
