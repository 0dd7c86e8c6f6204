/*
 * real_jvm_windows.cpp - finds the stock JDK that the settings file or
 * JAVA_HOME names, loads its JVM library and finds its entries.
 *
 * The settings file jdk.ini holds one line, JAVA_HOME=FOLDER (the JDK's own
 * folder, quotes allowed; "#" comments). It is looked for beside this library,
 * then in the folder above it, so that one file in jvm\bin serves both
 * flavours; without one, the environment's JAVA_HOME is taken. The JDK's JVM
 * is FOLDER\bin\server\jvm.dll, and the DLLs it needs are in FOLDER\bin.
 */
#include "real_jvm.h"

#include "host/windows/utf8.h"
#include "options_file.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kSettingsFile[] = L"jdk.ini";
constexpr char kHomeSetting[] = "JAVA_HOME";

struct NamedJdk {
    std::wstring home;  // empty when nothing names one
    std::string origin; // who named it, for the messages
    bool settingsBroken = false;
};

HMODULE ThisLibrary()
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisLibrary), &self);
    return self;
}

std::wstring FolderOf(const std::wstring &path)
{
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring ThisLibraryFolder()
{
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(ThisLibrary(), path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return std::wstring();
    path.resize(n);
    return FolderOf(path);
}

std::string Trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string SystemMessage(DWORD error)
{
    wchar_t *text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string message = n > 0 ? utf8::narrow(std::wstring_view(text, n)) : std::string();
    LocalFree(text);
    while (!message.empty() && strchr("\r\n .", message.back()) != nullptr) message.pop_back();
    char code[40];
    snprintf(code, sizeof code, "Windows error %lu", static_cast<unsigned long>(error));
    return message.empty() ? code : message + " (" + code + ")";
}

/* The JDK the settings file names; nothing when there is no such file. */
void ReadSettings(const std::wstring &file, NamedJdk &jdk)
{
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    std::string name = utf8::narrow(file);
    jdk.origin = std::string(kHomeSetting) + " in " + name;
    std::vector<std::string> lines;
    int error = ReadOptionsFile(name.c_str(), lines);
    if (error != 0) {
        fprintf(stderr, "jvm: cannot read the settings file \"%s\": %s\n", name.c_str(), strerror(error));
        jdk.settingsBroken = true;
        return;
    }
    for (const std::string &line : lines) {
        size_t equals = line.find('=');
        std::string value = equals == std::string::npos ? std::string() : Trimmed(line.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (equals == std::string::npos || _stricmp(Trimmed(line.substr(0, equals)).c_str(), kHomeSetting) != 0 ||
            value.empty()) {
            fprintf(stderr, "jvm: %s: \"%s\" is not a setting; the one setting is %s=<the JDK's folder>\n",
                    name.c_str(), line.c_str(), kHomeSetting);
            jdk.settingsBroken = true;
            return;
        }
        jdk.home = utf8::widen(value);
    }
    if (jdk.home.empty()) {
        fprintf(stderr, "jvm: the settings file \"%s\" names no JDK; write %s=<the JDK's folder> in it\n", name.c_str(),
                kHomeSetting);
        jdk.settingsBroken = true;
    }
}

NamedJdk FindNamedJdk()
{
    NamedJdk jdk;
    std::wstring here = ThisLibraryFolder();
    const std::wstring settings[] = {here + L"\\" + kSettingsFile, FolderOf(here) + L"\\" + kSettingsFile};
    for (const std::wstring &file : settings) {
        ReadSettings(file, jdk);
        if (jdk.settingsBroken) return NamedJdk{std::wstring(), std::string(), true};
        if (!jdk.home.empty()) return jdk;
    }
    wchar_t value[32768];
    DWORD n = GetEnvironmentVariableW(L"JAVA_HOME", value, sizeof value / sizeof value[0]);
    if (n > 0 && n < sizeof value / sizeof value[0]) {
        jdk.home.assign(value, n);
        jdk.origin = "the environment's JAVA_HOME";
        return jdk;
    }
    fprintf(stderr,
            "jvm: no JDK is named: neither \"%s\" nor \"%s\" exists and JAVA_HOME is not set; write %s=<the JDK's "
            "folder> in one of those files\n",
            utf8::narrow(settings[0]).c_str(), utf8::narrow(settings[1]).c_str(), kHomeSetting);
    return jdk;
}

HMODULE LoadRealJvm()
{
    NamedJdk jdk = FindNamedJdk();
    if (jdk.home.empty()) return nullptr;
    while (jdk.home.size() > 3 && (jdk.home.back() == L'\\' || jdk.home.back() == L'/')) jdk.home.pop_back();
    std::wstring bin = jdk.home + L"\\bin";
    std::wstring path = bin + L"\\server\\jvm.dll";
    std::string shown = utf8::narrow(path);
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        fprintf(stderr, "jvm: the JDK named by %s has no JVM library: \"%s\" not found\n", jdk.origin.c_str(),
                shown.c_str());
        return nullptr;
    }
    // The JDK's runtime DLLs are in its bin folder, not beside its JVM.
    AddDllDirectory(bin.c_str());
    // A missing DLL is a line on stderr, never a dialog box on the server's desktop.
    DWORD oldMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    HMODULE library =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    DWORD error = GetLastError();
    SetThreadErrorMode(oldMode, nullptr);
    if (library == nullptr) {
        fprintf(stderr, "jvm: cannot load the JDK's JVM library \"%s\" (named by %s): %s\n", shown.c_str(),
                jdk.origin.c_str(), SystemMessage(error).c_str());
        return nullptr;
    }
    if (library == ThisLibrary()) {
        fprintf(stderr, "jvm: \"%s\" (named by %s) is this adapter, not a JDK's JVM\n", shown.c_str(), jdk.origin.c_str());
        return nullptr;
    }
    return library;
}

bool IsAscii(const std::string &text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

/* The option in the ANSI code page; false when a character has no place in it. */
bool ToCodePage(std::string &text)
{
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return true;  // not UTF-8: the code page's own bytes already
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    BOOL lost = FALSE;
    int m = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), n, nullptr, 0, nullptr, &lost);
    if (m <= 0 || lost) return false;
    std::string converted(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), n, converted.data(), m, nullptr, nullptr);
    text.swap(converted);
    return true;
}

}  // namespace

jint ToJdkCharacterSet(JvmOptionList &options) noexcept
{
    if (GetACP() == CP_UTF8) return JNI_OK;
    try {
        for (JvmOption &option : options) {
            if (IsAscii(option.text)) continue;
            std::string original = option.text;
            if (!ToCodePage(option.text)) {
                fprintf(stderr,
                        "jvm: the JVM option \"%s\" holds characters that the system's code page %u cannot hold, and "
                        "the JDK reads its options in that code page: use folders without them, or UTF-8 as the "
                        "system's code page\n",
                        original.c_str(), GetACP());
                return JNI_EINVAL;
            }
        }
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "jvm: out of memory translating the JVM options\n");
        return JNI_ENOMEM;
    }
    return JNI_OK;
}

void *RealJvmEntry(const char *name) noexcept
{
    // Loaded once, thread-safely; the JVM outlives every caller, so it is never freed.
    static const HMODULE library = [] {
        try {
            return LoadRealJvm();
        } catch (...) {
            fprintf(stderr, "jvm: out of memory finding the JDK\n");
            return HMODULE{};
        }
    }();
    if (library == nullptr) return nullptr;
    void *entry = reinterpret_cast<void *>(GetProcAddress(library, name));
    if (entry == nullptr) fprintf(stderr, "jvm: the JDK's JVM library has no %s\n", name);
    return entry;
}
