/*
 * helper.cpp - the other processes of the Windows tests, one role per run:
 *     create NAME                 creates the queue, prints the status, ends
 *     hold NAME [CAPACITY]        creates the queue and keeps it (until killed)
 *     reader NAME                 creates the queue and reads it as a task does:
 *                                 "got LENGTH HASH" per message, "quit" when asked
 *                                 to stop, ends on the message "stop"
 *     writer NAME COUNT LENGTH TAG   puts COUNT messages "TAG SEQ ..." of LENGTH bytes
 *     host PROGDIR                loads both libraries as a host process does and
 *                                 raises an event and a hook event through them
 *     frame NAME                  enters the add-in frame, creates the queue and
 *                                 idles until asked to stop
 * Every line goes to standard output at once.
 */
#include "host/host.h"
#include "platform/runtime/host_server.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Plays one process of a multi-process test: main picks a role from the first argument and the
// argument count, and the role reports its steps through say. Reader and writer meet only through
// the queue's name, so the queue must exist before a writer opens it. The host role instead loads
// two libraries and calls their entry points. The exit code is 1 when the reader has no queue or a
// library does not load and 2 for an unknown command line; other failures show only in the printed
// statuses.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes straight to the handle without a stdio buffer, so a line is out even if the process is
// killed next. Text beyond 511 characters is cut. The newline is a separate write, so whoever
// reads must wait for it before taking a line as complete.
void say(const char *format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)strlen(line), &n, nullptr);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "\n", 1, &n, nullptr);
}

// Lets the reader report a message's content in a short line. Whoever compares must use the same
// start value and multiplier, and xor before multiplying.
uint64_t fnv1a(const unsigned char *bytes, size_t length)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < length; i++) {
        h ^= bytes[i];
        h *= 1099511628211ull;
    }
    return h;
}

int create(const char *name)
{
    say("create %u", (unsigned)HostQueueCreate(name, 0, 0));
    return 0;
}

int hold(const char *name, uint32_t capacity)
{
    HostStatus status = HostQueueCreate(name, capacity, 0);
    say("holding %u", (unsigned)status);
    // About two minutes in steps of 100 ms, an upper bound for when nobody kills the process.
    for (int i = 0; i < 1200; i++)
        Sleep(100);
    return 0;
}

int reader(const char *name)
{
    HostStatus status = HostQueueCreate(name, 0, 0);
    HostHandle queue = 0;
    if (status == 0)
        status = HostQueueOpen(name, 0, &queue);
    say("reading %u", (unsigned)status);
    if (status != 0)
        return 1;
    // As large as a 16-bit length can state, so no message is too long for it; static keeps it off
    // the stack.
    static unsigned char buffer[65535];
    for (;;) {
        // Nonzero means a request to stop; zero leads on to the queue, whether or not anything has
        // arrived.
        if (HostIdleDelay(60000)) {
            say("quit %d", HostQueueQuitPending(queue));
            return 0;
        }
        uint16_t length = 0;
        // Takes messages until a get fails, because several may have come during one delay.
        while (HostQueueGet(queue, buffer, sizeof buffer, 0, 0, &length) == 0) {
            // Only these exact four bytes end the reader. A writer run with tag "stop" and length
            // 4 sends them, as its text "stop 0 " is cut to four; messages queued behind are left
            // unread.
            if (length == 4 && memcmp(buffer, "stop", 4) == 0) {
                say("stopped");
                return 0;
            }
            say("got %u %016llx", (unsigned)length, (unsigned long long)fnv1a(buffer, length));
        }
    }
}

int writer(const char *name, unsigned count, unsigned length, const char *tag)
{
    unsigned ok = 0, full = 0, other = 0;
    HostStatus last = 0;
    std::vector<unsigned char> message(length);
    for (unsigned i = 0; i < count; i++) {
        // The queue is opened and closed anew for each message, and a failed open is counted like
        // a failed put.
        HostHandle queue = 0;
        HostStatus status = HostQueueOpen(name, 0, &queue);
        if (status == 0) {
            char head[64];
            int n = snprintf(head, sizeof head, "%s %u ", tag, i);
            // The bytes depend on the message number: with tag "A" and i = 3 the head is "A 3 ",
            // and byte 4 is 'a' + (4 + 3) % 26, an 'h'. A short length cuts the head.
            for (unsigned b = 0; b < length; b++)
                message[b] = b < (unsigned)n ? (unsigned char)head[b] : (unsigned char)('a' + (b + i) % 26);
            status = HostQueuePut(queue, 0, message.data(), (uint16_t)length, 0);
            HostQueueClose(queue, 0);
        }
        if (status == 0)
            ok++;
        else if (HOST_ERROR_NUMBER(status) == HOST_ERR_QUEUE_FULL)
            full++;
        else
            other++, last = status;
    }
    say("wrote ok=%u full=%u other=%u last=%u", ok, full, other, (unsigned)last);
    return 0;
}

