/*
 * os_windows.cpp - the operating-system services the runtime needs on
 * Windows: the executable's file name, clocks, process ids, files and
 * directories closed to other users, the loader, the string-table catalogue
 * and the console's stop requests. The queue's own system objects live in
 * queue_os_windows.cpp.
 *
 * Every text the runtime hands out or takes is UTF-8, as on Linux: names go
 * to and come from the system's wide functions, never its 8-bit ones, whose
 * ANSI code page cannot hold every path.
 */
#include "os_windows.h"
#include "rt_internal.h"

#include "host/windows/utf8.h"

#include <aclapi.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <sddl.h>
#include <shellapi.h>

namespace hostrt {

namespace {

/* Long enough for any path the system hands out (32767 units and the terminator). */
constexpr DWORD kWidePathSize = 32768;

std::wstring wide(const std::string &text)
{
    return utf8::widen(text);
}

std::string executablePath()
{
    std::wstring path(kWidePathSize, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), kWidePathSize);
    if (n == 0 || n >= kWidePathSize)
        return std::string();
    return utf8::narrow(std::wstring_view(path.data(), n));
}

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

size_t lastSeparator(const std::string &path)
{
    return path.find_last_of("\\/");
}

struct UserSecurity {
    std::string sid;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{};
    PSID sidValue = nullptr;
};

const UserSecurity &userSecurity()
{
    static std::once_flag once;
    static UserSecurity s;
    std::call_once(once, [] {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        unsigned char buffer[256];
        DWORD size = 0;
        if (GetTokenInformation(token, TokenUser, buffer, (DWORD)sizeof buffer, &size)) {
            PSID sid = reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid;
            char *text = nullptr;
            if (ConvertSidToStringSidA(sid, &text)) {
                s.sid = text;
                LocalFree(text);
            }
        }
        CloseHandle(token);
        if (s.sid.empty())
            return;
        ConvertStringSidToSidA(s.sid.c_str(), &s.sidValue);
        /* Owner the user, one entry: full access for the user, inherited by
         * what is made inside; protected, so nothing from the parent joins. */
        std::string sddl = "O:" + s.sid + "D:P(A;OICI;GA;;;" + s.sid + ")";
        if (ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &s.descriptor, nullptr)) {
            s.attributes.nLength = sizeof s.attributes;
            s.attributes.lpSecurityDescriptor = s.descriptor;
            s.attributes.bInheritHandle = FALSE;
        }
    });
    return s;
}

int64_t fileTimeNs(const FILETIME &t)
{
    return (int64_t)((((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime) * 100);
}

void (*stopCallback)() = nullptr;
std::atomic<bool> frameLeft{true};

BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (stopCallback)
            stopCallback();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        /* The process ends as soon as this returns: give the task a few
         * seconds (the system allows about five) to leave its frame. */
        if (stopCallback)
            stopCallback();
        for (int i = 0; i < 90 && !frameLeft.load(); i++)
            Sleep(50);
        return TRUE;
    default:
        return FALSE;
    }
}

/* "jvm\bin\classic\jvm" -> "jvm\bin\classic\jvm.dll"; a name already ending in .dll stays. */
std::string completeLibraryName(const char *name)
{
    std::string path(name);
    for (char &c : path)
        if (c == '/')
            c = '\\';
    std::string_view tail(".dll");
    if (path.size() >= tail.size() && equalsNoCase(std::string_view(path).substr(path.size() - tail.size()), tail))
        return path;
    return path + ".dll";
}

}  // namespace

const std::string &userSidText()
{
    return userSecurity().sid;
}

SECURITY_ATTRIBUTES *privateSecurity()
{
    const UserSecurity &s = userSecurity();
    return s.descriptor ? const_cast<SECURITY_ATTRIBUTES *>(&s.attributes) : nullptr;
}

bool ownedByUser(HANDLE handle, SE_OBJECT_TYPE type)
{
    const UserSecurity &s = userSecurity();
    if (!s.sidValue)
        return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, type, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor) !=
        ERROR_SUCCESS)
        return false;
    bool ours = owner && EqualSid(owner, s.sidValue);
    LocalFree(descriptor);
    return ours;
}

