// The scriptable host: every host/host.h operation against an in-memory world.
#include "host/testing/host_double.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <strings.h>

namespace hostdouble {

namespace {

// Plays the operating system and runtime for tests: the HostXxx functions read and change one
// in-memory Host instead of a real machine. Each of them starts by building a Recorder, which
// takes the Host's lock, logs the call and looks up a scripted answer. Most return that answer at
// once when there is one; otherwise they work on the tables that the add, set and push methods
// fill. Tests then read the outcome through copies such as calls() and logs(). The shared instance
// hangs on this pointer, made on first use by host() and replaced by reset().
Host *g_host = nullptr;

// Null text gets the same "(null)" as a null pointer, so building the string never dereferences
// null.
std::string render(const char *text) { return text ? std::string(text) : std::string("(null)"); }
// The address is dropped on purpose of comparison: a non-null pointer records as "ptr", so
// expected values do not change from run to run.
std::string render(const void *pointer) { return pointer ? std::string("ptr") : std::string("(null)"); }
std::string render(long long value) { return std::to_string(value); }
std::string render(unsigned long long value) { return std::to_string(value); }

// Turns one call argument into the text kept in the call record. Character pointers become their
// content, other pointers go through the pointer overload, and integers are widened first, so a
// uint16_t 5 and an int 5 both record as "5". Function pointers must be cast to const void * by
// the caller, because static_cast does not convert them.
template <typename T>
std::string arg(T value)
{
    if constexpr (std::is_same_v<T, const char *> || std::is_same_v<T, char *>)
        return render(static_cast<const char *>(value));
    else if constexpr (std::is_pointer_v<T>)
        return render(static_cast<const void *>(value));
    else if constexpr (std::is_signed_v<T>)
        return render(static_cast<long long>(value));
    else
        return render(static_cast<unsigned long long>(value));
}

// A scripted answer, if the test gave one.
struct Script {
    // Kept apart from the value because 0 is a valid scripted answer, namely a forced success;
    // testing the value alone would lose it.
    bool set = false;
    uint32_t value = 0;
    explicit operator bool() const { return set; }
    // Gives 0 when nothing was scripted, so callers test the object as a bool first.
    uint32_t operator*() const { return value; }
    Script &operator=(uint32_t v)
    {
        set = true;
        value = v;
        return *this;
    }
};

// Records the call and answers the scripted value, if any.
struct Recorder {
    Host &h;
    // Held as long as the Recorder lives, so the rest of the calling function also runs under the
    // lock. Declared after h because members are initialised in declaration order and the lock
    // belongs to the Host.
    std::lock_guard<std::recursive_mutex> guard;
    Script scripted;

