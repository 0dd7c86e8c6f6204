/*
 * jvm_exports.cpp - the JNI invocation entries of the host's JVM library.
 *
 * Serves: JNI_CreateJavaVM (the options translated into OpenJDK's dialect),
 * JNI_GetCreatedJavaVMs and JNI_GetDefaultJavaVMInitArgs (handed on as they
 * are). Each answers JNI_ERR when OpenJDK's library cannot be loaded.
 */
#include "dialect.h"
#include "real_jvm.h"

#include <cstdio>
#include <new>

namespace {

using CreateJavaVM = jint(JNICALL *)(JavaVM **, void **, void *);
using GetCreatedJavaVMs = jint(JNICALL *)(JavaVM **, jsize, jsize *);
using GetDefaultJavaVMInitArgs = jint(JNICALL *)(void *);

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM **pvm, void **penv, void *args)
{
    if (args == nullptr) return JNI_EINVAL;
    auto create = reinterpret_cast<CreateJavaVM>(RealJvmEntry("JNI_CreateJavaVM"));
    if (create == nullptr) return JNI_ERR;

    const JavaVMInitArgs *hostArgs = static_cast<const JavaVMInitArgs *>(args);
    // Older records have another layout: OpenJDK refuses them on its own.
    if (hostArgs->version < JNI_VERSION_1_2) return create(pvm, penv, args);
    JvmOptionList translated;
    jint rc = TranslateJvmOptions(hostArgs->options, hostArgs->nOptions, translated);
    if (rc == JNI_OK) rc = ToJdkCharacterSet(translated);
    if (rc != JNI_OK) return rc;
    try {
        // OpenJDK copies what it keeps, so the texts live only for the call.
        std::vector<JavaVMOption> options;
        options.reserve(translated.size());
        for (JvmOption &option : translated) options.push_back({option.text.data(), option.extraInfo});
        JavaVMInitArgs jdkArgs{};
        jdkArgs.version = hostArgs->version;
        jdkArgs.nOptions = static_cast<jint>(options.size());
        jdkArgs.options = options.data();
        jdkArgs.ignoreUnrecognized = hostArgs->ignoreUnrecognized;
        return create(pvm, penv, &jdkArgs);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "jvm: out of memory translating the JVM options\n");
        return JNI_ENOMEM;
    }
}

extern "C" JNIEXPORT jint JNICALL JNI_GetCreatedJavaVMs(JavaVM **vmBuf, jsize bufLen, jsize *nVMs)
{
    auto get = reinterpret_cast<GetCreatedJavaVMs>(RealJvmEntry("JNI_GetCreatedJavaVMs"));
    if (get == nullptr) {
        if (nVMs != nullptr) *nVMs = 0;
        return JNI_ERR;
    }
    return get(vmBuf, bufLen, nVMs);
}

extern "C" JNIEXPORT jint JNICALL JNI_GetDefaultJavaVMInitArgs(void *args)
{
    auto get = reinterpret_cast<GetDefaultJavaVMInitArgs>(RealJvmEntry("JNI_GetDefaultJavaVMInitArgs"));
    if (get == nullptr) return JNI_ERR;
    return get(args);
}
