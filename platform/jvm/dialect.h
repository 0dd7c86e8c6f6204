/*
 * dialect.h - the host JVM's option dialect, rewritten for OpenJDK 17.
 *
 * The container speaks the host JVM's dialect: options files, "-Xrs:all",
 * "-Xdisablejavadump" and ";" between library directories. Everything else it
 * sends means the same to OpenJDK and passes unchanged, extra information
 * included, so that options neither JVM knows still reach OpenJDK and fail
 * there.
 */
#ifndef PLATFORM_JVM_DIALECT_H
#define PLATFORM_JVM_DIALECT_H

#include <jni.h>

#include <string>
#include <vector>

struct JvmOption {
    std::string text;
    void *extraInfo;
};
using JvmOptionList = std::vector<JvmOption>;

/* Options files may name further options files up to this depth; deeper is
 * taken for a file that names itself. */
constexpr int kMaxOptionsFileDepth = 8;

/* Appends what one host option becomes in OpenJDK's dialect (nothing, one
 * option, or the options of a file). depth counts the options files already
 * being read. Returns JNI_OK, or JNI_EINVAL with a line on stderr when an
 * options file cannot be read. May throw std::bad_alloc. */
jint TranslateOption(const char *text, void *extraInfo, int depth, JvmOptionList &out);

/* The whole list: out holds OpenJDK's options on JNI_OK and is empty
 * otherwise (JNI_EINVAL, JNI_ENOMEM). */
jint TranslateJvmOptions(const JavaVMOption *options, jint count, JvmOptionList &out) noexcept;

#endif
