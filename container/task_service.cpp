// task_service.cpp - StartTaskService, DeliverCommand, RunDispatchPass and
// StopTaskService.
#include "container/task_service.h"

#include "container/command_batch.h"
#include "container/host_text.h"
#include "container/java_bridge.h"
#include "container/message_ids.h"
#include "container/text.h"
#include "host/host.h"

namespace {

const char kLauncherClass[] = "com/orka/vela/launcher/OSGILauncher";
const char kBundleName[] = "com.orka.vela";
const char kTaskManagerClassName[] = "com.orka.vela.task.ServerTaskManager";

// Local references one command may make: its string, and what a profile call takes.
constexpr jint kCommandFrameCapacity = 8;

bool HasJvm(const ContainerContext *c) { return c->jvm != nullptr && c->env != nullptr; }

bool ReadyForCommands(const ContainerContext *c)
{
    return HasJvm(c) && c->taskManager != nullptr && c->processCommandMethod != nullptr;
}

bool ReadyForDispatch(const ContainerContext *c)
{
    return HasJvm(c) && c->taskManager != nullptr && c->dispatchMethod != nullptr;
}

// An empty array of the named element class, or null with the exception pending.
jobjectArray EmptyArray(JNIEnv *env, const char *elementClass)
{
    jclass cls = env->FindClass(elementClass);
    if (cls == nullptr)
        return nullptr;
    jobjectArray array = env->NewObjectArray(0, cls, nullptr);
    env->DeleteLocalRef(cls);
    return array;
}

// The task manager instance through the loaded class's static getInstance,
// reached by reflection; null when any step gave nothing.
jobject ObtainTaskManager(ContainerContext *context)
{
    JNIEnv *env = context->env;
    jobject framework = InvokeStaticObjectMethod(context, context->launcherClass, "launchOSGIFramework",
                                                 "(Lcom/orka/vela/launcher/OSGiProfile;)Ljava/lang/Object;", context->profile);
    if (framework == nullptr)
        return nullptr;

    jstring bundleName = env->NewStringUTF(kBundleName);
    jstring className = bundleName ? env->NewStringUTF(kTaskManagerClassName) : nullptr;
    if (className == nullptr)
        return nullptr;
    jobject classObject = InvokeStaticObjectMethod(
        context, context->launcherClass, "loadClassFromBundle",
        "(Ljava/lang/Object;Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Class;", framework, bundleName, className);
    if (classObject == nullptr)
        return nullptr;

    jstring factoryName = env->NewStringUTF("getInstance");
    jobjectArray noParameters = factoryName ? EmptyArray(env, "java/lang/Class") : nullptr;
    if (noParameters == nullptr)
        return nullptr;
    jobject factory = InvokeObjectMethod(context, classObject, "getMethod",
                                         "(Ljava/lang/String;[Ljava/lang/Class;)Ljava/lang/reflect/Method;", factoryName,
                                         noParameters);
    if (factory == nullptr)
        return nullptr;

    jobjectArray noArguments = EmptyArray(env, "java/lang/Object");
    if (noArguments == nullptr)
        return nullptr;
    return InvokeObjectMethod(context, factory, "invoke", "(Ljava/lang/Object;[Ljava/lang/Object;)Ljava/lang/Object;",
                              (jobject) nullptr, noArguments);
}

}  // namespace

void StartTaskService(ContainerContext *context)
{
    if (!HasJvm(context) || context->profile == nullptr)
        return;
    JNIEnv *env = context->env;

    context->launcherClass = env->FindClass(kLauncherClass);
    if (context->launcherClass == nullptr) {
        HostLogById(MSG_NO_LAUNCHER_CLASS, 0);
        return;  // the lookup's exception ends the run after start-up
    }

    jobject taskManager = ObtainTaskManager(context);
    if (taskManager == nullptr) {
        DescribePendingException(context);
        return;
    }
    context->taskManager = taskManager;

    context->taskManagerClass = env->GetObjectClass(taskManager);
    if (context->taskManagerClass == nullptr) {
        HostLogById(MSG_NO_TASK_MANAGER, 0);
        return;
    }
    if (env->RegisterNatives(context->taskManagerClass, kTaskManagerNatives, kTaskManagerNativeCount) != 0) {
        HostLogById(MSG_NATIVES_FAILED, 0);
        DescribePendingException(context);
        return;
    }

    // A failed lookup leaves its exception pending for the start-up check;
    // the second lookup is made only while none is.
    context->dispatchMethod = env->GetMethodID(context->taskManagerClass, "addinDispatch", "()V");
    if (context->dispatchMethod != nullptr)
        context->processCommandMethod = env->GetMethodID(context->taskManagerClass, "processCommand", "(Ljava/lang/String;)V");
    PrepareCommandBatch(context);
}

void DeliverCommand(ContainerContext *context, const char *text, size_t length)
{
    if (!ReadyForCommands(context))
        return;
    JNIEnv *env = context->env;

    // The main thread never returns to Java, so nothing frees what a command
    // makes unless its frame is popped here.
    if (env->PushLocalFrame(kCommandFrameCapacity) != 0) {
        DescribePendingException(context);
        return;
    }
    if (IsCommandWord(text, length, "showprofile")) {
        if (context->profile != nullptr)
            InvokeObjectMethod(context, context->profile, "showProfileDescription", "()V");
    } else {
        jstring command = NewHostString(env, text, length);
        if (command != nullptr)
            InvokeVoidMethod(env, context->taskManager, context->processCommandMethod, command);
    }
    DescribePendingException(context);
    env->PopLocalFrame(nullptr);
}

DispatchAnswer RunDispatchPass(ContainerContext *context)
{
    if (ReadyForDispatch(context))
        InvokeVoidMethod(context->env, context->taskManager, context->dispatchMethod);
    if (JavaExceptionPending(context)) {
        context->env->ExceptionDescribe();
        return DispatchAnswer::Stop;
    }
    return DispatchAnswer::GoOn;
}

void StopTaskService(ContainerContext *context)
{
    if (!HasJvm(context) || context->taskManager == nullptr || context->taskManagerClass == nullptr)
        return;
    JNIEnv *env = context->env;
    jmethodID dispose = env->GetMethodID(context->taskManagerClass, "dispose", "()V");
    if (dispose == nullptr)
        return;  // its exception is described by the caller
    InvokeVoidMethod(env, context->taskManager, dispose);
    // An exception from dispose is described before the framework is stopped.
    DescribePendingException(context);
    if (context->launcherClass != nullptr) {
        InvokeStaticVoidMethod(context, context->launcherClass, "stopOSGIFramework", "()V");
        context->launcherClass = nullptr;
    }
}