std::string executableDirectory()
{
    std::string path = executablePath();
    size_t slash = lastSeparator(path);
    if (slash == std::string::npos)
        return std::string();
    /* "C:\prog.exe" lives in "C:\", not in the drive-relative "C:". */
    return path.substr(0, slash == 2 && path[1] == ':' ? slash + 1 : slash);
}

std::string executableName()
{
    std::string path = executablePath();
    size_t slash = lastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int64_t monotonicNs()
{
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return (int64_t)f.QuadPart;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    /* Split so that a long uptime does not overflow the product. */
    int64_t seconds = now.QuadPart / frequency;
    int64_t rest = now.QuadPart % frequency;
    return seconds * 1000000000 + rest * 1000000000 / frequency;
}

int64_t coarseMonotonicNs()
{
    return (int64_t)GetTickCount64() * 1000000;
}

bool processAlive(int32_t pid)
{
    if (pid <= 0)
        return false;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)pid);
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED; /* there, but not ours to look at */
    bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

char pathSeparator()
{
    return '\\';
}

bool pathIsFull(const char *path)
{
    if (!path)
        return false;
    if (isSeparator(path[0]))
        return true; /* rooted on the current drive, or a \\server\share name */
    bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
    return letter && path[1] == ':' && isSeparator(path[2]);
}

int32_t currentProcessId()
{
    return (int32_t)GetCurrentProcessId();
}

std::string currentDirectory()
{
    std::wstring path(kWidePathSize, L'\0');
    DWORD n = GetCurrentDirectoryW(kWidePathSize, path.data());
    return n == 0 || n >= kWidePathSize ? std::string() : utf8::narrow(std::wstring_view(path.data(), n));
}

std::string canonicalDirectory(const std::string &path)
{
    std::wstring full(kWidePathSize, L'\0');
    DWORD n = GetFullPathNameW(wide(path).c_str(), kWidePathSize, full.data(), nullptr);
    full.resize(n == 0 || n >= kWidePathSize ? 0 : n);
    if (full.empty())
        full = wide(path);
    /* File names are case-blind here, beyond ASCII too. */
    if (!full.empty())
        CharLowerBuffW(full.data(), (DWORD)full.size());
    std::string out = utf8::narrow(full);
    for (char &c : out)
        if (c == '/')
            c = '\\';
    while (out.size() > 3 && out.back() == '\\')
        out.pop_back();
    return out;
}

std::string userRuntimeRoot()
{
    wchar_t temp[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, temp);
    std::string base = n == 0 || n >= MAX_PATH + 2 ? std::string("C:\\Windows\\Temp\\") : utf8::narrow(std::wstring_view(temp, n));
    if (!base.empty() && !isSeparator(base.back()))
        base += '\\';
    /* A service's temporary directory may be shared by several users: the SID keeps each apart. */
    return base + "hostrt-" + (userSidText().empty() ? std::string("user") : userSidText());
}

