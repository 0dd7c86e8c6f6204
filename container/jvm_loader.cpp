// jvm_loader.cpp - LoadJvm: the library, the option list and the creation call.
#include "container/jvm_loader.h"

#include "container/message_ids.h"
#include "container/text.h"

#include <stdio.h>
#include <string.h>

namespace {

// Formatted option texts: each holds the longest text that the four 256-byte
// settings and the host's 255-byte directories can produce.
constexpr size_t kPathOptionSize = 64 + HOST_MAXPATH + 1;           // a fixed prefix and one path
constexpr size_t kDebugOptionSize = 64 + 2 * CONTAINER_SETTING_SIZE;  // the fixed part and both debug settings
constexpr size_t kEnvPathSize = 4096;

// The fixed texts around the library path in the heap block of its option.
const char kLibraryPathPrefix[] = "-Djava.library.path=";
static_assert(sizeof kLibraryPathPrefix - 1 + 2 + 1 == 23, "prefix, two separators and the terminator");

struct JvmOptionTexts {
    char szClassPath[kPathOptionSize];
    char szDebugger[kDebugOptionSize];
    char szOptionsFile[kPathOptionSize];
    char szBinary[kPathOptionSize];
};

// Called by the JVM when Java code ends the VM (System.exit, Runtime.halt)
// or the VM aborts, on whatever thread did it. When it returns, the JVM ends
// the process itself with Java's status: the container's loop never ends, so
// there is no "Terminating", no dispose, no "terminated" line and no release
// of the queue. What lets the next container start at once is the host
// runtime: its own end-of-process work, or its take-over of a queue whose
// creator has gone. The hook cannot do the container's ending instead: the
// main thread may be inside a Java call at that moment.
void JNICALL ExitHook(jint)
{
}

struct OptionList {
    JavaVMOption entries[JVM_MAX_OPTIONS];
    jint count;

    void add(char *text, void *extraInfo = nullptr)
    {
        if (count < JVM_MAX_OPTIONS)
            entries[count++] = JavaVMOption{text, extraInfo};
    }
};

// The full path of the options file: taken unchanged when full, else under the data directory.
void OptionsFileFullPath(const char *szOptionFilePath, char *szFullPath, size_t size)
{
    if (HostPathIsFull(szOptionFilePath)) {
        CopyText(szFullPath, size, szOptionFilePath);
        return;
    }
    char szDataDir[HOST_MAXPATH];
    HostDataDir(szDataDir);
    char szJoined[HOST_MAXPATH];
    HostPathJoin(szDataDir, szOptionFilePath, szJoined);
    CopyText(szFullPath, size, szJoined);
}

}  // namespace