    template <typename... A>
    Recorder(const char *op, A... args) : h(host()), guard(h.lock)
    {
        // The braces keep the arguments in the order they were passed, so index 0 is the first one
        // listed after the operation name.
        Call call{op, {arg(args)...}};
        h.records.calls.push_back(call);
        // Counting starts at 1. With answersOnCall(op, 2, v) the first call finds no entry for 1
        // and the second finds v.
        int n = ++h.records.callCounts[op];
        // An answer for this exact call wins over the standing one; the standing answer is
        // consulted only when no numbered one matches.
        auto nth = h.records.onCall.find({op, n});
        if (nth != h.records.onCall.end())
            scripted = nth->second;
        else if (auto all = h.records.always.find(op); all != h.records.always.end())
            scripted = all->second;
    }
};

// Copies text the C way, where size includes the terminator: "abcdef" into 4 bytes leaves "abc"
// and a zero. A null buffer or a size of 0 is left alone, which also keeps size - 1 from wrapping
// round.
void copyOut(const std::string &text, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    size_t n = std::min(text.size(), size - 1);
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Expands a catalogue format with the caller's arguments. The result is cut at 4095 characters,
// and the arguments must match the format's conversions just as for printf.
std::string vformat(const std::string &format, va_list args)
{
    char text[4096];
    vsnprintf(text, sizeof text, format.c_str(), args);
    return text;
}

// Ignores letter case, as item and configuration lookups need.
bool sameName(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Packs the pair into one map key, block in the upper half: pool 5 and block 2 give 0x200000005.
// The cast must come before the shift, since a 16-bit value would otherwise be shifted as an int,
// too narrow for 32 places.
uint64_t blockKey(uint32_t pool, uint16_t block) { return (uint64_t)block << 32 | pool; }
uint64_t timeKey(uint32_t w0, uint32_t w1) { return (uint64_t)w1 << 32 | w0; }

// Null means an unknown note, a null name or no such item; an item that exists without entries
// gives a pointer to an empty vector instead. The pointer leads into the Host's own tables, so use
// it only while the lock is held and before the item changes.
const std::vector<std::string> *itemEntries(Host &h, HostHandle note, const char *name)
{
    auto n = h.records.notes.find(note);
    if (n == h.records.notes.end() || !name)
        return nullptr;
    for (auto &item : n->second.items)
        if (sameName(item.first, name))
            return &item.second;
    return nullptr;
}

}  // namespace

// An index past the end yields "(missing)" rather than an out-of-range read, so a wrong
// expectation shows up as a plain mismatch. The text is static because a reference to it is
// returned.
const std::string &Call::arg(size_t index) const
{
    static const std::string missing = "(missing)";
    return index < args.size() ? args[index] : missing;
}

// Starts a new world: records, scripted answers and call counts go with the old Host. References
// taken earlier dangle afterwards, and no other thread may be inside a host operation, since the
// lock being held would be destroyed too.
Host &reset()
{
    delete g_host;
    g_host = new Host();
    return *g_host;
}

Host &host()
{
    if (!g_host)
        g_host = new Host();
    return *g_host;
}

// Sets the standing answer for an operation, replacing an earlier one. Returning the Host lets
// calls be chained.
Host &Host::answers(const std::string &op, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    records.always[op] = value;
    return *this;
}

// n counts from the creation of this Host, not from this call. If the operation has already run
// three times, an answer for n = 2 is never used.
Host &Host::answersOnCall(const std::string &op, int n, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    records.onCall[{op, n}] = value;
    return *this;
}

// Returns a copy made under the lock, so a test can walk it while other threads go on recording.
std::vector<Call> Host::calls() const
{
    std::lock_guard<std::recursive_mutex> g(lock);
    return records.calls;
}

std::vector<Call> Host::callsTo(const std::string &op) const
{
    std::lock_guard<std::recursive_mutex> g(lock);
    std::vector<Call> out;
    for (auto &c : records.calls)
        if (c.op == op)
            out.push_back(c);
    return out;
}

size_t Host::count(const std::string &op) const { return callsTo(op).size(); }

std::vector<std::string> Host::callOrder() const
{
    std::lock_guard<std::recursive_mutex> g(lock);
    std::vector<std::string> out;
    for (auto &c : records.calls)
        out.push_back(c.op);
    return out;
}

std::vector<LogEntry> Host::logs() const
{
    std::lock_guard<std::recursive_mutex> g(lock);
    return records.logs;
}

// Entries written by HostLogText appear here as id 0, in sequence with the numbered ones.
std::vector<unsigned> Host::loggedIds() const
{
    std::lock_guard<std::recursive_mutex> g(lock);
    std::vector<unsigned> out;
    for (auto &l : records.logs)
        out.push_back(l.id);
    return out;
}

std::vector<StatusEntry> Host::statusTexts() const
{
    std::lock_guard<std::recursive_mutex> g(lock);
    return records.statusTexts;
}

// Filed by queue name rather than handle, so the messages remain readable after HostQueueClose. A
// name that nothing was put to gives an empty list.
std::vector<std::string> Host::messagesPut(const std::string &queueName) const
{
    std::lock_guard<std::recursive_mutex> g(lock);
    auto q = records.puts.find(queueName);
    return q == records.puts.end() ? std::vector<std::string>{} : q->second;
}

// Holds the live registrations only; HostExtensionDeregister removes its entry.
std::vector<Registration> Host::registrations() const
{
    std::lock_guard<std::recursive_mutex> g(lock);
    return records.registrations;
}

HostHandle Host::addDatabase(const std::string &path)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    // One counter serves databases, notes, opened queues, registrations and status lines, so a
    // handle of one kind is not mistaken for another.
    HostHandle h = records.nextHandle++;
    records.databases[h] = path;
    return h;
}

HostHandle Host::addNote(HostHandle database, uint32_t noteId)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    HostHandle h = records.nextHandle++;
    records.notes[h] = Note{database, noteId, {}};
    return h;
}

// Replaces the item's whole entry list. An unknown note handle creates a note entry rather than
// failing.
void Host::setItem(HostHandle note, const std::string &name, std::vector<std::string> entries)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    records.notes[note].items[name] = std::move(entries);
}

void Host::setItemName(uint32_t pool, uint16_t block, const std::string &name)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    records.itemNames[blockKey(pool, block)] = name;
}

// HostTimeToText converts only the word pairs given here and reports an error for others.
void Host::setTimeText(uint32_t word0, uint32_t word1, const std::string &text)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    records.timeTexts[timeKey(word0, word1)] = text;
}

