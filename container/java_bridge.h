// java_bridge.h - the container's JNI layer: the natives the Java side calls,
// the profile object, and the call helpers that describe every pending
// Java exception.
#ifndef CONTAINER_JAVA_BRIDGE_H
#define CONTAINER_JAVA_BRIDGE_H

#include "container/container_context.h"

#include <stddef.h>

// The natives of OSGiProfile (one entry) and of the task manager (three entries).
extern const JNINativeMethod kProfileNatives[];
extern const jint kProfileNativeCount;
extern const JNINativeMethod kTaskManagerNatives[];
extern const jint kTaskManagerNativeCount;

// The natives themselves (registered through the tables above).
jboolean JNICALL NativeSecondsHaveElapsed(JNIEnv *env, jobject self, jint seconds);
jboolean JNICALL NativeDayHasElapsed(JNIEnv *env, jobject self);
void JNICALL NativeLogMessageText(JNIEnv *env, jobject self, jstring text);

// Logs each line of szText (ended by LF, CR or CR LF) as a host-log entry of
// its own, so that every line of the log begins with the host's date; an
// empty text is one empty entry. Changes szText.
void LogTextLines(char *szText);

// Finds OSGiProfile, registers its native and constructs the profile object
// from the program directory, the data directory and profileName. False: the
// container cannot go on.
bool CreateProfile(ContainerContext *context);

// Nonzero when jvm and env are set and a Java exception is pending.
bool JavaExceptionPending(const ContainerContext *context);

// Has the JVM print a pending exception with its stack trace, which clears it.
void DescribePendingException(const ContainerContext *context);

// Instance method by name on the object's runtime class; object results are
// returned, other results are dropped and give null.
jobject InvokeObjectMethod(ContainerContext *context, jobject object, const char *name, const char *signature, ...);
jobject InvokeStaticObjectMethod(ContainerContext *context, jclass cls, const char *name, const char *signature, ...);
void InvokeStaticVoidMethod(ContainerContext *context, jclass cls, const char *name, const char *signature, ...);
// A plain void call by method id; the caller checks for exceptions.
void InvokeVoidMethod(JNIEnv *env, jobject object, jmethodID method, ...);
jobject NewJavaObject(JNIEnv *env, jclass cls, jmethodID constructor, ...);

// The first maxChars characters of a Java string in modified UTF-8 into
// szText, cut at a character boundary so that it fits size - 1 bytes; always
// terminated. Returns the bytes written.
size_t CopyJavaStringUTF(JNIEnv *env, jstring text, jsize maxChars, char *szText, size_t size);

#endif
