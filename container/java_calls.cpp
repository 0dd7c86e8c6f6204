// java_calls.cpp - the call helpers of the Java bridge and the description of
// pending exceptions.
//
// Serves: JavaExceptionPending, DescribePendingException, InvokeObjectMethod,
// InvokeStaticObjectMethod, InvokeStaticVoidMethod, InvokeVoidMethod,
// NewJavaObject.
#include "container/java_bridge.h"

#include "container/message_ids.h"
#include "host/host.h"

#include <stdarg.h>
#include <string.h>

namespace {

// LoadJvm nulls both handles when the creation call fails, which turns the helpers that test this
// into no-ops.
bool HasJvm(const ContainerContext *context) { return context->jvm != nullptr && context->env != nullptr; }

// The result kind of a JNI method signature: the character after ')'.
char ResultKind(const char *signature)
{
    // "()Ljava/lang/String;" gives 'L' and "(I)V" gives 'V'; a signature without ')' is treated as
    // void.
    const char *close = strchr(signature, ')');
    return close ? close[1] : 'V';
}

// Calls the method with the JNI call its result kind needs; only object results are kept.
jobject CallByResultKind(JNIEnv *env, jobject object, jmethodID method, char kind, va_list args)
{
    // JNI requires the call function to match the method's declared return type, so even a result
    // nobody wants is fetched through its own variant.
    switch (kind) {
    case 'L':
    // Java arrays are objects too, so '[' shares the object call.
    case '[':
        return env->CallObjectMethodV(object, method, args);
    case 'Z': env->CallBooleanMethodV(object, method, args); break;
    case 'B': env->CallByteMethodV(object, method, args); break;
    case 'C': env->CallCharMethodV(object, method, args); break;
    case 'S': env->CallShortMethodV(object, method, args); break;
    case 'I': env->CallIntMethodV(object, method, args); break;
    case 'J': env->CallLongMethodV(object, method, args); break;
    case 'F': env->CallFloatMethodV(object, method, args); break;
    case 'D': env->CallDoubleMethodV(object, method, args); break;
    default: env->CallVoidMethodV(object, method, args); break;
    }
    return nullptr;
}

// A static method's id, or null after logging 13074 and describing the lookup's exception.
jmethodID StaticMethod(ContainerContext *context, jclass cls, const char *name, const char *signature)
{
    jmethodID method = context->env->GetStaticMethodID(cls, name, signature);
    if (method == nullptr) {
        HostLogById(MSG_NO_STATIC_METHOD, 0, name);
        // A failed lookup leaves a Java error pending, and most JNI functions must not be called
        // until it is cleared.
        DescribePendingException(context);
    }
    return method;
}

}  // namespace

// HasJvm comes first, so env is not used before a virtual machine exists.
bool JavaExceptionPending(const ContainerContext *context)
{
    return HasJvm(context) && context->env->ExceptionCheck() == JNI_TRUE;
}

void DescribePendingException(const ContainerContext *context)
{
    if (JavaExceptionPending(context))
        context->env->ExceptionDescribe();
}

// Looks the method up on each call and describes any exception before returning. A null result is
// therefore ambiguous: no virtual machine, a null object, an unknown method, a primitive or void
// result, or Java's own null. An object result is a local reference, which the caller deletes when
// done, as ObtainQueueName does.
jobject InvokeObjectMethod(ContainerContext *context, jobject object, const char *name, const char *signature, ...)
{
    if (!HasJvm(context) || object == nullptr)
        return nullptr;
    JNIEnv *env = context->env;
    jclass cls = env->GetObjectClass(object);
    if (cls == nullptr)
        return nullptr;
    jmethodID method = env->GetMethodID(cls, name, signature);
    // Only the lookup needs the class reference. The method id is not a reference and stays valid
    // while the class is loaded, which the object itself ensures.
    env->DeleteLocalRef(cls);
    if (method == nullptr) {
        HostLogById(MSG_NO_METHOD, 0);
        DescribePendingException(context);
        return nullptr;
    }
    va_list args;
    // The variable arguments must match the signature text in number and type; the compiler cannot
    // check them against it.
    va_start(args, signature);
    jobject result = CallByResultKind(env, object, method, ResultKind(signature), args);
    va_end(args);
    DescribePendingException(context);
    return result;
}

// Unlike InvokeObjectMethod, this does not look at the result kind: the signature must name an
// object or array result.
jobject InvokeStaticObjectMethod(ContainerContext *context, jclass cls, const char *name, const char *signature, ...)
{
    if (!HasJvm(context))
        return nullptr;
    jmethodID method = StaticMethod(context, cls, name, signature);
    if (method == nullptr)
        return nullptr;
    va_list args;
    va_start(args, signature);
    jobject result = context->env->CallStaticObjectMethodV(cls, method, args);
    va_end(args);
    DescribePendingException(context);
    return result;
}

// The signature must end in ")V", since the void call is made without looking at the result kind.
void InvokeStaticVoidMethod(ContainerContext *context, jclass cls, const char *name, const char *signature, ...)
{
    if (!HasJvm(context))
        return;
    jmethodID method = StaticMethod(context, cls, name, signature);
    if (method == nullptr)
        return;
    va_list args;
    va_start(args, signature);
    context->env->CallStaticVoidMethodV(cls, method, args);
    va_end(args);
    DescribePendingException(context);
}

// Has neither the guards nor the lookup of the helpers above: env, object and method must already
// be valid, and an exception from the call is still pending on return.
void InvokeVoidMethod(JNIEnv *env, jobject object, jmethodID method, ...)
{
    va_list args;
    va_start(args, method);
    env->CallVoidMethodV(object, method, args);
    va_end(args);
}

// When the constructor throws, the result is null and the exception stays pending, so the caller
// must deal with it before further JNI calls.
jobject NewJavaObject(JNIEnv *env, jclass cls, jmethodID constructor, ...)
{
    va_list args;
    va_start(args, constructor);
    jobject object = env->NewObjectV(cls, constructor, args);
    va_end(args);
    return object;
}
