/* win_support.cpp - see win_support.h. Paths and texts are UTF-8, as the
 * runtime's are: every system call here is a wide one. */
#include "win_support.h"

#include "host/host.h"
#include "host/windows/utf8.h"

#include <cstdio>
#include <cstring>
#include <sddl.h>

namespace wintest {

namespace {

using utf8::narrow;
using utf8::widen;

// Works depth first, because RemoveDirectoryW only removes an empty directory. Failures are
// ignored: a missing directory is no error, and a file still held open stays behind together with
// its parents.
void removeTree(const std::string &dir)
{
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(widen(dir + "\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = narrow(found.cFileName);
            // Following these two entries would lead the recursion back into this directory and up
            // into its parent.
            if (name == "." || name == "..")
                continue;
            std::string path = dir + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeTree(path);
            else
                DeleteFileW(widen(path).c_str());
        } while (FindNextFileW(find, &found));
        // The search handle has to go before RemoveDirectoryW, since an open one keeps the
        // directory in use.
        FindClose(find);
    }
    RemoveDirectoryW(widen(dir).c_str());
}

// Wraps calls shaped like GetTempPathW. They return the length without the terminator on success,
// 0 on failure and the needed size when the buffer is too small; the last two give an empty
// string.
std::string systemPath(DWORD (*get)(DWORD, LPWSTR))
{
    wchar_t path[MAX_PATH + 2];
    DWORD n = get(MAX_PATH + 2, path);
    return n > 0 && n < MAX_PATH + 2 ? narrow(std::wstring_view(path, n)) : std::string();
}

/* The quoting CommandLineToArgvW and the C runtime undo. */
std::string quoted(const std::string &word)
{
    // An empty word must be quoted, or it would vanish from the child's arguments. Backslashes
    // alone need no quoting.
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos)
        return word;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        // Backslashes are special only before a quote: there they are doubled and one more escapes
        // the quote, elsewhere they pass unchanged. So a"b becomes "a\"b", while C:\a b becomes
        // "C:\a b".
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// Builds the child's environment from this process's own, overlaid with extra. An empty value in
// extra removes the variable.
std::wstring environmentBlock(const std::map<std::string, std::string> &extra)
{
    std::map<std::string, std::string> all;
    wchar_t *block = GetEnvironmentStringsW();
    for (const wchar_t *p = block; p && *p; p += wcslen(p) + 1) {
        std::string entry = narrow(p);
        // The search starts at 1 because Windows keeps entries such as "=C:=C:\work" for per-drive
        // directories; their name is "=C:", leading sign included.
        size_t eq = entry.find('=', 1);
        if (eq != std::string::npos)
            all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
    for (const auto &e : extra) {
        if (e.second.empty())
            all.erase(e.first);
        else
            all[e.first] = e.second;
    }
    std::wstring out;
    // Each entry ends in a null and one more null ends the block. The map supplies the entries in
    // sorted order.
    for (const auto &e : all)
        out += widen(e.first + "=" + e.second) + L'\0';
    return out + L'\0';
}

/* Where the runtime keeps the queues and status lines of a data directory:
 * <temporary directory>\hostrt-<user SID>\<FNV-1a 64 of its full path in lower case>. */
std::string runtimeDirectoryOf(const std::string &dataDir)
{
    std::string sid;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        unsigned char buffer[256];
        DWORD size = 0;
        char *text = nullptr;
        // The SID that TOKEN_USER points to lies in the same buffer, so it is turned into text
        // while the buffer is alive. If either call fails, sid stays empty.
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
            ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &text)) {
            sid = text;
            LocalFree(text);
        }
        CloseHandle(token);
    }
    wchar_t full[MAX_PATH + 1];
    DWORD n = GetFullPathNameW(widen(dataDir).c_str(), MAX_PATH + 1, full, nullptr);
    n = n < MAX_PATH + 1 ? n : 0;
    // Lower case is applied to the wide text, before the conversion to UTF-8, so C:\Data and
    // c:\data lead to the same folder.
    CharLowerBuffW(full, n);
    uint64_t h = 1469598103934665603ull;
    for (char c : narrow(std::wstring_view(full, n))) {
        h ^= (unsigned char)(c == '/' ? '\\' : c);
        h *= 1099511628211ull;
    }
    char hash[32];
    // Padded to 16 digits, so a hash with leading zeros still gives a name of full length.
    snprintf(hash, sizeof hash, "%016llx", (unsigned long long)h);
    // GetTempPathW ends its path with a backslash, so none is added here.
    return systemPath(GetTempPathW) + "hostrt-" + sid + "\\" + hash;
}

}  // namespace

