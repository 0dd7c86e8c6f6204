/* win_support.cpp - see win_support.h. */
#include "win_support.h"

#include "host/host.h"

#include <cstdio>
#include <cstring>
#include <sddl.h>

namespace wintest {

namespace {

void removeTree(const std::string &dir)
{
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string path = dir + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    RemoveDirectoryA(dir.c_str());
}

/* The quoting CommandLineToArgvW and the C runtime undo. */
std::string quoted(const std::string &word)
{
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos)
        return word;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string environmentBlock(const std::map<std::string, std::string> &extra)
{
    std::map<std::string, std::string> all;
    char *block = GetEnvironmentStringsA();
    for (const char *p = block; p && *p; p += strlen(p) + 1) {
        std::string entry = p;
        size_t eq = entry.find('=', 1);
        if (eq != std::string::npos)
            all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsA(block);
    for (const auto &e : extra) {
        if (e.second.empty())
            all.erase(e.first);
        else
            all[e.first] = e.second;
    }
    std::string out;
    for (const auto &e : all)
        out += e.first + "=" + e.second + '\0';
    return out + '\0';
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
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
            ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &text)) {
            sid = text;
            LocalFree(text);
        }
        CloseHandle(token);
    }
    char full[MAX_PATH + 1];
    DWORD n = GetFullPathNameA(dataDir.c_str(), sizeof full, full, nullptr);
    std::string key(full, n < sizeof full ? n : 0);
    uint64_t h = 1469598103934665603ull;
    for (char c : key) {
        unsigned char u = (unsigned char)(c == '/' ? '\\' : c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        h ^= u;
        h *= 1099511628211ull;
    }
    char base[MAX_PATH + 1];
    GetTempPathA(sizeof base, base);
    char hash[32];
    snprintf(hash, sizeof hash, "%016llx", (unsigned long long)h);
    return std::string(base) + "hostrt-" + sid + "\\" + hash;
}

}  // namespace

TempDir::TempDir()
{
    char base[MAX_PATH + 1];
    GetTempPathA(sizeof base, base);
    /* Named by program and count, not by process: the runtime keeps a folder
     * per data directory that only the end of the process lets go of, so the
     * same names come back in the next run and nothing piles up. */
    static unsigned counter = 0;
    char exe[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string program(exe, n < sizeof exe ? n : 0);
    program = program.substr(program.find_last_of("\\/") + 1);
    char name[MAX_PATH];
    snprintf(name, sizeof name, "vela-wt-%s-%u", program.c_str(), ++counter);
    dir = std::string(base) + name;
    removeTree(dir); /* what a killed run left */
    CreateDirectoryA(dir.c_str(), nullptr);
}

TempDir::~TempDir()
{
    removeTree(dir);
}

Child::Child(const std::vector<std::string> &words, const std::map<std::string, std::string> &environment,
             const std::string &outputFile, const std::string &directory)
{
    std::string commandLine;
    for (const std::string &w : words)
        commandLine += (commandLine.empty() ? "" : " ") + quoted(w);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outputFile.empty() ? "NUL" : outputFile.c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION info{};
    std::string env = environmentBlock(environment);
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP, env.data(),
                       directory.empty() ? nullptr : directory.c_str(), &startup, &info)) {
        CloseHandle(info.hThread);
        process = info.hProcess;
        id = info.dwProcessId;
    }
    CloseHandle(out);
    CloseHandle(in);
}

Child::~Child()
{
    if (process) {
        kill();
        CloseHandle(process);
    }
}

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
    return (long)(int32_t)code;
}

void Child::kill()
{
    if (process && running()) {
        TerminateProcess(process, 137);
        WaitForSingleObject(process, 10000);
    }
}

bool Child::running() const
{
    return process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

std::string readFile(const std::string &path)
{
    std::string text;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return text;
    char chunk[8192];
    DWORD n = 0;
    while (ReadFile(file, chunk, sizeof chunk, &n, nullptr) && n > 0)
        text.append(chunk, n);
    CloseHandle(file);
    return text;
}

void writeFile(const std::string &path, const std::string &text)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD n = 0;
    WriteFile(file, text.data(), (DWORD)text.size(), &n, nullptr);
    CloseHandle(file);
}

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
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

void makeDirectories(const std::string &path)
{
    for (size_t i = 3; i <= path.size(); i++)
        if (i == path.size() || path[i] == '\\')
            CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
}

std::string programDirectory()
{
    char path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p(path, n);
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
        size_t gap = line.find("  ");
        texts.push_back(gap == std::string::npos ? line : line.substr(gap + 2));
    }
    return texts;
}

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
    char value[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableA("HOST_DATA_DIR", value, sizeof value);
    hadPrevious = n > 0 && n < sizeof value;
    if (hadPrevious)
        previous.assign(value, n);
    SetEnvironmentVariableA("HOST_DATA_DIR", dataDir.c_str());
    HostRuntimeInit(0, nullptr);
}

HostData::~HostData()
{
    HostRuntimeTerm();
    /* What the runtime kept for the data directory (the test's children have ended). */
    char data[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableA("HOST_DATA_DIR", data, sizeof data);
    if (n > 0 && n < sizeof data)
        removeTree(runtimeDirectoryOf(std::string(data, n)));
    SetEnvironmentVariableA("HOST_DATA_DIR", hadPrevious ? previous.c_str() : nullptr);
    HostRuntimeInit(0, nullptr);
}

}  // namespace wintest