HostStatus makePrivateDirectory(const std::string &path)
{
    SECURITY_ATTRIBUTES *security = privateSecurity();
    if (!security)
        return HOSTRT_ERR_RUNTIME_DIR;
    std::wstring name = wide(path);
    if (!CreateDirectoryW(name.c_str(), security) && GetLastError() != ERROR_ALREADY_EXISTS)
        return HOSTRT_ERR_RUNTIME_DIR;
    /* An existing one must be a real directory (no junction to elsewhere) that is ours. */
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return HOSTRT_ERR_RUNTIME_DIR;
    HANDLE dir = CreateFileW(name.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (dir == INVALID_HANDLE_VALUE)
        return HOSTRT_ERR_RUNTIME_DIR;
    bool ours = ownedByUser(dir, SE_FILE_OBJECT);
    CloseHandle(dir);
    return ours ? 0 : HOSTRT_ERR_RUNTIME_DIR;
}

bool fileFacts(const std::string &path, FileFacts &out)
{
    HANDLE file = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!ok)
        return false;
    out.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.identity = ((uint64_t)info.dwVolumeSerialNumber << 48) ^ (((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow);
    out.size = (int64_t)(((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow);
    out.modifiedNs = fileTimeNs(info.ftLastWriteTime);
    return true;
}

LogFile logFileOpen(const std::string &path)
{
    /* Append access alone: every write lands at the end, whoever else writes;
     * shared for deletion, so a rotation may rename the file while it is open. */
    HANDLE file = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? kNoLogFile : reinterpret_cast<LogFile>(file);
}

bool logFileLock(LogFile file)
{
    /* One byte far past any log: the lock never meets the lines written. */
    for (int attempt = 0; attempt < 100; attempt++) {
        OVERLAPPED at{};
        at.OffsetHigh = 0x7FFFFFFF;
        if (LockFileEx(reinterpret_cast<HANDLE>(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION)
            return false;
        Sleep(1);
    }
    return false;
}

bool logFileIsCurrent(LogFile file, const std::string &path, int64_t &size)
{
    BY_HANDLE_FILE_INFORMATION opened;
    FileFacts named;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(file), &opened) || !fileFacts(path, named))
        return false;
    size = (int64_t)(((uint64_t)opened.nFileSizeHigh << 32) | opened.nFileSizeLow);
    uint64_t identity =
        ((uint64_t)opened.dwVolumeSerialNumber << 48) ^ (((uint64_t)opened.nFileIndexHigh << 32) | opened.nFileIndexLow);
    return identity == named.identity;
}

void logFileWrite(LogFile file, const char *bytes, size_t length)
{
    DWORD written = 0;
    WriteFile(reinterpret_cast<HANDLE>(file), bytes, (DWORD)length, &written, nullptr);
}

void logFileClose(LogFile file)
{
    if (file != kNoLogFile)
        CloseHandle(reinterpret_cast<HANDLE>(file)); /* and with it the lock */
}

bool fileReadAll(const std::string &path, std::string &text)
{
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char chunk[8192];
    DWORD n = 0;
    bool ok = true;
    while ((ok = ReadFile(file, chunk, (DWORD)sizeof chunk, &n, nullptr) != 0) && n > 0)
        text.append(chunk, n);
    CloseHandle(file);
    return ok;
}

void standardOutputWrite(const char *bytes, size_t length)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return;
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(out, bytes, (DWORD)length, &written, nullptr) || written == 0)
            return;
        bytes += written;
        length -= written;
    }
}

bool fileWriteWhole(const std::string &path, const void *bytes, size_t length)
{
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, privateSecurity(),
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes, (DWORD)length, &written, nullptr) && written == length;
    CloseHandle(file);
    return ok;
}

bool fileReadExact(const std::string &path, void *bytes, size_t length, bool *strange)
{
    if (strange)
        *strange = false;
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    bool plain = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) && (uint64_t)size.QuadPart == length;
    if (strange)
        *strange = !plain;
    DWORD got = 0;
    bool whole = plain && ReadFile(file, bytes, (DWORD)length, &got, nullptr) && got == length;
    CloseHandle(file);
    return whole;
}

