// worker.cpp - the worker process: command loop, event raising, hook calls,
// and the flood and pace drivers used by the load test and the benchmark.
#include "worker.h"

#include "event_args.h"
#include "event_catalogue.h"
#include "library_loader.h"
#include "platform/runtime/host_server.h"
#include "store.h"
#include "words.h"

#include <atomic>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace hostserver {

namespace {

// A worker process takes one command line at a time from standard input and answers each with one
// line. RunWorker brings up the host runtime, fills the store and loads the libraries before it
// reads any command. Execute splits the line and picks a handler by its first word, and the
// handler's string becomes the answer. Events go through HostServerRaiseEvent, while hook calls go
// straight to the entry of each loaded driver. The handlers share one Worker, which holds the
// store, the libraries and the worker's number.
struct Worker {
    int index = 0;
    Store store;
    LoadedLibraries libraries;
    explicit Worker(std::string dataDir) : store(std::move(dataDir)) {}
};

std::string Raise(Worker &w, uint16_t eventId, uint16_t status, const std::vector<std::string> &argWords, bool defaults)
{
    // An id missing from the catalogue is still raised, with phase 2 and no slot table for
    // BuildSlots to go by.
    const HostEventKind *kind = FindHostEvent(eventId);
    uint16_t phase = kind ? kind->phase : 2;
    std::vector<std::string> words = argWords;
    // The defaults replace argWords only for a catalogued event; any other keeps the words it was
    // given, which from Execute means none.
    if (defaults && kind != nullptr)
        words = SplitWords(kind->defaultArgs).words;
    EventArgs args;
    std::string error;
    if (!BuildSlots(words, w.store, &args, &error, kind ? kind->slots : nullptr))
        return "error " + error;
    // An event without arguments passes an explicit null, since data() of an empty vector need not
    // be null.
    uint32_t called = HostServerRaiseEvent(eventId, phase, status, args.slots.empty() ? nullptr : args.slots.data(),
                                           (uint32_t)args.slots.size());
    // Reaching no callback still counts as "ok", so RaiseAll sees a failure only when the
    // arguments cannot be built.
    if (called == 0)
        return "ok event " + std::to_string(eventId) + ": nothing registered for it, nothing reached";
    return "ok event " + std::to_string(eventId) + " reached " + std::to_string(called) + " callback(s)";
}

// words: hook open|update TEXT DBSLOT NOTEID NOTESLOT FLAGS, each in the
// argument syntax (TEXT t:... or null, FLAGS a number or, for an update, null):
// the hook callbacks with exactly these values, known to the store or not.
std::string RawHook(Worker &w, const std::vector<std::string> &words)
{
    bool open = words[1] == "open";
    EventArgs args;
    std::string error;
    // Without "hook" and the verb, TEXT is word 0 and FLAGS is word 4.
    std::vector<std::string> argWords(words.begin() + 2, words.end());
    if (argWords.size() != 5 || !BuildSlots(argWords, w.store, &args, &error))
        return "error hook open|update TEXT DBSLOT NOTEID NOTESLOT FLAGS" + (error.empty() ? "" : ": " + error);
    const char *text = (const char *)(uintptr_t)args.slots[0];
    // A null FLAGS is recognised by the typed word, not by the slot's value. Only an update uses
    // this, because an open takes its flags by value.
    bool nullFlags = argWords[4] == "null";
    // Only the low 16 bits are kept: a slot of 0x10003 gives flags 3.
    uint16_t flags = (uint16_t)args.slots[4];
    int called = 0;
    for (HookDriver *driver : w.libraries.hookDrivers) {
        if (open) {
            if (auto proc = (NoteOpenProc)HookEntry(*driver, kHookOffsetNoteOpen)) {
                proc(driver->vector, text, 0, args.slots[1], (uint32_t)args.slots[2], args.slots[3], flags);
                ++called;
            }
        } else if (auto proc = (NoteUpdateProc)HookEntry(*driver, kHookOffsetNoteUpdate)) {
            // Each driver gets a fresh copy, so one that writes through the pointer does not
            // change what the next one sees.
            uint16_t updateFlags = flags;
            proc(driver->vector, text, 0, args.slots[1], (uint32_t)args.slots[2], args.slots[3],
                 nullFlags ? nullptr : &updateFlags);
            ++called;
        }
    }
    return "ok hook " + words[1] + " reached " + std::to_string(called) + " driver(s)";
}

// words: hook open|update DB ID [FLAGS [TEXT]]
std::string Hook(Worker &w, const std::vector<std::string> &words)
{
    // Seven words are the verb pair plus five raw arguments. The first of them must look like a
    // TEXT, otherwise the line is read as DB ID [FLAGS [TEXT]].
    if (words.size() == 7 && (words[1] == "open" || words[1] == "update") &&
        (words[2].rfind("t:", 0) == 0 || words[2] == "null"))
        return RawHook(w, words);
    if (words.size() < 4 || (words[1] != "open" && words[1] != "update"))
        return "error hook open|update DB ID [FLAGS [TEXT]]";
    // The check above leaves only two verbs, so "not open" means update from here on.
    bool open = words[1] == "open";
    HostHandle db = 0, note = 0;
    long long id = 0;
    // The upper limit on the id makes the later casts to 32 bits lossless. Database and note must
    // both be in the store; only RawHook can pass unknown ones.
    if (!w.store.Database(words[2], &db) || !ParseInteger(words[3], 0, UINT32_MAX, &id) ||
        !w.store.Note(words[2], (uint32_t)id, &note))
        return "error unknown note " + words[2] + "/" + words[3];
    bool nullFlags = false;
    // Without FLAGS an open is sent 1 and an update 0.
    long long flags = open ? 1 : 0;
    if (words.size() > 4) {
        // "null" is accepted for an update only; for an open it falls through to ParseInteger and
        // is refused as bad flags.
        if (!open && words[4] == "null")
            nullFlags = true;
        else if (!ParseInteger(words[4], 0, 0xFFFF, &flags))
            return "error bad flags " + words[4];
    }
    std::string text = words.size() > 5 ? words[5] : "admin";
    int called = 0;
    for (HookDriver *driver : w.libraries.hookDrivers) {
        if (open) {
            // A driver without an entry at this offset is skipped and not counted, so the answer
            // can be "ok" with 0 drivers.
            if (auto proc = (NoteOpenProc)HookEntry(*driver, kHookOffsetNoteOpen)) {
                proc(driver->vector, text.c_str(), 0, db, (uint32_t)id, note, (uint16_t)flags);
                ++called;
            }
        } else if (auto proc = (NoteUpdateProc)HookEntry(*driver, kHookOffsetNoteUpdate)) {
            uint16_t updateFlags = (uint16_t)flags;
            proc(driver->vector, text.c_str(), 0, db, (uint32_t)id, note, nullFlags ? nullptr : &updateFlags);
            ++called;
        }
    }
    return "ok hook " + words[1] + " reached " + std::to_string(called) + " driver(s)";
}

std::string RaiseAll(Worker &w)
{
    int events = 0, failed = 0;
    std::string failures;
    // The table ends at the row whose slots pointer is null.
    for (const HostEventKind *row = kHostEvents; row->slots != nullptr; ++row) {
        std::string reply = Raise(w, row->eventId, 0, {}, true);
        ++events;
        if (reply.rfind("ok", 0) != 0) {
            ++failed;
            failures.append(" ").append(std::to_string(row->eventId));
        }
    }
    // Both hook calls need note 812 of "sales" in the store. Without it the command answers
    // "error", although the events before it have already been raised.
    std::string open = Hook(w, {"hook", "open", "sales", "812", "1"});
    std::string update = Hook(w, {"hook", "update", "sales", "812", "3"});
    if (failed != 0 || open.rfind("ok", 0) != 0 || update.rfind("ok", 0) != 0)
        return "error raise-all: failed events" + failures + "; " + open + "; " + update;
    return "ok raised " + std::to_string(events) + " events and 2 hook events";
}

int64_t NowNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// Each thread builds its own record on its own stack: nothing is shared but
// the counter of raised events.
std::string Flood(Worker &w, const std::vector<std::string> &words)
{
    long long count = 0, threads = 0;
    if (words.size() < 3 || !ParseInteger(words[1], 0, 1000000000, &count) || !ParseInteger(words[2], 1, 256, &threads))
        return "error flood COUNT THREADS";
    std::atomic<uint64_t> raised{0};
    std::vector<std::thread> pool;
    for (long long t = 0; t < threads; ++t) {
        // The first count % threads threads take one event more, so the shares add up to count: 10
        // events over 3 threads give 4, 3 and 3.
        long long share = count / threads + (t < count % threads ? 1 : 0);
        // The thread number and share are captured by value because they change or end with each
        // turn of the loop, while w and the counter outlive the joined threads.
        pool.emplace_back([&, t, share] {
            char text[96];
            // The slot holds the address of the buffer, so rewriting the text is enough for the
            // next event.
            uint64_t slot[1] = {(uint64_t)(uintptr_t)text};
            for (long long i = 0; i < share; ++i) {
                snprintf(text, sizeof text, "flood %d %lld %lld", w.index, t, i);
                HostServerRaiseEvent(4, 2, 0, slot, 1);
                // Relaxed order is enough for a plain total, as the joins come before it is read.
                raised.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (auto &thread : pool)
        thread.join();
    return "ok raised " + std::to_string(raised.load());
}

// Paced events 4 whose text carries the send time in nanoseconds of the
// realtime clock: "pace WORKER SEQ SENDNS". The schedule is absolute, so a
// late send is followed by quicker ones; the answer tells the rate reached.
std::string Pace(Worker &w, const std::vector<std::string> &words)
{
    long long rate = 0, count = 0;
    if (words.size() < 3 || !ParseInteger(words[1], 1, 10000000, &rate) || !ParseInteger(words[2], 0, 1000000000, &count))
        return "error pace RATE COUNT";
    // The default timer slack (50 us) would stretch every wait at high rates.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    // The rate limit of 10000000 keeps this at 100 ns or more, never 0. Fractions are dropped: a
    // rate of 3 gives 333333333 ns.
    const int64_t interval = 1000000000LL / rate;
    timespec start, next;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // The first event is due at once, so 10 events at a rate of 10 take about 0.9 s, not 1 s.
    next = start;
    char text[96];
    uint64_t slot[1] = {(uint64_t)(uintptr_t)text};
    for (long long i = 0; i < count; ++i) {
        // Sleeping costs more than the shortest intervals: those are waited out awake.
        if (interval >= 50000)
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        else
            for (timespec now;;) {
                clock_gettime(CLOCK_MONOTONIC, &now);
                if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec >= next.tv_nsec))
                    break;
            }
        snprintf(text, sizeof text, "pace %d %lld %" PRId64, w.index, i, NowNanoseconds());
        HostServerRaiseEvent(4, 2, 0, slot, 1);
        next.tv_nsec += interval;
        // Carries into the seconds: 999950000 + 100000 ns becomes 50000 ns of the next second.
        // Without it clock_nanosleep would refuse the time as invalid.
        while (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
    }
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    // The nanosecond part may be negative and still adds up: from 5.9 s to 7.1 s is 2 - 0.8 = 1.2
    // s.
    double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    char answer[128];
    snprintf(answer, sizeof answer, "ok raised %lld in %.3f s", count, seconds);
    return answer;
}

std::string Execute(Worker &w, const std::string &line, bool *quit)
{
    Words split = SplitWords(line);
    if (!split.error.empty())
        return "error " + split.error;
    const auto &words = split.words;
    // Blank and comment lines are answered too, because the server waits for one answer to every
    // line it sends.
    if (words.empty())
        return "ok";
    const std::string &cmd = words[0];
    if (cmd == "def") {
        std::string error;
        return w.store.Define(words, &error) ? "ok" : "error " + error;
    }
    if (cmd == "raise") {
        long long id = 0, status = 0;
        if (words.size() < 2 || !ParseInteger(words[1], 0, 65535, &id))
            return "error raise ID [status=N] [ARG...]";
        size_t first = 2;
        // The status is recognised only directly after the id; further on, the same word is taken
        // as an argument.
        if (words.size() > 2 && words[2].rfind("status=", 0) == 0) {
            if (!ParseInteger(words[2].substr(7), 0, 65535, &status))
                return "error bad " + words[2];
            first = 3;
        }
        std::vector<std::string> argWords(words.begin() + (long)first, words.end());
        // No argument words means the default arguments, so "raise 4 status=1" sends the defaults
        // with status 1.
        return Raise(w, (uint16_t)id, (uint16_t)status, argWords, argWords.empty());
    }
    if (cmd == "raise-all")
        return RaiseAll(w);
    if (cmd == "hook")
        return Hook(w, words);
    if (cmd == "flood")
        return Flood(w, words);
    if (cmd == "pace")
        return Pace(w, words);
    if (cmd == "store")
        return "ok " + w.store.Describe();
    if (cmd == "quit") {
        *quit = true;
        return "ok";
    }
    return "error unknown worker command " + cmd;
}

}  // namespace

int RunWorker(int argc, char **argv)
{
    HostStatus status = HostRuntimeInit(argc, argv);
    if (status != 0) {
        std::printf("error HostRuntimeInit failed with status %u\n", (unsigned)status);
        // Standard output is a pipe under the server and so fully buffered; the flush delivers
        // this line, which the server reads as the greeting.
        std::fflush(stdout);
        return 1;
    }
    char programDir[HOST_MAXPATH] = {0};
    char dataDir[HOST_MAXPATH] = {0};
    HostProgramDir(programDir);
    HostDataDir(dataDir);

    Worker w(dataDir);
    std::vector<std::string> extensions, hookDrivers;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option takes the next word as its value whatever it looks like; one at the very end
        // without a value is ignored.
        if (a == "--worker" && i + 1 < argc)
            w.index = std::atoi(argv[++i]);
        else if (a == "--extension" && i + 1 < argc)
            extensions.push_back(argv[++i]);
        else if (a == "--hook-driver" && i + 1 < argc)
            hookDrivers.push_back(argv[++i]);
    }
    w.store.DefineDefaults();
    LoadLibraries(programDir, extensions, hookDrivers, &w.libraries);
    // Printed after loading, so that the count includes what the libraries registered while they
    // were loaded.
    std::printf("ok worker %d pid %d loaded%s registrations=%u\n", w.index, (int)getpid(), w.libraries.report.c_str(),
                HostServerRegistrationCount());
    std::fflush(stdout);

    std::string line;
    bool quit = false;
    // End of input ends the loop just as "quit" does, so a closed command pipe also leads to the
    // orderly unloading below.
    while (!quit && std::getline(std::cin, line)) {
        // Line breaks in the reply are then turned into blanks; the server would take the rest of
        // a broken reply as the answer to its next command.
        std::string reply = Execute(w, line, &quit);
        for (char &c : reply)
            if (c == '\n')
                c = ' ';
        std::printf("%s\n", reply.c_str());
        std::fflush(stdout);
    }
    // The libraries go while the host runtime is still up; the runtime is ended last.
    UnloadLibraries(&w.libraries);
    HostRuntimeTerm();
    return 0;
}

}  // namespace hostserver
