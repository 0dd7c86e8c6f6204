// profile.cpp - the OSGiProfile object and the copy of Java texts into host
// buffers.
//
// Serves: CreateProfile, CopyJavaStringUTF.
#include "container/java_bridge.h"

#include "container/host_text.h"
#include "container/message_ids.h"
#include "host/host.h"

#include <string.h>

namespace {

const char kProfileClass[] = "com/orka/vela/launcher/OSGiProfile";
const char kProfileConstructorSignature[] = "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V";

jstring NewHostString(JNIEnv *env, const char *szText) { return NewHostString(env, szText, strlen(szText)); }

// Bytes of one UTF-16 unit in modified UTF-8 (a surrogate is three bytes on its own).
size_t ModifiedUtf8Bytes(jchar unit)
{
    if (unit != 0 && unit < 0x80)
        return 1;
    return unit < 0x800 ? 2 : 3;
}

bool HighSurrogate(jchar unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool LowSurrogate(jchar unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Characters this copy considers at most (the queue name takes 254).
constexpr jsize kMaxCopyChars = 256;

}  // namespace

bool CreateProfile(ContainerContext *context)
{
    if (context->jvm == nullptr || context->env == nullptr)
        return false;
    JNIEnv *env = context->env;

    jclass cls = env->FindClass(kProfileClass);
    if (cls == nullptr) {
        HostLogById(MSG_NO_PROFILE_CLASS, 0);
        return false;
    }
    if (env->RegisterNatives(cls, kProfileNatives, kProfileNativeCount) != 0) {
        HostLogById(MSG_PROFILE_NATIVES_FAILED, 0);
        DescribePendingException(context);
        return false;
    }

    char szDataDir[HOST_MAXPATH];
    char szProgramDir[HOST_MAXPATH];
    HostDataDir(szDataDir);
    HostProgramDir(szProgramDir);

    jmethodID constructor = env->GetMethodID(cls, "<init>", kProfileConstructorSignature);
    if (constructor == nullptr) {
        HostLogById(MSG_NO_PROFILE_CONSTRUCTOR, 0);
        return false;
    }

    // Each string is made only while no exception is pending; a string the
    // JVM cannot make fails the profile like a throwing constructor.
    jstring programDir = NewHostString(env, szProgramDir);
    jstring dataDir = programDir ? NewHostString(env, szDataDir) : nullptr;
    jstring profileName = dataDir ? NewHostString(env, context->profileName) : nullptr;
    if (profileName != nullptr)
        context->profile = NewJavaObject(env, cls, constructor, programDir, dataDir, profileName);

    if (JavaExceptionPending(context)) {
        HostLogById(MSG_PROFILE_LOAD_FAILED, 0);
        DescribePendingException(context);
        return false;
    }
    return true;
}

size_t CopyJavaStringUTF(JNIEnv *env, jstring text, jsize maxChars, char *szText, size_t size)
{
    if (size == 0)
        return 0;
    szText[0] = '\0';
    if (maxChars > kMaxCopyChars)
        maxChars = kMaxCopyChars;
    jsize length = env->GetStringLength(text);
    jsize considered = length < maxChars ? length : maxChars;
    // One unit beyond the cut tells whether the cut would split a surrogate pair.
    jsize fetched = length > considered ? considered + 1 : considered;
    jchar units[kMaxCopyChars + 1];
    env->GetStringRegion(text, 0, fetched, units);
    if (env->ExceptionCheck())
        return 0;

    size_t bytes = 0;
    jsize taken = 0;
    while (taken < considered) {
        jsize step = 1;
        size_t width = ModifiedUtf8Bytes(units[taken]);
        if (HighSurrogate(units[taken]) && taken + 1 < fetched && LowSurrogate(units[taken + 1])) {
            if (taken + 1 >= considered)
                break;  // the pair's second half lies beyond the character limit
            step = 2;
            width = 6;
        }
        if (bytes + width > size - 1)
            break;
        bytes += width;
        taken += step;
    }
    if (taken > 0)
        env->GetStringUTFRegion(text, 0, taken, szText);
    szText[bytes] = '\0';
    return bytes;
}
