// host_double.h - a scriptable host for unit tests of the deliverables.
//
// Link the library `host_double` in place of the host runtime (and in place of
// host_process_name). It implements every operation of host/host.h against an
// in-memory host world, records every call with its arguments (texts copied),
// and lets a test script results:
//
//     hostdouble::Host& h = hostdouble::reset();
//     HostHandle db = h.addDatabase("C:\\srv\\data\\sales");
//     h.answers("HostDbPath", 1);                  // host answers HostDbPath with status 1
//     ... run the code under test ...
//     EXPECT_TRUE(h.messagesPut("MQ$VELA").empty()); // expect no message
//
// Scripted answers replace what the operation would return and make it do
// nothing else (outputs stay untouched), so a scripted failure looks like the
// host refusing the call. `answers` holds for every call, `answersOnCall` for
// the Nth call of that operation (1-based) and wins over `answers`.
#ifndef HOST_TESTING_HOST_DOUBLE_H
#define HOST_TESTING_HOST_DOUBLE_H

#include "host/host.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace hostdouble {

// One recorded call: the operation's name and its arguments rendered as text
// (numbers in decimal, texts copied, null pointers as "(null)", other
// pointers as "ptr").
struct Call {
    std::string op;
    std::vector<std::string> args;
    const std::string &arg(size_t index) const;
};

// HostLogById (id and status as given, text formatted from the catalogue) and
// HostLogText (id 0, status 0, the text).
struct LogEntry {
    unsigned id = 0;
    unsigned status = 0;
    std::string text;
};

// HostStatusById: the id and the formatted text, in order.
struct StatusEntry {
    unsigned id = 0;
    std::string text;
};

struct Registration {
    uint16_t eventId = 0;
    uint16_t phase = 0;
    HostEventCallback callback = nullptr;
    uint16_t recursionId = 0;
    HostHandle handle = 0;
};

struct Note {
    HostHandle database = 0;
    uint32_t noteId = 0;
    std::map<std::string, std::vector<std::string>> items;  // item name -> text entries
};

struct Queue {
    std::deque<std::string> waiting;  // messages a HostQueueGet will return
    bool quitRequested = false;
};

class Host {
  public:
    // --- scripting -----------------------------------------------------
    Host &answers(const std::string &op, uint32_t value);
    Host &answersOnCall(const std::string &op, int n, uint32_t value);

    // --- what happened -------------------------------------------------
    std::vector<Call> calls() const;
    std::vector<Call> callsTo(const std::string &op) const;
    size_t count(const std::string &op) const;
    bool called(const std::string &op) const { return count(op) != 0; }
    // Names of the operations called, in order (handy for call-order checks).
    std::vector<std::string> callOrder() const;
    std::vector<LogEntry> logs() const;
    std::vector<unsigned> loggedIds() const;
    std::vector<StatusEntry> statusTexts() const;
    // Every message put, per queue name, in order (bytes exactly as put).
    std::vector<std::string> messagesPut(const std::string &queueName) const;
    std::vector<Registration> registrations() const;
    // Text printed by nothing: the double never prints; tests read logs().

    // --- the host's world (set before the code under test runs) -------
    std::string programDir = "/host/program";
    std::string dataDir = "/host/data";
    std::string processFileName = "/opt/host/hserver";  // HostProcessFileName
    std::map<std::string, std::string> config;  // HostConfigGet, names case-blind
    std::map<std::string, std::string> env;     // HostEnvGet
    std::map<unsigned, std::string> catalogue;  // texts by id for HostLogById/HostStatusById/HostLoadString
    std::set<std::string> files;                // HostFileCheck: exists, not a directory
    std::set<std::string> directories;          // HostFileCheck: exists, a directory
    std::map<std::string, void *> librarySymbols;  // HostLibraryProc answers by symbol name
    std::set<std::string> libraries;               // HostLoadLibrary succeeds for these names (empty: for every name)
    int idleStopAfter = 1;            // HostIdleDelay answers nonzero from this call on (1-based; 0: never)
    bool secondsElapsed = false;      // HostSecondsElapsed
    bool dayElapsed = false;          // HostDayElapsed
    size_t allocationLimit = SIZE_MAX;  // HostMemAlloc fails above this size
    uint16_t recursionId = 7;         // HostExtensionRecursionId

    HostHandle addDatabase(const std::string &path);
    HostHandle addNote(HostHandle database, uint32_t noteId);
    void setItem(HostHandle note, const std::string &name, std::vector<std::string> entries);
    void setItemName(uint32_t pool, uint16_t block, const std::string &name);
    void setTimeText(uint32_t word0, uint32_t word1, const std::string &text);
    void setHandleNumber(uint32_t value, uint32_t number);  // unset values answer value + 1000
    // Queues: live ones exist for HostQueueOpen; messages pushed here are what the reader gets.
    void createQueue(const std::string &name);
    void pushMessage(const std::string &queueName, const std::string &bytes);
    void requestQuit(const std::string &queueName);
    bool queueExists(const std::string &name) const;

    // The implementation's records; tests use the accessors above.
    struct Records {
        std::map<std::string, uint32_t> always;
        std::map<std::pair<std::string, int>, uint32_t> onCall;
        std::map<std::string, int> callCounts;
        std::vector<Call> calls;
        std::vector<LogEntry> logs;
        std::vector<StatusEntry> statusTexts;
        std::map<std::string, std::vector<std::string>> puts;
        std::map<std::string, Queue> queues;
        std::map<HostHandle, std::string> openQueues;  // handle -> queue name
        std::map<HostHandle, std::string> databases;   // handle -> path
        std::map<HostHandle, Note> notes;
        std::map<uint64_t, std::string> itemNames;     // (block << 32 | pool) -> name
        std::map<uint64_t, std::string> timeTexts;     // (word1 << 32 | word0) -> text
        std::map<uint32_t, uint32_t> handleNumbers;
        std::vector<Registration> registrations;
        HostHandle nextHandle = 100;
        int idleCalls = 0;
        HostHandle statusLine = 0;
    };
    Records records;
    mutable std::recursive_mutex lock;
};

// The process-wide double, fresh: every script, record and world setting cleared.
Host &reset();
// The process-wide double as it is.
Host &host();

}  // namespace hostdouble

#endif