HostStatus LoadJvm(ContainerContext *context)
{
    char szProgramDir[HOST_MAXPATH];
    HostProgramDir(szProgramDir);

    char szLibraryPath[HOST_MAXPATH];
    CopyText(szLibraryPath, sizeof szLibraryPath, szProgramDir);
    HostPathJoin(szLibraryPath, "jvm\\bin", szLibraryPath);
    HostPathJoin(szLibraryPath, context->debugAddress[0] != '\0' ? "fastvm" : "classic", szLibraryPath);
    HostPathJoin(szLibraryPath, "jvm", szLibraryPath);

    HostLibrary library = nullptr;
    if (HostLoadLibrary(szLibraryPath, 0, &library, nullptr) != 0) {
        HostLogById(MSG_NO_JVM_LIBRARY, 0);
        return 0;
    }
    void *entry = nullptr;
    HostLibraryProc(library, "JNI_CreateJavaVM", &entry);
    context->createJavaVM = reinterpret_cast<CreateJavaVMProc>(entry);
    if (context->createJavaVM == nullptr) {
        HostLogById(MSG_NO_CREATE_PROC, 0);
        return 0;
    }

    JavaVMInitArgs initArgs;
    initArgs.version = JNI_VERSION_1_2;
    initArgs.ignoreUnrecognized = JNI_FALSE;

    JvmOptionTexts texts;
    OptionList options{};
    char szExit[] = "exit";
    char szAbort[] = "abort";
    char szNoDebugAgent[] = "-Xnoagent";
    char szDebug[] = "-Xdebug";
    char szReduceSignals[] = "-Xrs:all";
    char szNoJavaDump[] = "-Xdisablejavadump";
    char szMaxHeap[] = "-Xmx1024M";
    char szStartHeap[] = "-Xms64M";
    char szCompiler[] = "-Djava.compiler=jitc";

    char szJar[HOST_MAXPATH];
    HostPathJoin(szProgramDir, "osgi-vela/launcher.jar", szJar);
    snprintf(texts.szClassPath, sizeof texts.szClassPath, "-Djava.class.path=%s", szJar);
    options.add(texts.szClassPath);
    options.add(szExit, reinterpret_cast<void *>(&ExitHook));
    options.add(szAbort, reinterpret_cast<void *>(&ExitHook));

    if (context->debugAddress[0] != '\0') {
        options.add(szDebug);
        options.add(szNoDebugAgent);
        if (context->debugSuspend[0] != '\0')
            snprintf(texts.szDebugger, sizeof texts.szDebugger, "-Xrunjdwp:transport=dt_socket,server=y,%s,%s",
                     context->debugSuspend, context->debugAddress);
        else
            snprintf(texts.szDebugger, sizeof texts.szDebugger, "-Xrunjdwp:transport=dt_socket,server=y,suspend=n,%s",
                     context->debugAddress);
        options.add(texts.szDebugger);
    }

    if (context->optionFilePath[0] != '\0') {
        char szFullPath[CONTAINER_SETTING_SIZE];
        OptionsFileFullPath(context->optionFilePath, szFullPath, sizeof szFullPath);
        uint32_t isDirectory = 0;
        HostStatus status = HostFileCheck(szFullPath, &isDirectory);
        if (status != 0) {
            HostLogById(MSG_OPTIONS_FILE_UNVERIFIED, status, szFullPath);
            return status;
        }
        if (isDirectory != 0) {
            HostLogById(MSG_OPTIONS_FILE_DIRECTORY, 0, szFullPath);
        } else {
            snprintf(texts.szOptionsFile, sizeof texts.szOptionsFile, "-Xoptionsfile=%s", szFullPath);
            options.add(texts.szOptionsFile);
        }
    }

    options.add(szReduceSignals);
    options.add(szNoJavaDump);

    char szJvmBin[HOST_MAXPATH];
    HostPathJoin(szProgramDir, "jvm\\bin", szJvmBin);

    char szEnvPath[kEnvPathSize];
    if (HostEnvGet("PATH", szEnvPath, sizeof szEnvPath - 1) == 0) {
        HostLogById(MSG_NO_PATH, 0);
        return 0;
    }
    szEnvPath[sizeof szEnvPath - 1] = '\0';

    size_t size = strlen(szJvmBin) + strlen(szProgramDir) + strlen(szEnvPath) + 23;
    void *block = nullptr;
    HostStatus status = HostMemAlloc(size, &block);
    if (status != 0) {
        HostLogById(MSG_MEMORY_ERROR, status);
        return status;
    }
    char *szLibraryOption = static_cast<char *>(block);
    snprintf(szLibraryOption, size, "%s%s;%s;%s", kLibraryPathPrefix, szJvmBin, szProgramDir, szEnvPath);
    options.add(szLibraryOption);

    options.add(szMaxHeap);
    options.add(szStartHeap);
    snprintf(texts.szBinary, sizeof texts.szBinary, "-Dquill.binary=%s", szProgramDir);
    options.add(texts.szBinary);
    options.add(szCompiler);

    initArgs.nOptions = options.count;
    initArgs.options = options.entries;
    jint rc = context->createJavaVM(&context->jvm, reinterpret_cast<void **>(&context->env), &initArgs);
    if (rc != 0) {
        HostLogById(MSG_JVM_CREATE_FAILED, 0, (int)rc);
        // A failed creation gives no usable handles, whatever it left behind.
        context->jvm = nullptr;
        context->env = nullptr;
    }

    HostMemFree(block);
    return 0;
}
