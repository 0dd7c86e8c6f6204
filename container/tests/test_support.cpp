// test_support.cpp - the catalogue-loaded double and the recording creation entry.
#include "test_support.h"

namespace containertest {

Creation &creation()
{
    static Creation record;
    return record;
}

jint JNICALL RecordingCreateJavaVM(JavaVM **outJvm, void **outEnv, void *initArgs)
{
    Creation &c = creation();
    const JavaVMInitArgs *args = static_cast<const JavaVMInitArgs *>(initArgs);
    // The count runs on until FreshHost clears it; the recorded arguments are only the latest
    // call's.
    c.calls++;
    c.version = args->version;
    c.ignoreUnrecognized = args->ignoreUnrecognized;
    c.options.clear();
    c.extraInfo.clear();
    for (jint i = 0; i < args->nOptions; i++) {
        // Copied into a std::string, so a test can still read the text once the caller's option
        // array is gone.
        c.options.push_back(args->options[i].optionString);
        c.extraInfo.push_back(args->options[i].extraInfo);
    }
    // A nonzero result leaves both out pointers as the caller set them.
    if (c.result == 0) {
        *outJvm = c.jvm;
        *outEnv = c.env;
    }
    return c.result;
}

hostdouble::Host &FreshHost()
{
    hostdouble::Host &h = hostdouble::reset();
    for (const HostStringEntry *e = HostStringTable; e->text != nullptr; ++e)
        h.catalogue[e->id] = e->text;
    h.env["PATH"] = "/usr/bin";
    h.librarySymbols["JNI_CreateJavaVM"] = reinterpret_cast<void *>(&RecordingCreateJavaVM);
    // This also resets result, jvm and env, so a test sets its answers after this call.
    creation() = Creation{};
    return h;
}

}  // namespace containertest
