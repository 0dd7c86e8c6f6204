/*
 * queue_os_windows.cpp - the queues' operating-system services on Windows
 * (see queue_os.h): files in the user's private runtime directory mapped as
 * shared sections, a byte-range lock that the system frees however its
 * holder ends as the creator's lock, a named auto-reset event per queue file
 * for the reader's sleep, and process states from process handles.
 *
 * Windows refuses to delete or replace a file while any process maps it, and
 * a deleted name stays taken while a handle is open. So a file that must go
 * is first renamed aside to ".gone.<pid>.<n>" (renaming a mapped file is
 * allowed) and deleted there; whatever is still mapped stays until a later
 * listing of the directory deletes it. The name itself is free at once.
 *
 * Paths are UTF-8, as everywhere in the runtime, and reach the system's wide
 * functions: a user's temporary directory may hold any character.
 */
#include "os_windows.h"
#include "queue_os.h"
#include "rt_internal.h"
#include "host/windows/utf8.h"

#include <aclapi.h>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sddl.h>
#include <vector>

namespace hostrt {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
/* The creator's lock is one byte far beyond any ring: it never meets file data. */
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
const char kGonePrefix[] = ".gone.";

HANDLE asHandle(OsFile file)
{
    return reinterpret_cast<HANDLE>(file);
}

bool identityOf(HANDLE file, uint64_t &identity, uint64_t *size, DWORD *attributes)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
        return false;
    identity = ((uint64_t)info.dwVolumeSerialNumber << 48) ^ (((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow);
    if (size)
        *size = ((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
    if (attributes)
        *attributes = info.dwFileAttributes;
    return true;
}

/* True when every entry of the object's access list allows only the process user (or the system). */
bool accessOnlyForUser(HANDLE file)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor) !=
        ERROR_SUCCESS)
        return false;
    bool only = dacl != nullptr; /* no list at all would let everybody in */
    PSID user = nullptr;
    if (only && ConvertStringSidToSidA(userSidText().c_str(), &user)) {
        for (DWORD i = 0; only && i < dacl->AceCount; i++) {
            void *ace = nullptr;
            if (!GetAce(dacl, i, &ace)) {
                only = false;
                break;
            }
            auto *header = static_cast<ACE_HEADER *>(ace);
            if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
                PSID sid = &static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart;
                /* The system's own account may reach everything anyway: it is no other user. */
                only = EqualSid(sid, user) || IsWellKnownSid(sid, WinLocalSystemSid);
            } else if (header->AceType != ACCESS_DENIED_ACE_TYPE) {
                only = false; /* callback or object entries: not what this runtime makes */
            }
        }
        LocalFree(user);
    } else {
        only = false;
    }
    LocalFree(descriptor);
    return only;
}

std::string directoryOf(const std::string &path)
{
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

/* Moves a file out of the way under a name nobody else uses, and deletes it there. */
bool renameAsideAndDelete(const std::string &path)
{
    static std::atomic<uint32_t> counter{0};
    char name[64];
    snprintf(name, sizeof name, "\\%s%lu.%u", kGonePrefix, (unsigned long)GetCurrentProcessId(), (unsigned)++counter);
    std::string aside = directoryOf(path) + name;
    const std::wstring wideAside = utf8::widen(aside);
    if (!MoveFileExW(utf8::widen(path).c_str(), wideAside.c_str(), 0))
        return false;
    DeleteFileW(wideAside.c_str()); /* fails while mapped somewhere: a later listing deletes it */
    return true;
}

/* The reader's sleep: one named auto-reset event per mapped queue file. */
struct WakeEntry {
    const unsigned char *base;
    size_t bytes;
    HANDLE event;
};

struct WakeTable {
    std::mutex lock;
    std::vector<WakeEntry> entries;
};

WakeTable &wakeTable()
{
    static WakeTable *table = new WakeTable();
    return *table;
}

/* The event of the file, named by the file's identity: a file that replaces
 * another (a take-over) has an identity of its own, so it never meets the
 * old queue's event. */
HANDLE openWakeEvent(HANDLE file)
{
    uint64_t identity = 0;
    if (!identityOf(file, identity, nullptr, nullptr) || !privateSecurity())
        return nullptr;
    char name[192];
    snprintf(name, sizeof name, "Local\\hostrt-%s-wake-%016llx", userSidText().c_str(), (unsigned long long)identity);
    HANDLE event = CreateEventW(privateSecurity(), FALSE, FALSE, utf8::widen(name).c_str());
    if (event && GetLastError() == ERROR_ALREADY_EXISTS && !ownedByUser(event, SE_KERNEL_OBJECT)) {
        CloseHandle(event); /* someone else's object under our name */
        return nullptr;
    }
    return event;
}

HANDLE wakeEventOf(const void *word)
{
    auto *address = static_cast<const unsigned char *>(word);
    WakeTable &t = wakeTable();
    std::lock_guard<std::mutex> g(t.lock);
    for (const WakeEntry &e : t.entries)
        if (address >= e.base && address < e.base + e.bytes)
            return e.event;
    return nullptr;
}

}  // namespace