template <typename T>
T entryOf(HMODULE library, const char *name)
{
    return reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(library, name)));
}

int host(const std::string &programDir)
{
    HMODULE extensions = LoadLibraryA((programDir + "\\velaExtMgr.dll").c_str());
    HMODULE hooks = LoadLibraryA((programDir + "\\velaDbHook.dll").c_str());
    if (!extensions || !hooks) {
        say("load failed %lu", (unsigned long)GetLastError());
        return 1;
    }
    // Counted before any entry point has run, so it shows what loading alone registers.
    say("loaded registrations %u", (unsigned)HostServerRegistrationCount());
    auto extensionEntry = entryOf<HostStatus (*)(void)>(extensions, "MainEntryPoint");
    auto hookEntry = entryOf<HostStatus (*)(void *)>(hooks, "MainEntryPoint");
    alignas(8) unsigned char vector[64] = {};
    // Both entry points are called as arguments of one call, so C++ leaves their order open and
    // neither may rely on the other having run.
    say("entries %u %u", (unsigned)extensionEntry(), (unsigned)hookEntry(vector));
    say("registrations %u", (unsigned)HostServerRegistrationCount());
    unsigned filled = 0;
    // Looks at the four pointer slots at offsets 16, 24, 32 and 40, which were zero before the
    // hook's entry point got the vector; the result is 0 to 4.
    for (size_t offset = 16; offset < 48; offset += 8) {
        void *entry = nullptr;
        memcpy(&entry, vector + offset, sizeof entry);
        filled += entry != nullptr;
    }
    say("vector %u", filled);

    say("raised %u", (unsigned)HostServerRaiseEvent(69, 2, 0, nullptr, 0));
    HostStatus (*update)(void *, const char *, uint64_t, uint64_t, uint32_t, uint64_t, uint16_t *) = nullptr;
    // The third of those four slots. It is called only if filled, and before its library is freed
    // below.
    memcpy(&update, vector + 32, sizeof update);
    if (update) {
        HostHandle db = HostServerDbAdd("C:\\data\\sales.nsf");
        say("hook %u", (unsigned)update(nullptr, "memo", 0, db, 0xABC, 1, nullptr));
    }
    FreeLibrary(extensions);
    // The hook library is still loaded here, so the change in the count comes from freeing the
    // other one.
    say("unloaded registrations %u", (unsigned)HostServerRegistrationCount());
    FreeLibrary(hooks);
    return 0;
}

int frame(int argc, char **argv, const char *name)
{
    HostStatus status = HostAddInInit(argc, argv);
    if (status == 0)
        status = HostQueueCreate(name, 0, 0);
    say("frame %u", (unsigned)status);
    // Leaves by itself after about a minute if no stop request comes.
    for (int i = 0; i < 600; i++) {
        if (HostIdleDelay(100)) {
            say("stop requested");
            break;
        }
    }
    // Runs on every path, even after a failed init or create.
    say("left %u", (unsigned)HostAddInTerm(0));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string role = argc > 1 ? argv[1] : "";
    if (role == "create" && argc == 3)
        return create(argv[2]);
    // A missing capacity is passed on as 0. Numbers that do not parse also become 0, so a writer
    // with such a count sends nothing.
    if (role == "hold" && argc >= 3)
        return hold(argv[2], argc > 3 ? (uint32_t)strtoul(argv[3], nullptr, 10) : 0);
    if (role == "reader" && argc == 3)
        return reader(argv[2]);
    if (role == "writer" && argc == 6)
        return writer(argv[2], (unsigned)strtoul(argv[3], nullptr, 10), (unsigned)strtoul(argv[4], nullptr, 10), argv[5]);
    if (role == "host" && argc == 3)
        return host(argv[2]);
    if (role == "frame" && argc == 3)
        return frame(argc, argv, argv[2]);
    say("usage: helper create|hold|reader|writer|host ...");
    return 2;
}
