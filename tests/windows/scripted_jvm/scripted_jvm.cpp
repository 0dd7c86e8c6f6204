/*
 * scripted_jvm.cpp - the script, the record and the invocation entries of the
 * scripted JVM (see scripted_jvm.h).
 */
#include "scripted_jvm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/windows/utf8.h"

namespace scripted {

namespace {

// Cuts blanks, tabs and line ends from both ends but leaves inner spacing alone: "  create -1\r\n"
// becomes "create -1". Text of nothing else comes back empty, which readScript takes as a line to
// skip.
std::string trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Starts from the defaults in Script and lets each directive change them, so an unset or empty
// variable, or a file that can't be opened, yields a JVM that is created normally and answers
// VELA.
Script readScript()
{
    Script s;
    const char *path = getenv("SCRIPTED_JVM_SCRIPT");
    FILE *f = path && *path ? fopen(path, "rb") : nullptr;
    if (!f)
        return s;
    char buffer[1024];
    while (fgets(buffer, sizeof buffer, f)) {
        std::string line = trimmed(buffer);
        if (line.empty() || line[0] == '#')
            continue;
        size_t blank = line.find(' ');
        // Only a space ends the directive word. Without one, blank is npos and substr takes the
        // whole line, leaving rest empty.
        std::string word = line.substr(0, blank);
        std::string rest = blank == std::string::npos ? std::string() : trimmed(line.substr(blank + 1));
        if (word == "create") {
            s.createResult = (jint)strtol(rest.c_str(), nullptr, 10);
        } else if (word == "stock") {
            s.stock = true;
        } else if (word == "queue") {
            // Both fields are set together, so a later "queue NAME" also undoes an earlier bare
            // "queue".
            s.queueNull = rest.empty();
            s.queueName = rest;
        } else if (word == "missing-class") {
            s.missingClasses.insert(rest);
        } else if (word == "missing-method") {
            s.missingMethods.insert(rest);
        } else if (word == "natives-fail") {
            s.failingNatives.insert(rest);
        } else if (word == "returns-null") {
            s.nullResults.insert(rest);
        } else if (word == "throws") {
            size_t space = rest.find(' ');
            // Only the first space splits, so "throws run no such queue" maps run to "no such
            // queue". A method named twice keeps the last message.
            s.throwing[rest.substr(0, space)] = space == std::string::npos ? std::string() : rest.substr(space + 1);
        } else if (word == "log") {
            s.profileLogs.push_back(rest);
        } else {
            fprintf(stderr, "scripted jvm: unknown directive \"%s\"\n", word.c_str());
        }
    }
    fclose(f);
    return s;
}

std::mutex recordLock;

}  // namespace

const Script &script()
{
    // The first caller triggers the read and later ones share the result, so SCRIPTED_JVM_SCRIPT
    // must be set before the first call; changing it afterwards has no effect.
    static const Script s = readScript();
    return s;
}

void record(const std::string &line)
{
    // Keeps lines from different threads of this process from mixing, since text and newline are
    // written separately.
    std::lock_guard<std::mutex> g(recordLock);
    const char *path = getenv("SCRIPTED_JVM_RECORD");
    if (!path || !*path)
        return;
    /* Opened per line, so a test that reads while the container runs sees every line whole. */
    if (FILE *f = fopen(path, "ab")) {
        fwrite(line.data(), 1, line.size(), f);
        fputc('\n', f);
        fclose(f);
    }
}

}  // namespace scripted

namespace {

/* The host dialect's options, which OpenJDK 17 does not know. */
bool refusedByStockJdk(const char *option)
{
    // The first two options must match exactly. 14 is the length of "-Xoptionsfile=", so that one
    // matches with whatever file name follows.
    return option && (strcmp(option, "-Xrs:all") == 0 || strcmp(option, "-Xdisablejavadump") == 0 ||
                      strncmp(option, "-Xoptionsfile=", 14) == 0);
}

/* What a stock JDK makes of an option's bytes: it reads them in the ANSI code page. */
std::string fromCodePage(const std::string &text)
{
    // The first call only measures and the second fills. The length is passed explicitly, so no
    // terminator is counted or converted; empty text gives n = 0 and skips the second call.
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring wide(n > 0 ? (size_t)n : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), (int)text.size(), wide.data(), n);
    return utf8::narrow(wide);
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM **pvm, void **penv, void *args)
{
    /* Which flavour the container loaded: this library's own file. */
    HMODULE self = nullptr;
    wchar_t path[MAX_PATH + 1] = L"";
    // The address of this very function identifies the DLL, whatever its file name. The reference
    // count is left unchanged, so there is no handle to release.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&JNI_CreateJavaVM), &self);
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH + 1);
    // A path that doesn't fit returns the full buffer size, MAX_PATH + 1, and is recorded as empty
    // instead of cut short.
    scripted::record("library " + utf8::narrow(std::wstring_view(path, n <= MAX_PATH ? n : 0)));
    auto *initArgs = static_cast<JavaVMInitArgs *>(args);
    if (initArgs) {
        char text[64];
        snprintf(text, sizeof text, "version 0x%08lx", (unsigned long)initArgs->version);
        scripted::record(text);
        scripted::record(std::string("ignoreUnrecognized ") + (initArgs->ignoreUnrecognized ? "1" : "0"));
        for (jint i = 0; i < initArgs->nOptions; i++) {
            const JavaVMOption &option = initArgs->options[i];
            std::string text = option.optionString ? option.optionString : "(null)";
            // Options are recorded before any is refused, so the record shows the full list even
            // when creation fails below.
            scripted::record("option " + (scripted::script().stock ? fromCodePage(text) : text) +
                             (option.extraInfo ? " +hook" : ""));
        }
    }
    if (scripted::script().stock && initArgs && !initArgs->ignoreUnrecognized)
        for (jint i = 0; i < initArgs->nOptions; i++)
            if (refusedByStockJdk(initArgs->options[i].optionString)) {
                fprintf(stderr, "Unrecognized option: %s\n", initArgs->options[i].optionString);
                return JNI_ERR;
            }
    // Any scripted nonzero answer returns before pvm and penv are written, so the caller's
    // pointers keep their old values.
    jint answer = scripted::script().createResult;
    if (answer != 0)
        return answer;
    *pvm = scripted::virtualMachine();
    *penv = scripted::environment();
    return JNI_OK;
}

extern "C" JNIEXPORT jint JNICALL JNI_GetCreatedJavaVMs(JavaVM **vms, jsize size, jsize *count)
{
    // Reports no JVM even after JNI_CreateJavaVM has succeeded. A null count is accepted.
    if (count)
        *count = 0;
    (void)vms;
    (void)size;
    return JNI_OK;
}

extern "C" JNIEXPORT jint JNICALL JNI_GetDefaultJavaVMInitArgs(void *)
{
    return JNI_OK;
}