OsOpen queueOsOpen(const std::string &path, OsFile &out)
{
    HANDLE file = CreateFileW(utf8::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return OsOpen::absent;
        return error == ERROR_ACCESS_DENIED ? OsOpen::denied : OsOpen::failed;
    }
    uint64_t identity = 0;
    DWORD attributes = 0;
    if (!identityOf(file, identity, nullptr, &attributes) ||
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(file);
        return OsOpen::failed; /* a link or a directory is no queue */
    }
    out = reinterpret_cast<OsFile>(file);
    return OsOpen::ok;
}

OsFile queueOsCreateNew(const std::string &path)
{
    SECURITY_ATTRIBUTES *security = privateSecurity();
    if (!security)
        return kNoFile;
    /* Temporary: the cache keeps the ring in memory instead of writing it out. */
    HANDLE file = CreateFileW(utf8::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, security, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
    return file == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<OsFile>(file);
}

void queueOsClose(OsFile file)
{
    if (file != kNoFile)
        CloseHandle(asHandle(file)); /* frees its locks */
}

bool queueOsFacts(OsFile file, OsFileFacts &out)
{
    DWORD attributes = 0;
    if (!identityOf(asHandle(file), out.identity, &out.size, &attributes))
        return false;
    out.ownedByUs = !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                    ownedByUser(asHandle(file), SE_FILE_OBJECT) && accessOnlyForUser(asHandle(file));
    return true;
}

bool queueOsIdentityOf(const std::string &path, uint64_t &outIdentity)
{
    HANDLE file = CreateFileW(utf8::widen(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = identityOf(file, outIdentity, nullptr, nullptr);
    CloseHandle(file);
    return ok;
}

bool queueOsReadAt(OsFile file, uint64_t offset, void *bytes, size_t n)
{
    OVERLAPPED at = {};
    at.Offset = (DWORD)offset;
    at.OffsetHigh = (DWORD)(offset >> 32);
    DWORD got = 0;
    return ReadFile(asHandle(file), bytes, (DWORD)n, &got, &at) && got == n;
}

bool queueOsWriteAt(OsFile file, uint64_t offset, const void *bytes, size_t n)
{
    OVERLAPPED at = {};
    at.Offset = (DWORD)offset;
    at.OffsetHigh = (DWORD)(offset >> 32);
    DWORD written = 0;
    return WriteFile(asHandle(file), bytes, (DWORD)n, &written, &at) && written == n;
}

namespace {

OsFile duplicateOf(OsFile file)
{
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), asHandle(file), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return kNoFile;
    return reinterpret_cast<OsFile>(copy);
}

}  // namespace

/* The system refuses to shorten a file while any process maps it, so the
 * region is the named file itself: its first page is the page others read. */
OsFile queueOsCreateRegion(OsFile file, uint64_t bytes, OsRegionLocator &out)
{
    OsFileFacts facts;
    if (!queueOsReserve(file, bytes) || !queueOsFacts(file, facts))
        return kNoFile;
    out.pid = (int64_t)GetCurrentProcessId();
    out.handle = 0;
    out.identity = facts.identity;
    return duplicateOf(file);
}

OsFile queueOsOpenRegion(OsFile file, const OsRegionLocator &at, uint64_t bytes)
{
    OsFileFacts facts;
    if (!queueOsFacts(file, facts) || !facts.ownedByUs || facts.identity != at.identity || facts.size != bytes)
        return kNoFile;
    return duplicateOf(file);
}

bool queueOsReserve(OsFile file, uint64_t bytes)
{
    LARGE_INTEGER end;
    end.QuadPart = (LONGLONG)bytes;
    /* Setting the end allocates the clusters: a full disk fails here. */
    return SetFilePointerEx(asHandle(file), end, nullptr, FILE_BEGIN) && SetEndOfFile(asHandle(file));
}

void *queueOsMap(OsFile file, size_t bytes, bool writable)
{
    HANDLE section = CreateFileMappingW(asHandle(file), nullptr, writable ? PAGE_READWRITE : PAGE_READONLY,
                                        (DWORD)((uint64_t)bytes >> 32), (DWORD)bytes, nullptr);
    if (!section)
        return nullptr;
    void *base = MapViewOfFile(section, writable ? FILE_MAP_READ | FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, bytes);
    CloseHandle(section); /* the view keeps the section */
    if (!base || !writable)
        return base;
    HANDLE event = openWakeEvent(asHandle(file));
    if (!event) {
        UnmapViewOfFile(base);
        return nullptr;
    }
    try {
        WakeTable &t = wakeTable();
        std::lock_guard<std::mutex> g(t.lock);
        t.entries.push_back(WakeEntry{static_cast<const unsigned char *>(base), bytes, event});
    } catch (...) {
        CloseHandle(event);
        UnmapViewOfFile(base);
        return nullptr;
    }
    return base;
}

void queueOsUnmap(void *base, size_t)
{
    if (!base)
        return;
    {
        WakeTable &t = wakeTable();
        std::lock_guard<std::mutex> g(t.lock);
        for (size_t i = 0; i < t.entries.size(); i++) {
            if (t.entries[i].base == base) {
                CloseHandle(t.entries[i].event);
                t.entries.erase(t.entries.begin() + (ptrdiff_t)i);
                break;
            }
        }
    }
    UnmapViewOfFile(base);
}

void queueOsRemapInChild(void *, size_t, const std::string &, OsFile &)
{
    /* Windows starts processes afresh: nothing is inherited to remap. */
}

bool queueOsRename(const std::string &from, const std::string &to)
{
    const std::wstring wideFrom = utf8::widen(from), wideTo = utf8::widen(to);
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    /* The old file is still mapped by a writer: move it out of the way first. */
    DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
        return false;
    return renameAsideAndDelete(to) && MoveFileExW(wideFrom.c_str(), wideTo.c_str(), 0);
}

bool queueOsRemove(const std::string &path)
{
    /* Deleted in place, a name stays taken while any handle is open. */
    return renameAsideAndDelete(path) || DeleteFileW(utf8::widen(path).c_str());
}

bool queueOsListDirectory(const std::string &dir, void (*visit)(const char *name, void *context), void *context)
{
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(utf8::widen(dir + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const std::string name = utf8::narrow(found.cFileName);
        if (name == "." || name == "..")
            continue;
        if (name.compare(0, sizeof kGonePrefix - 1, kGonePrefix) == 0) {
            DeleteFileW(utf8::widen(dir + "\\" + name).c_str()); /* moved aside earlier; free once unmapped */
            continue;
        }
        visit(name.c_str(), context);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return true;
}

bool queueOsTryCreatorLock(OsFile file)
{
    /* A listing's look at the lock holds it for an instant: try a few times. */
    for (int attempt = 0; attempt < 4; attempt++) {
        OVERLAPPED at{};
        at.OffsetHigh = kLockOffsetHigh;
        if (LockFileEx(asHandle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            return true;
        SwitchToThread();
    }
    return false;
}

bool queueOsCreatorLockHeld(OsFile file)
{
    if (file == kNoFile)
        return true;
    /* A shared lock is refused while another handle holds the exclusive one. */
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(asHandle(file), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return true; /* held, or it cannot tell: do not declare a creator gone */
    OVERLAPPED again{};
    again.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(asHandle(file), 0, 1, 0, &again);
    return false;
}

OsFile queueOsTryDirectoryLock(const std::string &dir)
{
    SECURITY_ATTRIBUTES *security = privateSecurity();
    if (!security)
        return kNoFile;
    HANDLE file = CreateFileW(utf8::widen(dir + "\\.create").c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, security, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return kNoFile;
    OVERLAPPED at{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        CloseHandle(file);
        return kNoFile;
    }
    return reinterpret_cast<OsFile>(file);
}

void queueOsDirectoryUnlock(OsFile lock)
{
    if (lock != kNoFile)
        CloseHandle(asHandle(lock)); /* closing the handle frees its lock */
}

ProcessState queueOsProcessState(int32_t pid)
{
    if (pid <= 0)
        return ProcessState::gone;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)pid);
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED ? ProcessState::running : ProcessState::gone;
    /* A process that ended but is still held open by someone reads signalled. */
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended ? ProcessState::gone : ProcessState::running;
}

int32_t queueOsPid()
{
    return (int32_t)GetCurrentProcessId();
}

void queueOsWordWait(std::atomic<uint32_t> *word, uint32_t expected, int64_t timeoutNs)
{
    if (timeoutNs <= 0 || word->load() != expected)
        return;
    DWORD ms = (DWORD)((timeoutNs + 999999) / 1000000);
    HANDLE event = wakeEventOf(word);
    if (!event) {
        Sleep(ms); /* a word of this process alone: nobody wakes it */
        return;
    }
    /* A wake that came after the look above left the event set: the wait returns at once. */
    WaitForSingleObject(event, ms);
}

void queueOsWordWake(std::atomic<uint32_t> *word)
{
    if (HANDLE event = wakeEventOf(word))
        SetEvent(event);
}

/* The system has no fence that reaches other processes' threads: the light fence is a full one. */
std::atomic<bool> queueOsLightFenceIsCompilerOnly{false};

void queueOsPrepareLightFence() {}

bool queueOsHeavyFence()
{
    return true;
}

uint64_t queueOsStamp()
{
    /* The system keeps it in step across processors. */
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (uint64_t)now.QuadPart;
}

int64_t queueOsNowNs()
{
    return monotonicNs();
}

int64_t queueOsCoarseNowNs()
{
    return coarseMonotonicNs();
}

}  // namespace hostrt