bool fileRename(const std::string &from, const std::string &to)
{
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void fileRemove(const std::string &path)
{
    DeleteFileW(wide(path).c_str());
}

std::vector<std::string> directoryNames(const std::string &path)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(wide(path + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
            names.push_back(utf8::narrow(found.cFileName));
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

void runAroundFork(void (*)(), void (*)(), void (*)())
{
}

bool localTimeOf(time_t when, struct tm &out)
{
    return localtime_s(&out, &when) == 0;
}

bool environmentValue(const char *name, std::string &out)
{
    std::wstring wideName = wide(name);
    wchar_t small[512];
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(wideName.c_str(), small, (DWORD)(sizeof small / sizeof small[0]));
    if (n == 0) {
        /* 0 is also the length of a variable that is set and empty. */
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return false;
        out.clear();
        return true;
    }
    if (n < sizeof small / sizeof small[0]) {
        out = utf8::narrow(std::wstring_view(small, n));
        return true;
    }
    /* Too long for the small buffer: n is the size it needs. */
    std::wstring big(n, L'\0');
    DWORD m = GetEnvironmentVariableW(wideName.c_str(), big.data(), n);
    if (m == 0 || m >= n)
        return false;
    out = utf8::narrow(std::wstring_view(big.data(), m));
    return true;
}

bool systemArguments(int argc, char **argv, std::vector<std::string> &out)
{
    /* The C runtime made argv from the wide command line in the ANSI code
     * page; when argv is that line (same words, each as the code page gave
     * it), its words are taken again from the wide line, in UTF-8. */
    int count = 0;
    LPWSTR *words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words)
        return false;
    bool same = count == argc;
    for (int i = 0; same && i < count; i++) {
        int n = WideCharToMultiByte(CP_ACP, 0, words[i], -1, nullptr, 0, nullptr, nullptr);
        std::string ansi(n > 0 ? (size_t)n : 1, '\0');
        if (n > 0)
            WideCharToMultiByte(CP_ACP, 0, words[i], -1, ansi.data(), n, nullptr, nullptr);
        same = argv[i] && strcmp(ansi.c_str(), argv[i]) == 0;
    }
    if (same) {
        out.clear();
        for (int i = 0; i < count; i++)
            out.push_back(utf8::narrow(words[i]));
    }
    LocalFree(words);
    return same;
}

void *libraryLoad(const char *name)
{
    std::string file = completeLibraryName(name);
    /* A JVM finds its own DLLs beside itself: with a full path, the search
     * for what the library imports starts in the library's directory. */
    DWORD flags = pathIsFull(file.c_str()) ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
    /* A missing library is a status, never a dialog box on the server's desktop. */
    DWORD oldMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    HMODULE library = LoadLibraryExW(wide(file).c_str(), nullptr, flags);
    SetThreadErrorMode(oldMode, nullptr);
    return reinterpret_cast<void *>(library);
}

void *librarySymbol(void *library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

HostModule mainModule()
{
    return reinterpret_cast<HostModule>(GetModuleHandleA(nullptr));
}

bool catalogueLoad(HostModule module, unsigned int id, char *buffer, size_t size)
{
    /* The calling program's string table (language 1033 is the one it carries). */
    HMODULE program = GetModuleHandleA(nullptr);
    if ((module && module != reinterpret_cast<HostModule>(program)) || !buffer || size < 2 || id > 0xFFFF)
        return false;
    /* The text in place (size 0 answers a pointer into the resource), in UTF-8. */
    const wchar_t *text = nullptr;
    int n = LoadStringW(program, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (n <= 0 || !text) {
        buffer[0] = '\0';
        return false;
    }
    std::string converted = utf8::narrow(std::wstring_view(text, (size_t)n));
    /* Cut as the 8-bit call cuts, but never inside a character. */
    size_t length = converted.size() < size - 1 ? converted.size() : size - 1;
    while (length > 0 && length < converted.size() && ((unsigned char)converted[length] & 0xC0) == 0x80)
        length--;
    memcpy(buffer, converted.data(), length);
    buffer[length] = '\0';
    return length > 0;
}

void stopRequestsCatch(void (*onStop)())
{
    stopCallback = onStop;
    frameLeft.store(false);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void stopRequestsRelease()
{
    frameLeft.store(true);
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

static_assert(sizeof(SRWLOCK) <= 64 && alignof(SRWLOCK) <= 16, "the lock fits its storage");

/* A slim reader-writer lock: a waiting writer holds back readers that come
 * after it, which is what the registry needs (not a documented promise). */
WriterFirstLock::WriterFirstLock()
{
    InitializeSRWLock(new (storage_) SRWLOCK);
}

WriterFirstLock::~WriterFirstLock()
{
}

void WriterFirstLock::lock()
{
    AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK *>(storage_));
}

void WriterFirstLock::unlock()
{
    ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK *>(storage_));
}

void WriterFirstLock::lock_shared()
{
    AcquireSRWLockShared(reinterpret_cast<SRWLOCK *>(storage_));
}

void WriterFirstLock::unlock_shared()
{
    ReleaseSRWLockShared(reinterpret_cast<SRWLOCK *>(storage_));
}

}  // namespace hostrt
