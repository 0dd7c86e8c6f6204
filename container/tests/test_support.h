// test_support.h - the host double with the container's catalogue loaded, and
// a JVM creation entry that records what it is given.
#ifndef CONTAINER_TESTS_TEST_SUPPORT_H
#define CONTAINER_TESTS_TEST_SUPPORT_H

#include "container/container_context.h"
#include "host/testing/host_double.h"
#include "platform/runtime/host_catalogue.h"

#include <string>
#include <vector>

extern "C" const HostStringEntry HostStringTable[];

namespace containertest {

// What the recording creation entry saw and what it answers.
struct Creation {
    int calls = 0;
    jint version = 0;
    jboolean ignoreUnrecognized = JNI_TRUE;
    std::vector<std::string> options;
    std::vector<void *> extraInfo;
    jint result = 0;            // answered return code
    JavaVM *jvm = nullptr;      // handed out on success
    JNIEnv *env = nullptr;
};

Creation &creation();

// A JNI_CreateJavaVM that records its arguments into creation().
jint JNICALL RecordingCreateJavaVM(JavaVM **outJvm, void **outEnv, void *initArgs);

// A fresh double: catalogue texts loaded, PATH set, the recording entry
// offered as JNI_CreateJavaVM, creation() cleared.
hostdouble::Host &FreshHost();

}  // namespace containertest

#endif
