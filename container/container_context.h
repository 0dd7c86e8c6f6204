// container_context.h - the container's one record of JVM handles, Java
// references, method ids and settings, owned by ContainerMain for the run.
#ifndef CONTAINER_CONTAINER_CONTEXT_H
#define CONTAINER_CONTAINER_CONTEXT_H

#include <jni.h>

// The JVM library's creation entry.
typedef jint(JNICALL *CreateJavaVMProc)(JavaVM **outJvm, void **outEnv, void *initArgs);

#define CONTAINER_SETTING_SIZE 257  // a setting holds at most 256 bytes and its terminator

struct ContainerContext {
    JavaVM *jvm;                   // the created virtual machine
    JNIEnv *env;                   // the main thread's environment, for every container call into Java
    jclass launcherClass;          // OSGILauncher
    jclass taskManagerClass;       // runtime class of the task manager instance
    jobject profile;               // the OSGiProfile object
    jobject taskManager;           // the ServerTaskManager instance
    jmethodID dispatchMethod;      // addinDispatch
    jmethodID processCommandMethod;  // processCommand
    jmethodID processCommandsMethod;  // processCommands, when the task manager has it: a pass's texts in one call
    jbyteArray commandArray;          // the batch those texts travel in, made once
    jmethodID commandBlockMethod;     // commandBlock, when the task manager lends the array batches are written into
    jmethodID processPlacedMethod;    // processPlaced: a batch written into that array, read where it lies
    jbyteArray lentBlock;             // a global reference to the array lent last; null until one is asked for
    jsize lentBlockSize;
    jsize lentBlockUsed;              // where the next batch goes in it, as the task manager answered last
    CreateJavaVMProc createJavaVM;   // JNI_CreateJavaVM of the loaded library
    char debugAddress[CONTAINER_SETTING_SIZE];  // "address=..." sub-option; empty: no debugging
    char debugSuspend[CONTAINER_SETTING_SIZE];  // "suspend=..." sub-option; empty: not given
    char profileName[CONTAINER_SETTING_SIZE];   // third argument of the profile constructor
    char optionFilePath[CONTAINER_SETTING_SIZE];  // JVM options file, full or relative to the data directory
};

static_assert(sizeof(ContainerContext{}.debugAddress) == 257, "settings are 257-byte texts");

#endif
