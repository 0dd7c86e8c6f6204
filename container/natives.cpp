// natives.cpp - the native methods the Java side calls into the host, and
// their registration tables.
//
// Serves: "addInSecondsHaveElapsed", "addInDayHasElapsed",
// "addInLogMessageText". They may run on any Java thread: they use only the
// environment handed to them and their own buffer.
#include "container/java_bridge.h"

#include "host/host.h"

#include <stdint.h>
#include <string.h>

namespace {

// JNINativeMethod wants writable texts in older headers.
char kSecondsName[] = "addInSecondsHaveElapsed";
char kSecondsSignature[] = "(I)Z";
char kDayName[] = "addInDayHasElapsed";
char kDaySignature[] = "()Z";
char kLogName[] = "addInLogMessageText";
char kLogSignature[] = "(Ljava/lang/String;)V";

// At most this many UTF-16 units are translated, so that three bytes per unit fit a 32-bit size.
constexpr jsize kMaxLogUnits = (jsize)((UINT32_MAX - 1) / 3);

}  // namespace

const JNINativeMethod kProfileNatives[] = {
    {kLogName, kLogSignature, reinterpret_cast<void *>(&NativeLogMessageText)},  // a log line from the profile
    {nullptr, nullptr, nullptr},                                                  // end
};
const jint kProfileNativeCount = 1;
static_assert(sizeof kProfileNatives / sizeof kProfileNatives[0] == 1 + 1, "one native and the end row");

const JNINativeMethod kTaskManagerNatives[] = {
    {kSecondsName, kSecondsSignature, reinterpret_cast<void *>(&NativeSecondsHaveElapsed)},  // the host's seconds timer
    {kDayName, kDaySignature, reinterpret_cast<void *>(&NativeDayHasElapsed)},              // the host's day timer
    {kLogName, kLogSignature, reinterpret_cast<void *>(&NativeLogMessageText)},             // a log line from a tasklet
    {nullptr, nullptr, nullptr},                                                             // end
};
const jint kTaskManagerNativeCount = 3;
static_assert(sizeof kTaskManagerNatives / sizeof kTaskManagerNatives[0] == 3 + 1, "three natives and the end row");

jboolean JNICALL NativeSecondsHaveElapsed(JNIEnv *, jobject, jint seconds)
{
    return HostSecondsElapsed((uint32_t)seconds) ? JNI_TRUE : JNI_FALSE;
}

jboolean JNICALL NativeDayHasElapsed(JNIEnv *, jobject)
{
    return HostDayElapsed() ? JNI_TRUE : JNI_FALSE;
}

void JNICALL NativeLogMessageText(JNIEnv *env, jobject, jstring text)
{
    if (text == nullptr)
        return;
    jsize units = env->GetStringLength(text);
    const jchar *chars = env->GetStringChars(text, nullptr);
    if (chars == nullptr) {
        if (env->ExceptionCheck())
            env->ExceptionDescribe();
        return;
    }
    if (units > kMaxLogUnits)
        units = kMaxLogUnits;

    // Three bytes of the host's character set per UTF-16 unit at most.
    uint32_t size = 3 * (uint32_t)units;
    void *block = nullptr;
    if (HostMemAlloc((size_t)size + 1, &block) == 0) {
        char *szLine = static_cast<char *>(block);
        uint32_t length = HostTranslate(reinterpret_cast<const uint16_t *>(chars), 2 * (uint32_t)units, szLine, size);
        szLine[length <= size ? length : size] = '\0';
    } else {
        block = nullptr;
    }
    env->ReleaseStringChars(text, chars);
    if (block != nullptr) {
        LogTextLines(static_cast<char *>(block));
        HostMemFree(block);
    }
}

void LogTextLines(char *szText)
{
    char *line = szText;
    for (;;) {
        char *end = line + strcspn(line, "\r\n");
        char lineEnd = *end;
        *end = '\0';
        HostLogText(line, 0);
        if (lineEnd == '\0')
            return;
        char *next = end + 1;
        if (lineEnd == '\r' && *next == '\n')
            next++;
        if (*next == '\0')
            return;  // a final line end closes the last line; it starts no empty one
        line = next;
    }
}