void Host::setHandleNumber(uint32_t value, uint32_t number)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    records.handleNumbers[value] = number;
}

void Host::createQueue(const std::string &name)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    // The lookup is made for its side effect: it adds an empty queue if the name is new and leaves
    // an existing one, with its waiting messages, as it was.
    records.queues[name];
}

// Feeds what HostQueueGet will deliver, oldest first, and creates the queue if needed, so
// HostQueueOpen on that name then succeeds.
void Host::pushMessage(const std::string &queueName, const std::string &bytes)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    records.queues[queueName].waiting.push_back(bytes);
}

// Only raises the flag seen by HostQueueQuitPending; waiting messages stay and can still be
// fetched.
void Host::requestQuit(const std::string &queueName)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    records.queues[queueName].quitRequested = true;
}

bool Host::queueExists(const std::string &name) const
{
    std::lock_guard<std::recursive_mutex> g(lock);
    return records.queues.count(name) != 0;
}

}  // namespace hostdouble

using hostdouble::Recorder;

extern "C" {

// ------------------------------------------------------------------ Task

HostStatus HostRuntimeInit(int argc, char **argv)
{
    Recorder r("HostRuntimeInit", argc, argv);
    return r.scripted ? (HostStatus)*r.scripted : 0;
}

// With no result to return, a scripted answer for this operation has no effect; the call is just
// recorded.
void HostRuntimeTerm(void) { Recorder r("HostRuntimeTerm"); }

// Hands back the caller's own argc and argv without copying, which is why HostArgsRelease has
// nothing to free. A scripted answer leaves both outputs untouched.
HostStatus HostArgsPrepare(int argc, char **argv, int *outArgc, char ***outArgv)
{
    Recorder r("HostArgsPrepare", argc, argv);
    if (r.scripted)
        return (HostStatus)*r.scripted;
    *outArgc = argc;
    *outArgv = argv;
    return 0;
}

void HostArgsRelease(int argc, char **argv) { Recorder r("HostArgsRelease", argc, argv); }

HostStatus HostEntryRegister(HostTaskEntry entry, int argc, char **argv, void *reserved1, void *reserved2)
{
    Recorder r("HostEntryRegister", (const void *)entry, argc, argv, reserved1, reserved2);
    return r.scripted ? (HostStatus)*r.scripted : 0;
}

// Shared body of the two error text operations; op keeps their records and scripted answers
// separate. Status 5 gives "HostErrorText text of status 5". The text is written even when a
// length is scripted, and the unscripted result is the length after any cut.
static uint16_t errorText(const char *op, HostStatus status, char *buffer, uint16_t size)
{
    Recorder r(op, status, buffer, size);
    char text[64];
    snprintf(text, sizeof text, "%s text of status %u", op, (unsigned)status);
    hostdouble::copyOut(text, buffer, size);
    return r.scripted ? (uint16_t)*r.scripted : (uint16_t)strlen(buffer);
}

uint16_t HostErrorText(HostStatus status, char *buffer, uint16_t size) { return errorText("HostErrorText", status, buffer, size); }

uint16_t HostFinalErrorText(HostStatus status, char *buffer, uint16_t size)
{
    return errorText("HostFinalErrorText", status, buffer, size);
}

HostStatus HostAddInInit(int argc, char **argv)
{
    Recorder r("HostAddInInit", argc, argv);
    return r.scripted ? (HostStatus)*r.scripted : 0;
}

// The module is a made-up marker, the same one HostAddInQueryDefaults gives, so it can be compared
// but not used as a real module.
void HostAddInQueryModule(HostModule *outModule, uint32_t reserved1, uint32_t reserved2)
{
    Recorder r("HostAddInQueryModule", outModule, reserved1, reserved2);
    if (outModule)
        *outModule = (HostModule)(uintptr_t)0x4D4F44;
}

// Passes the given result through unless scripted, so a caller's exit status survives the call.
HostStatus HostAddInTerm(HostStatus result)
{
    Recorder r("HostAddInTerm", result);
    return r.scripted ? (HostStatus)*r.scripted : result;
}

// Returns without sleeping, so idle loops run at full speed. The result tells the loop to stop.
int HostIdleDelay(uint32_t milliseconds)
{
    Recorder r("HostIdleDelay", milliseconds);
    if (r.scripted)
        return (int)*r.scripted;
    // Counts unscripted calls only. With idleStopAfter at 3, calls one and two return 0 and the
    // third and later ones return 1; 0 means this count never stops the loop.
    int n = ++r.h.records.idleCalls;
    return r.h.idleStopAfter != 0 && n >= r.h.idleStopAfter;
}

int HostSecondsElapsed(uint32_t seconds)
{
    Recorder r("HostSecondsElapsed", seconds);
    return r.scripted ? (int)*r.scripted : r.h.secondsElapsed;
}

int HostDayElapsed(void)
{
    Recorder r("HostDayElapsed");
    return r.scripted ? (int)*r.scripted : r.h.dayElapsed;
}

// ------------------------------------------------------------------- Log

void HostAddInQueryDefaults(HostModule *outModule, HostHandle *outLine)
{
    Recorder r("HostAddInQueryDefaults", outModule, outLine);
    if (outModule)
        *outModule = (HostModule)(uintptr_t)0x4D4F44;
    // Before any line has been installed, or after 0 was installed, callers get 41, so the handle
    // is non-zero either way.
    if (outLine)
        *outLine = r.h.records.statusLine ? r.h.records.statusLine : 41;
}

// Does not clear the installed line; HostAddInQueryDefaults goes on reporting it until
// HostAddInSetDefaults changes it.
void HostStatusLineDelete(HostHandle line) { Recorder r("HostStatusLineDelete", line); }

// Hands out a new handle but does not make it the default line; that takes HostAddInSetDefaults.
HostHandle HostStatusLineCreate(const char *title)
{
    Recorder r("HostStatusLineCreate", title);
    if (r.scripted)
        return *r.scripted;
    return r.h.records.nextHandle++;
}

void HostAddInSetDefaults(HostModule module, HostHandle line)
{
    Recorder r("HostAddInSetDefaults", (const void *)module, line);
    r.h.records.statusLine = line;
}

// Formats the catalogue entry for messageId with the variable arguments. An id without an entry is
// still logged, with empty text, and its arguments are not read because their types are unknown.
void HostLogById(unsigned int messageId, unsigned int status, ...)
{
    Recorder r("HostLogById", messageId, status);
    std::string text;
    auto format = r.h.catalogue.find(messageId);
    if (format != r.h.catalogue.end()) {
        va_list args;
        va_start(args, status);
        text = hostdouble::vformat(format->second, args);
        va_end(args);
    }
    // The last record is surely this call's, since the Recorder has just added it and still holds
    // the lock. The text becomes argument 2, after the id and the status.
    r.h.records.calls.back().args.push_back(text);
    r.h.records.logs.push_back({messageId, status, text});
}

void HostStatusById(unsigned int messageId, ...)
{
    Recorder r("HostStatusById", messageId);
    std::string text;
    auto format = r.h.catalogue.find(messageId);
    if (format != r.h.catalogue.end()) {
        va_list args;
        va_start(args, messageId);
        text = hostdouble::vformat(format->second, args);
        va_end(args);
    }
    // Adds the finished text as argument 1 of this call's record, right after the id.
    r.h.records.calls.back().args.push_back(text);
    r.h.records.statusTexts.push_back({messageId, text});
}

void HostLogText(const char *text, uint32_t reserved)
{
    Recorder r("HostLogText", text, reserved);
    // Id and status are stored as 0 because plain text has neither. Null becomes empty text here,
    // though the call record shows "(null)".
    r.h.records.logs.push_back({0, 0, text ? text : ""});
}

uint16_t HostLoadString(HostModule module, unsigned int messageId, char *buffer, uint16_t size)
{
    Recorder r("HostLoadString", (const void *)module, messageId, buffer, size);
    auto text = r.h.catalogue.find(messageId);
    // Delivers the raw format with its conversions unexpanded; an unknown id gives empty text. A
    // scripted answer changes the returned length, not what is copied.
    hostdouble::copyOut(text == r.h.catalogue.end() ? "" : text->second, buffer, size);
    return r.scripted ? (uint16_t)*r.scripted : (uint16_t)(buffer ? strlen(buffer) : 0);
}

// ----------------------------------------------------------------- Files

int HostConfigGet(const char *name, char *buffer, uint16_t size)
{
    Recorder r("HostConfigGet", name, buffer, size);
    if (r.scripted)
        return (int)*r.scripted;
    // The first name that matches without regard to case wins. Returns 1 when found and 0 when
    // not, and in the latter case the buffer is left as it was.
    for (auto &v : r.h.config)
        if (name && hostdouble::sameName(v.first, name)) {
            hostdouble::copyOut(v.second, buffer, size);
            return 1;
        }
    return 0;
}

int HostEnvGet(const char *name, char *buffer, uint16_t size)
{
    Recorder r("HostEnvGet", name, buffer, size);
    if (r.scripted)
        return (int)*r.scripted;
    // A null name goes straight to the not-found case, as a string cannot be built from it for the
    // lookup.
    auto v = name ? r.h.env.find(name) : r.h.env.end();
    if (v == r.h.env.end())
        return 0;
    hostdouble::copyOut(v->second, buffer, size);
    return 1;
}

void HostProgramDir(char *buffer)
{
    Recorder r("HostProgramDir", buffer);
    // No size is passed in, so the caller's buffer must hold HOST_MAXPATH bytes; HostDataDir and
    // HostPathJoin rely on the same rule.
    hostdouble::copyOut(r.h.programDir, buffer, HOST_MAXPATH);
}

void HostDataDir(char *buffer)
{
    Recorder r("HostDataDir", buffer);
    hostdouble::copyOut(r.h.dataDir, buffer, HOST_MAXPATH);
}

// Joins the way the real runtime does on Linux: "\" becomes "/", one separator between.
void HostPathJoin(const char *directory, const char *name, char *out)
{
    Recorder r("HostPathJoin", directory, name, out);
    std::string joined = directory ? directory : "";
    std::string tail = name ? name : "";
    std::replace(joined.begin(), joined.end(), '\\', '/');
    std::replace(tail.begin(), tail.end(), '\\', '/');
    // Separators are stripped from both sides of the seam before one is put back, so "/srv/" and
    // "\sub\a.txt" give "/srv/sub/a.txt".
    while (!joined.empty() && joined.back() == '/')
        joined.pop_back();
    size_t skip = tail.find_first_not_of('/');
    // A name made only of separators counts as empty; calling substr with npos would throw.
    tail = skip == std::string::npos ? "" : tail.substr(skip);
    joined = tail.empty() ? joined : joined + "/" + tail;
    hostdouble::copyOut(joined, out, HOST_MAXPATH);
}

int HostPathIsFull(const char *path)
{
    Recorder r("HostPathIsFull", path);
    if (r.scripted)
        return (int)*r.scripted;
    // Accepts a leading separator of either kind or a colon in second place, as in "C:". The test
    // of path[0] before path[1] keeps an empty string from being read past its terminator.
    return path && (path[0] == '/' || path[0] == '\\' || (path[0] && path[1] == ':'));
}

HostStatus HostFileCheck(const char *path, uint32_t *outIsDirectory)
{
    Recorder r("HostFileCheck", path, outIsDirectory);
    if (r.scripted)
        return (HostStatus)*r.scripted;
    // The path is looked up exactly as given, with no change of separators, so a test must list it
    // in the form the caller uses. Directories are tried first.
    std::string p = path ? path : "";
    if (r.h.directories.count(p)) {
        *outIsDirectory = 1;
        return 0;
    }
    if (r.h.files.count(p)) {
        *outIsDirectory = 0;
        return 0;
    }
    return 0x0103; /* file not found */
}

HostStatus HostLoadLibrary(const char *name, uint32_t flags, HostLibrary *outLibrary, void *reserved)
{
    Recorder r("HostLoadLibrary", name, flags, outLibrary, reserved);
    if (r.scripted)
        return (HostStatus)*r.scripted;
    // An empty library list lets every name load. Once a test lists one, names outside the list
    // fail.
    if (!r.h.libraries.empty() && !r.h.libraries.count(name ? name : ""))
        return 0x0104; /* library not found */
    *outLibrary = (HostLibrary)(uintptr_t)0x11B;
    return 0;
}

HostStatus HostLibraryProc(HostLibrary library, const char *name, void **outAddress)
{
    Recorder r("HostLibraryProc", (const void *)library, name, outAddress);
    if (r.scripted)
        return (HostStatus)*r.scripted;
    // Symbols are looked up in one table whatever library is passed, since every load hands out
    // the same handle.
    auto symbol = name ? r.h.librarySymbols.find(name) : r.h.librarySymbols.end();
    if (symbol == r.h.librarySymbols.end())
        return 0x0105; /* symbol not found */
    *outAddress = symbol->second;
    return 0;
}

// ---------------------------------------------------------------- Memory

HostStatus HostMemAlloc(size_t size, void **outPointer)
{
    Recorder r("HostMemAlloc", size, outPointer);
    if (r.scripted)
        return (HostStatus)*r.scripted;
    // The limit applies to each request by itself, not to the sum of live blocks.
    if (size > r.h.allocationLimit)
        return 0x0106; /* insufficient memory */
    *outPointer = malloc(size ? size : 1);
    return *outPointer ? 0 : 0x0106;
}

// The pointer goes to free, so it must come from HostMemAlloc or be null.
void HostMemFree(void *pointer)
{
    Recorder r("HostMemFree", pointer);
    free(pointer);
}

// Plain UTF-16 to UTF-8, as the runtime does it: pairs joined, lone surrogates U+FFFD.
uint32_t HostTranslate(const uint16_t *text, uint32_t byteLength, char *buffer, uint32_t size)
{
    Recorder r("HostTranslate", text, byteLength, buffer, size);
    // An odd last byte is ignored: 7 bytes are read as 3 units.
    uint32_t units = byteLength / 2, out = 0;
    for (uint32_t i = 0; i < units; i++) {
        uint32_t c = text[i];
        // The bound on i + 1 is tested before the next unit is read, so a high surrogate at the
        // very end is treated as a lone one.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra step of i skips the low half just used.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        char bytes[4];
        uint32_t n;
        if (c < 0x80) {
            bytes[0] = (char)c;
            n = 1;
        } else if (c < 0x800) {
            // The shift binds tighter than the or, so U+00E9 gives C3 A9: the upper bits go in the
            // lead byte and the low six in the next.
            bytes[0] = (char)(0xC0 | c >> 6);
            bytes[1] = (char)(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            bytes[0] = (char)(0xE0 | c >> 12);
            bytes[1] = (char)(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = (char)(0x80 | (c & 0x3F));
            n = 3;
        } else {
            bytes[0] = (char)(0xF0 | c >> 18);
            bytes[1] = (char)(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = (char)(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = (char)(0x80 | (c & 0x3F));
            n = 4;
        }
        // A character is written whole or not at all. With size 4, two three-byte characters yield
        // only the first and a result of 3. No terminator is added, so the caller must use the
        // returned length.
        if (out + n > size)
            break;
        memcpy(buffer + out, bytes, n);
        out += n;
    }
    return out;
}

// ---------------------------------------------------------------- Queues

HostStatus HostQueueCreate(const char *name, uint32_t quota, uint32_t options)
{
    Recorder r("HostQueueCreate", name, quota, options);
    if (r.scripted)
        return (HostStatus)*r.scripted;
    std::string n = name ? name : "";
    if (r.h.records.queues.count(n))
        return HOST_ERR_QUEUE_EXISTS;
    r.h.records.queues[n];
    return 0;
}

HostStatus HostQueueOpen(const char *name, uint32_t options, HostHandle *outQueue)
{
    Recorder r("HostQueueOpen", name, options, outQueue);
    if (r.scripted)
        return (HostStatus)*r.scripted;
    std::string n = name ? name : "";
    if (!r.h.records.queues.count(n))
        return HOST_ERR_QUEUE_ABSENT;
    // Each open gets its own handle leading to the same named queue, so closing one does not
    // affect the others.
    HostHandle h = r.h.records.nextHandle++;
    r.h.records.openQueues[h] = n;
    *outQueue = h;
    return 0;
}

HostStatus HostQueuePut(HostHandle queue, uint16_t priority, const void *bytes, uint16_t length, uint32_t options)
{
    Recorder r("HostQueuePut", queue, priority, bytes, length, options);
    // Built with an explicit length so that zero bytes inside the message survive.
    std::string message = bytes ? std::string((const char *)bytes, length) : std::string();
    // Stored as argument 5, ahead of the scripted check, so a test can see the content of a put
    // that was made to fail.
    r.h.records.calls.back().args.push_back(message);
    if (r.scripted)
        return (HostStatus)*r.scripted;
    auto q = r.h.records.openQueues.find(queue);
    if (q == r.h.records.openQueues.end())
        return HOST_ERR_QUEUE_HANDLE;
    // Goes to the list read by messagesPut, not to the waiting messages, so HostQueueGet does not
    // return what was put here.
    r.h.records.puts[q->second].push_back(message);
    return 0;
}

HostStatus HostQueueGet(HostHandle queue, void *buffer, uint16_t size, uint32_t options, uint32_t timeout, uint16_t *outLength)
{
    Recorder r("HostQueueGet", queue, buffer, size, options, timeout, outLength);
    if (r.scripted)
        return (HostStatus)*r.scripted;
    auto q = r.h.records.openQueues.find(queue);
    if (q == r.h.records.openQueues.end())
        return HOST_ERR_QUEUE_HANDLE;
    auto &waiting = r.h.records.queues[q->second].waiting;
    // Answers at once whatever the timeout says; an empty queue never blocks the test.
    if (waiting.empty())
        return HOST_ERR_QUEUE_EMPTY;
    std::string message = waiting.front();
    // The message leaves the queue before it is copied, so the part cut off by a small buffer is
    // gone and the next call gets the next message. Scripted answers return earlier and leave the
    // queue untouched.
    waiting.pop_front();
    // As the runtime does: a message longer than the buffer arrives cut.
    const size_t delivered = message.size() < size ? message.size() : size;
    memcpy(buffer, message.data(), delivered);
    *outLength = (uint16_t)delivered;
    return 0;
}

HostStatus HostQueueClose(HostHandle queue, uint32_t options)
{
    Recorder r("HostQueueClose", queue, options);
    if (r.scripted)
        return (HostStatus)*r.scripted;
    // erase reports how many entries it removed, so closing the same handle twice gives
    // HOST_ERR_QUEUE_HANDLE the second time. The named queue and its messages remain.
    return r.h.records.openQueues.erase(queue) ? 0 : HOST_ERR_QUEUE_HANDLE;
}

int HostQueueQuitPending(HostHandle queue)
{
    Recorder r("HostQueueQuitPending", queue);
    if (r.scripted)
        return (int)*r.scripted;
    auto q = r.h.records.openQueues.find(queue);
    return q != r.h.records.openQueues.end() && r.h.records.queues[q->second].quitRequested;
}

// ------------------------------------------------------------ Extensions

HostStatus HostExtensionRecursionId(uint16_t *outId)
{
    Recorder r("HostExtensionRecursionId", outId);
    if (r.scripted)
        return (HostStatus)*r.scripted;
    *outId = r.h.recursionId;
    return 0;
}

// Stores the callback without ever calling it; a test takes it from registrations() to fire the
// event itself.
HostStatus HostExtensionRegister(uint16_t eventId, uint16_t phase, HostEventCallback callback, uint16_t recursionId,
                                 HostHandle *outHandle)
{
    Recorder r("HostExtensionRegister", eventId, phase, (const void *)callback, recursionId, outHandle);
    if (r.scripted)
        return (HostStatus)*r.scripted;
    HostHandle h = r.h.records.nextHandle++;
    *outHandle = h;
    r.h.records.registrations.push_back({eventId, phase, callback, recursionId, h});
    return 0;
}

HostStatus HostExtensionDeregister(HostHandle registration)
{
    Recorder r("HostExtensionDeregister", registration);
    if (r.scripted)
        return (HostStatus)*r.scripted;
    auto &regs = r.h.records.registrations;
    auto it = std::find_if(regs.begin(), regs.end(), [&](auto &g) { return g.handle == registration; });
    if (it == regs.end())
        return 0x0107; /* no such registration */
    // Removing by iterator keeps the remaining registrations in the order they were made.
    regs.erase(it);
    return 0;
}

// ------------------------------------------------------------- Databases

HostStatus HostDbPath(HostHandle database, char *buffer, char *second)
{
    Recorder r("HostDbPath", database, buffer, second);
    if (r.scripted)
        return (HostStatus)*r.scripted;
    auto db = r.h.records.databases.find(database);
    if (db == r.h.records.databases.end())
        return 0x0108; /* invalid database handle */
    hostdouble::copyOut(db->second, buffer, HOST_MAXPATH);
    return 0;
}

HostStatus HostNoteInfo(HostHandle note, uint16_t selector, uint32_t *out)
{
    Recorder r("HostNoteInfo", note, selector, out);
    if (r.scripted)
        return (HostStatus)*r.scripted;
    auto n = r.h.records.notes.find(note);
    if (n == r.h.records.notes.end())
        return 0x0109; /* invalid note handle */
    if (selector == HOST_NOTE_INFO_DATABASE)
        *out = n->second.database;
    else if (selector == HOST_NOTE_INFO_NOTEID)
        *out = n->second.noteId;
    else
        return 0x010A; /* unknown selector */
    return 0;
}

// Tests only whether the item exists. The name must be zero-terminated, because nameLength is
// recorded but not used to limit the comparison.
HostStatus HostItemInfo(HostHandle note, const char *name, uint16_t nameLength, void *r1, void *r2, void *r3, void *r4)
{
    Recorder r("HostItemInfo", note, name, nameLength, r1, r2, r3, r4);
    if (r.scripted)
        return (HostStatus)*r.scripted;
    return hostdouble::itemEntries(r.h, note, name) ? 0 : 0x010B; /* item not found */
}

HostStatus HostItemText(HostHandle note, const char *name, char *buffer, uint16_t maxLength)
{
    Recorder r("HostItemText", note, name, buffer, maxLength);
    if (r.scripted)
        return (HostStatus)*r.scripted;
    auto entries = hostdouble::itemEntries(r.h, note, name);
    if (!entries)
        return 0x010B;
    // Only the first entry is delivered, and an item without entries succeeds with empty text.
    // maxLength leaves out the terminator, so the buffer needs maxLength + 1 bytes.
    hostdouble::copyOut(entries->empty() ? "" : entries->front(), buffer, (size_t)maxLength + 1);
    return 0;
}

uint16_t HostItemTextCount(HostHandle note, const char *name)
{
    Recorder r("HostItemTextCount", note, name);
    if (r.scripted)
        return (uint16_t)*r.scripted;
    auto entries = hostdouble::itemEntries(r.h, note, name);
    // A missing item and an item without entries both count as 0; HostItemInfo tells them apart.
    return entries ? (uint16_t)entries->size() : 0;
}

uint16_t HostItemTextEntry(HostHandle note, const char *name, uint16_t index, char *buffer, uint16_t maxLength)
{
    Recorder r("HostItemTextEntry", note, name, index, buffer, maxLength);
    auto entries = hostdouble::itemEntries(r.h, note, name);
    // Entries are numbered from 0. A missing item or an index past the end gives empty text and,
    // unless scripted, a length of 0.
    std::string text = entries && index < entries->size() ? (*entries)[index] : "";
    hostdouble::copyOut(text, buffer, (size_t)maxLength + 1);
    if (r.scripted)
        return (uint16_t)*r.scripted;
    return (uint16_t)std::min<size_t>(text.size(), maxLength);
}

HostStatus HostItemQuery(HostHandle note, HostItemBlockId blockId, char *buffer, uint16_t maxLength, uint16_t *outLength,
                         void *r1, void *r2, void *r3, void *r4)
{
    Recorder r("HostItemQuery", note, blockId.pool, blockId.block, buffer, maxLength, outLength, r1, r2, r3, r4);
    auto name = r.h.records.itemNames.find(hostdouble::blockKey(blockId.pool, blockId.block));
    if (r.scripted) {
        // A scripted status still reports the name's length if the block is known, but the buffer
        // is not written.
        if (outLength && name != r.h.records.itemNames.end())
            *outLength = (uint16_t)name->second.size();
        return (HostStatus)*r.scripted;
    }
    if (name == r.h.records.itemNames.end())
        return 0x010C; /* no such item block */
    size_t n = std::min<size_t>(name->second.size(), maxLength);
    // Copied without a terminator. The length reported below is that of the full name, so a
    // 40-byte name with maxLength 32 copies 32 bytes and reports 40.
    memcpy(buffer, name->second.data(), n);
    if (outLength)
        *outLength = (uint16_t)name->second.size();
    return 0;
}

HostStatus HostTimeToText(const void *intlFormat, const void *textFormat, const HostTime *time, char *buffer, uint16_t maxLength,
                          uint16_t *outLength)
{
    // The two time words are recorded as values instead of a pointer, with 0 for both when time is
    // null.
    Recorder r("HostTimeToText", intlFormat, textFormat, time ? time->words[0] : 0, time ? time->words[1] : 0, buffer, maxLength,
               outLength);
    if (r.scripted)
        return (HostStatus)*r.scripted;
    if (!time)
        return 0x010D;
    auto text = r.h.records.timeTexts.find(hostdouble::timeKey(time->words[0], time->words[1]));
    if (text == r.h.records.timeTexts.end())
        return 0x010D; /* time not convertible */
    // The text is cut to maxLength and carries no terminator; outLength reports the bytes actually
    // copied.
    size_t n = std::min<size_t>(text->second.size(), maxLength);
    memcpy(buffer, text->second.data(), n);
    *outLength = (uint16_t)n;
    return 0;
}

uint32_t HostHandleNumber(uint32_t value)
{
    Recorder r("HostHandleNumber", value);
    if (r.scripted)
        return *r.scripted;
    auto n = r.h.records.handleNumbers.find(value);
    // Without a number from setHandleNumber the result is derived from the input: 7 gives 1007.
    return n == r.h.records.handleNumbers.end() ? value + 1000 : n->second;
}

// --------------------------------------------------------------- Process

uint32_t HostProcessFileName(char *buffer, uint32_t size)
{
    Recorder r("HostProcessFileName", buffer, size);
    // Behaves like a raw system read: no terminator is added, and a name longer than size is cut,
    // so a result equal to size may mean an incomplete name. A scripted answer is not consulted
    // here.
    uint32_t n = (uint32_t)std::min<size_t>(r.h.processFileName.size(), size);
    memcpy(buffer, r.h.processFileName.data(), n);
    return n;
}

}  // extern "C"
