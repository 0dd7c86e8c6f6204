// host_text.h - host texts (UTF-8 bytes from anywhere) made into Java strings.
//
// The JVM's NewStringUTF takes modified UTF-8 and silently garbles anything
// else, and any process may put bytes on the container's queue. So host
// texts are decoded here: well-formed UTF-8 becomes its UTF-16 units (a
// 4-byte sequence a surrogate pair), each byte that is not part of a
// well-formed sequence becomes U+FFFD, and a NUL byte is the character U+0000.
#ifndef CONTAINER_HOST_TEXT_H
#define CONTAINER_HOST_TEXT_H

#include <jni.h>
#include <stddef.h>
#include <stdint.h>

// The longest host text made into a Java string: a queue message read whole.
#define HOST_TEXT_MAX_BYTES 512

// True when every byte is in 1..0x7F: such a text reads the same as UTF-8,
// as the JVM's modified UTF-8 and as Latin-1.
bool IsPlainAsciiText(const char *text, size_t length);

// Decodes length bytes into at most capacity UTF-16 units; returns the units
// written. Never more units than bytes, so capacity == length always suffices.
size_t DecodeHostText(const char *bytes, size_t length, uint16_t *units, size_t capacity);

// A Java string of szText, length bytes terminated at length (the first
// HOST_TEXT_MAX_BYTES bytes at most); null with an exception pending when the
// JVM cannot make it.
jstring NewHostString(JNIEnv *env, const char *szText, size_t length);

#endif