// Uses fixedName when given, otherwise a name such as vela-wt-app.exe-1. The count goes up in
// either case, so later names depend on how many objects came before.
TempDir::TempDir(const std::string &fixedName)
{
    /* Named by program and count, not by process: the runtime keeps a folder
     * per data directory that only the end of the process lets go of, so the
     * same names come back in the next run and nothing piles up. */
    static unsigned counter = 0;
    std::string exe = programFile();
    std::string program = exe.substr(exe.find_last_of("\\/") + 1);
    char name[MAX_PATH];
    snprintf(name, sizeof name, "vela-wt-%s-%u", program.c_str(), ++counter);
    dir = systemPath(GetTempPathW) + (fixedName.empty() ? std::string(name) : fixedName);
    removeTree(dir); /* what a killed run left */
    CreateDirectoryW(widen(dir).c_str(), nullptr);
}

// A child that still has files open here would keep them from being deleted. Declare the TempDir
// before any Child using it, so that the Child is destroyed first.
TempDir::~TempDir()
{
    removeTree(dir);
}

// Starts the program at once. process and id are set only on success, so a failed start shows up
// later through running() and finish().
Child::Child(const std::vector<std::string> &words, const std::map<std::string, std::string> &environment,
             const std::string &outputFile, const std::string &directory)
{
    std::string commandLine;
    for (const std::string &w : words)
        commandLine.append(commandLine.empty() ? "" : " ").append(quoted(w));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Append access sends each write to the end of the file, and OPEN_ALWAYS keeps what earlier
    // children wrote. The sharing flags let a test read the output while the child runs.
    HANDLE out = CreateFileW(widen(outputFile.empty() ? "NUL" : outputFile).c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION info{};
    std::wstring env = environmentBlock(environment);
    // CreateProcessW may write into its command line, so it gets a mutable buffer.
    std::wstring line = widen(commandLine);
    std::wstring folder = widen(directory);
    // Handle inheritance must be on for the three standard handles to reach the child, and the
    // Unicode flag is needed because the block is wide. The new process group allows a Ctrl+Break
    // aimed at the child alone. An empty directory means the current one.
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
                       env.data(), directory.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        CloseHandle(info.hThread);
        process = info.hProcess;
        id = info.dwProcessId;
    }
    // The child has its own inherited copies, so these are closed whether or not it started.
    CloseHandle(out);
    CloseHandle(in);
}

Child::~Child()
{
    if (process) {
        // Killing comes before closing the handle, so a test that returns early leaves no child
        // running.
        kill();
        CloseHandle(process);
    }
}

// Returns the exit code, -1000 if the child had to be killed at the timeout, or -1001 if it never
// started.
long Child::finish(DWORD timeoutMs)
{
    if (!process)
        return -1001;
    if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) {
        kill();
        return -1000;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    // Read as signed 32 bits, so a crash code such as 0xC0000005 comes out as -1073741819.
    return (long)(int32_t)code;
}

void Child::kill()
{
    if (process && running()) {
        TerminateProcess(process, 137);
        // TerminateProcess returns before the process is gone. Waiting gives it up to ten seconds
        // to end and let go of its files.
        WaitForSingleObject(process, 10000);
    }
}

bool Child::running() const
{
    // A wait of zero only polls the handle, which is signalled once the process ends.
    return process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

// A file that can't be opened reads as empty, the same as an empty one. Full sharing allows
// reading a log that another process is still writing.
std::string readFile(const std::string &path)
{
    std::string text;
    HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return text;
    char chunk[8192];
    DWORD n = 0;
    // A successful read of zero bytes marks the end of the file.
    while (ReadFile(file, chunk, sizeof chunk, &n, nullptr) && n > 0)
        text.append(chunk, n);
    CloseHandle(file);
    return text;
}

void writeFile(const std::string &path, const std::string &text)
{
    HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD n = 0;
    WriteFile(file, text.data(), (DWORD)text.size(), &n, nullptr);
    CloseHandle(file);
}

// Accepts both line endings and keeps blank lines between others. A final newline adds no empty
// line: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> readLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::string text = readFile(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Looks for text anywhere in a line and rereads the whole file about every 20 ms, so lines from
// before the call count too. The file is checked at least once, even with a timeout of 0.
bool waitForLine(const std::string &path, const std::string &text, DWORD timeoutMs)
{
    ULONGLONG end = GetTickCount64() + timeoutMs;
    do {
        for (const std::string &line : readLines(path))
            if (line.find(text) != std::string::npos)
                return true;
        Sleep(20);
    } while (GetTickCount64() < end);
    return false;
}

bool copyFile(const std::string &from, const std::string &to)
{
    // FALSE lets the copy replace an existing target.
    return CopyFileW(widen(from).c_str(), widen(to).c_str(), FALSE) != 0;
}

void makeDirectories(const std::string &path)
{
    // Starts at 3 to step over a drive root. For C:\a\b it creates C:\a at i = 4 and C:\a\b at i =
    // 6. Folders that already exist just make the call fail, which is ignored. Separators must be
    // backslashes; windowsPath converts them.
    for (size_t i = 3; i <= path.size(); i++)
        if (i == path.size() || path[i] == '\\')
            CreateDirectoryW(widen(path.substr(0, i)).c_str(), nullptr);
}

std::string programFile()
{
    wchar_t path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    return narrow(std::wstring_view(path, n <= MAX_PATH ? n : 0));
}

std::string programDirectory()
{
    std::string p = programFile();
    return p.substr(0, p.find_last_of("\\/"));
}

std::string windowsPath(const std::string &path)
{
    std::string out = path;
    for (char &c : out)
        if (c == '/')
            c = '\\';
    return out;
}

std::vector<std::string> hostLogTexts(const std::string &dataDir)
{
    std::vector<std::string> texts;
    for (const std::string &line : readLines(dataDir + "\\host.log")) {
        // Keeps what follows the first double blank, so tests can compare texts without the part
        // before it. A line without such a gap is kept whole.
        size_t gap = line.find("  ");
        texts.push_back(gap == std::string::npos ? line : line.substr(gap + 2));
    }
    return texts;
}

// Opens the queue for a single put and closes it again. The result is that of the open if it
// failed, otherwise that of the put. The length is passed in 16 bits, so text may hold at most
// 65535 bytes.
HostStatus putText(const char *name, const std::string &text)
{
    HostHandle queue = 0;
    HostStatus status = HostQueueOpen(name, 0, &queue);
    if (status != 0)
        return status;
    status = HostQueuePut(queue, 0, text.data(), (uint16_t)text.size(), 0);
    HostQueueClose(queue, 0);
    return status;
}

HostData::HostData(const std::string &dataDir)
{
    wchar_t value[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableW(L"HOST_DATA_DIR", value, MAX_PATH + 1);
    // An empty variable counts as absent, so the destructor will remove it instead of restoring an
    // empty value.
    hadPrevious = n > 0 && n < MAX_PATH + 1;
    if (hadPrevious)
        previous = narrow(std::wstring_view(value, n));
    SetEnvironmentVariableW(L"HOST_DATA_DIR", widen(dataDir).c_str());
    // Runs after the variable is set, so that the runtime starts with the new directory in place.
    HostRuntimeInit(0, nullptr);
}

HostData::~HostData()
{
    // The runtime is shut down before its folder is deleted, then started again once the earlier
    // variable is back.
    HostRuntimeTerm();
    /* What the runtime kept for the data directory (the test's children have ended). */
    wchar_t data[MAX_PATH + 1];
    // The directory is read back from the environment, so a test must not change HOST_DATA_DIR
    // while this object lives.
    DWORD n = GetEnvironmentVariableW(L"HOST_DATA_DIR", data, MAX_PATH + 1);
    if (n > 0 && n < MAX_PATH + 1)
        removeTree(runtimeDirectoryOf(narrow(std::wstring_view(data, n))));
    SetEnvironmentVariableW(L"HOST_DATA_DIR", hadPrevious ? widen(previous).c_str() : nullptr);
    HostRuntimeInit(0, nullptr);
}

}  // namespace wintest
