// console.cpp - command dispatch of the server console. The database and mail
// operations become "def" lines for every worker (so every worker's store
// holds the same databases and notes) and raise lines for one worker.
#include "console.h"

#include "event_catalogue.h"
#include "platform/runtime/host_server.h"
#include "words.h"

#include <climits>
#include <cstdio>
#include <fstream>
#include <strings.h>
#include <time.h>
#include <unistd.h>

namespace hostserver {

// One console verb: how many words it takes (the verb included; -1: any
// number), the usage line, what it does, an example that works as written
// in the shipped configuration (in the order the examples are listed), and
// the member that runs it. A row without text is left out of help.
struct Console::Command {
    // Execute compares this with the typed word in lower case, so entries are written in lower
    // case. An empty verb marks a row that only adds to the help, and nullptr ends the table.
    const char *verb;
    // Execute checks both limits before it runs a member, which is why the members read w[1] or
    // w[2] without a check of their own.
    int minWords;
    int maxWords;
    const char *usage;
    const char *text;
    const char *example;
};

namespace {

// A new verb needs a row here and one in kRunners in Execute, with the count asserted there
// raised. With a row here alone it shows in the help but is answered as an unknown command.
const Console::Command kCommands[] = {
    {"help", 1, 1, "help", "these lines", "help"},
    {"show", 2, 2, "show tasks|queues|events|store", "tasks and status lines, queues, event catalogue, store",
     "show tasks"},
    {"load", 2, -1, "load PROGRAM [ARG...]", "start a server task", nullptr},
    {"tell", 3, -1, "tell TASK TEXT", "put TEXT on the task's queue; tell TASK quit asks it to end",
     "tell nvela showprofile"},
    {"open", 3, 4, "open DB ID [FLAGS]", "open a note (hook 501, event 47)", "open sales 812"},
    {"update", 3, 4, "update DB ID [FLAGS]", "update a note (hook 500, event 102)", "update sales 812 3"},
    {"note", 3, -1, "note DB ID [ITEM=VALUE...]", "create or change a note (event 6)", "note sales 900 Subject=Offer"},
    {"createdb", 3, 3, "createdb NAME PATH", "create a database (event 1)", "createdb archive archive.nsf"},
    {"copydb", 4, 4, "copydb SRC DST PATH", "copy a database (events 1 and 138)",
     "copydb sales sales-copy copies/sales.nsf"},
    {"mail", 3, 4, "mail FROM TO[,TO...] [CC[,CC...]]", "deposit a mail in mail.box (events 83 and 223)",
     "mail \"A/Orka\" \"B/Orka,C/Orka\""},
    {"raise", 2, -1, "raise ID [status=N] [ARG...]", "raise one event; no ARG: the event's defaults",
     "raise 64 db:sales 7 -1 0"},
    {"", 0, 0, "", "ARG: db:NAME note:DB/ID item:DB/ID/ITEM time:NAME t:TEXT null [n,n,...] NUMBER;", nullptr},
    {"", 0, 0, "", "a text slot takes any word as its text", "raise 4 \"hello from the console\""},
    {"raise-all", 1, 1, "raise-all", "every registered event once, then a note open and update", "raise-all"},
    {"@", 2, -1, "@N COMMAND", "send a raise, hook or def command to worker N", "@2 raise 4 t:hello"},
    {"def", 2, -1, "def db|note|item ...", nullptr, nullptr},
    {"flood", 3, 3, "flood TOTAL THREADS", "TOTAL events 4 over all workers, THREADS threads each", "flood 1000 2"},
    {"pace", 3, 3, "pace RATE COUNT", "COUNT events 4 at RATE per second from worker 1", "pace 1000 100"},
    {"play", 2, 2, "play FILE", "run the commands of a workload file", nullptr},
    {"wait", 2, 4, "wait queue|drained|ended NAME [SECONDS]", "until the queue exists, is drained, or no task NAME runs",
     "wait drained MQ$VELA 10"},
    {"", 0, 0, "", "drained: empty, and its reader done with every message and waiting", nullptr},
    {"", 0, 0, "wait answer [SECONDS]", "until every task told something since the last such wait has answered",
     "wait answer 30"},
    {"", 0, 0, "wait log TEXT [SECONDS]", "until a task prints a line holding TEXT, from the last tell on",
     "wait log counter 30"},
    {"sleep", 2, 2, "sleep MS", "pause the console", "sleep 100"},
    {"echo", 1, -1, "echo TEXT", "print TEXT", "echo hello"},
    {"quit", 1, 1, "quit | exit", "stop the tasks and the workers and end (Ctrl-C too)", nullptr},
    {nullptr, 0, 0, nullptr, nullptr, nullptr},  // end of table
};

// Examples that need an order of their own: a task is ended before it is
// loaded again; the server's own end comes last.
const char *const kClosingExamples[] = {
    "tell nvela quit",
    "wait ended nvela 30",
    "load nvela -profile default",
    "wait queue MQ$VELA 120",
    "quit",
    nullptr,  // end of list
};

// The member that runs each verb, in the table's order (rows without a verb have none).
struct Runner {
    const char *verb;
    // Takes the line as typed and its split words; a result of false ends the console, true goes
    // on to the next command, even after a failure.
    bool (Console::*run)(const std::string &, const std::vector<std::string> &);
};

// rfind from position 0 can match only at the start, so a long answer is not searched through.
bool StartsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// Empty parts are dropped: "B/Orka,,C/Orka" gives two names, and "," or an empty text gives none.
std::vector<std::string> SplitCommas(const std::string &text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // For "a,b" start goes 0, 2, 4; the missing last comma is taken to be at the end, 3, so start
    // passes the size and the loop ends.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        if (comma > start)
            parts.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return parts;
}

// Keeps a value with spaces together as one word of a worker line. Quotes and backslashes inside
// get a backslash in front, so a quote in the value does not look like the closing one.
std::string Quote(const std::string &text)
{
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + "\"";
}

std::string Lower(std::string s)
{
    // The cast matters for bytes above 127: tolower is undefined for a negative char other than
    // EOF.
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

void CollectQueue(const HostServerQueueInfo *queue, void *context)
{
    // context is the vector passed by ListQueues; each row is copied into it.
    static_cast<std::vector<HostServerQueueInfo> *>(context)->push_back(*queue);
}

std::vector<HostServerQueueInfo> ListQueues()
{
    std::vector<HostServerQueueInfo> rows;
    HostServerListQueues(CollectQueue, &rows);
    return rows;
}

// Uses the monotonic clock, so setting the system time does not stretch or shorten a wait. The
// nanosecond part may be negative: from 1.9 s to 2.1 s it is 1 - 0.8 = 0.2.
double SecondsSince(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start.tv_sec) + (double)(now.tv_nsec - start.tv_nsec) / 1e9;
}

// One line of a workload file into *line, read no further than the console's
// limit; false at the end of the file. *overLong when the line goes on past
// the limit (what is past it is not read: a file with no line end, such as a
// device, would otherwise be read without end).
bool ReadWorkloadLine(std::istream &in, std::string *line, bool *overLong)
{
    line->clear();
    *overLong = false;
    // Reading from the buffer directly leaves the stream's own state flags untouched, so callers
    // must go by the return value to find the end.
    std::streambuf *buffer = in.rdbuf();
    for (;;) {
        int c = buffer->sbumpc();
        // A last line without a line end is still returned; the call after it finds nothing and
        // returns false.
        if (c == std::char_traits<char>::eof())
            return !line->empty();
        if (c == '\n')
            return true;
        // Tested after the line end and before the byte is added, so a line of exactly the limit
        // still passes; only one more byte makes it too long.
        if (line->size() == kConsoleLineLimit) {
            *overLong = true;
            return true;
        }
        line->push_back((char)c);
    }
}

// A text as wide as the column or wider still gets one space, so usage and description never run
// together.
std::string Padded(const std::string &text, size_t width)
{
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

}  // namespace

// Goes over the table twice, first for the usage lines and then for the examples, so the examples
// stand together in table order with the closing ones after them.
std::vector<std::string> HelpLines()
{
    std::vector<std::string> lines;
    for (const Console::Command *c = kCommands; c->verb != nullptr; ++c)
        if (c->text != nullptr)
            lines.push_back(Padded(c->usage, 40) + c->text);
    lines.push_back("examples, in an order that works as written:");
    for (const Console::Command *c = kCommands; c->verb != nullptr; ++c)
        if (c->example != nullptr)
            lines.push_back("  " + std::string(c->example));
    for (const char *const *e = kClosingExamples; *e != nullptr; ++e)
        lines.push_back("  " + std::string(*e));
    return lines;
}

std::string Console::RefusedLine(size_t length)
{
    return "console: a line of " + std::to_string(length) + " bytes was refused whole; the limit is " +
           std::to_string(kConsoleLineLimit) + " bytes";
}

void Console::Refuse(size_t length) { Fail(RefusedLine(length)); }

// failed_ stays set when later commands succeed, so one failure marks the whole run.
void Console::Fail(const std::string &line)
{
    failed_ = true;
    out_(line);
}

void Console::Usage(const Command &command) { Fail(std::string("usage: ") + command.usage); }

// index counts from 0, while the printed worker number counts from 1. Any answer that does not
// begin with "ok" is a failure; the result lets callers skip a step that depends on this one.
bool Console::ToWorker(int index, const std::string &line)
{
    std::string answer = workers_.Send(index, line);
    bool ok = StartsWith(answer, "ok");
    failed_ = failed_ || !ok;
    out_("worker " + std::to_string(index + 1) + ": " + answer);
    return ok;
}

// Unlike ToWorker, this prints only the workers that refused, so a definition accepted everywhere
// leaves no output.
void Console::ToAllWorkers(const std::string &line)
{
    auto answers = workers_.Broadcast(line);
    for (size_t i = 0; i < answers.size(); ++i)
        if (!StartsWith(answers[i], "ok"))
            Fail("worker " + std::to_string(i + 1) + ": " + answers[i]);
}

bool Console::Help(const std::string &, const Words &)
{
    for (const auto &l : HelpLines())
        out_(l);
    return true;
}

// The one member that returns false by itself; Play and Execute hand that result up, so a quit
// inside a workload file ends the console too.
bool Console::Quit(const std::string &, const Words &) { return false; }

bool Console::Load(const std::string &line, const Words &)
{
    std::string answer;
    // Passes on everything after the verb from the typed line, not the split words.
    if (tasks_.Load(RestAfterWords(line, 1), &answer))
        out_(answer);
    else
        Fail(answer);
    return true;
}

bool Console::Tell(const std::string &line, const Words &w)
{
    // The mark is taken before the text is sent. Taken afterwards, it could already lie past a
    // quick answer, and the waits would then look for a line that had been printed before it.
    uint64_t mark = tasks_.OutputCount();
    if (!tasks_.Tell(w[1], RestAfterWords(line, 2))) {
        failed_ = true;
        return true;
    }
    lastTellMark_ = mark;
    // A task has one entry, its name compared without case. Telling it again moves the mark
    // forward, so "wait answer" looks for a line printed since the latest tell.
    for (auto &a : awaited_)
        if (strcasecmp(a.first.c_str(), w[1].c_str()) == 0)
            return a.second = mark, true;
    awaited_.emplace_back(w[1], mark);
    return true;
}

bool Console::Show(const std::string &, const Words &w)
{
    std::string what = Lower(w[1]);
    if (what == "tasks") {
        for (auto &l : tasks_.Show())
            out_(l);
    } else if (what == "queues") {
        ShowQueues();
    } else if (what == "events") {
        // A row with null slots ends the event table; an event with an empty slot text is shown
        // with "-".
        for (const HostEventKind *row = kHostEvents; row->slots != nullptr; ++row)
            out_(std::to_string(row->eventId) + "  phase " + std::to_string(row->phase) + "  slots " +
                 (row->slots[0] ? row->slots : "-") + "  " + row->operation + "  [" + row->defaultArgs + "]");
    } else if (what == "store") {
        // Asks the first worker only; definitions sent by the console's own verbs go to all of
        // them.
        ToWorker(0, "store");
    } else {
        Fail("usage: show tasks|queues|events|store");
    }
    return true;
}

bool Console::OpenOrUpdate(const std::string &, const Words &w)
{
    // Both verbs share this member and differ in the hook, the event number and the default flags.
    const bool open = Lower(w[0]) == "open";
    long long id = 0, flags = 0;
    if (!ParseInteger(w[2], 0, UINT32_MAX, &id)) {
        Fail(w[0] + ": ID is a note number from 0 to 4294967295, not " + w[2]);
        return true;
    }
    if (w.size() > 3 && !ParseInteger(w[3], 0, 0xFFFF, &flags)) {
        Fail(w[0] + ": FLAGS is a number from 0 to 65535, not " + w[3]);
        return true;
    }
    // Without FLAGS, open uses 1 and update uses 3, in both the hook and the event.
    std::string flagText = w.size() > 3 ? w[3] : (open ? "1" : "3");
    // The index is taken once, so hook and event go to the same worker. "update sales 812" sends
    // "hook update sales 812 3" and then "raise 102 note:sales/812 3".
    int index = workers_.NextIndex();
    // The event follows the hook only when the hook reached the note.
    if (ToWorker(index, std::string("hook ") + (open ? "open " : "update ") + w[1] + " " + w[2] + " " + flagText))
        ToWorker(index, std::string("raise ") + (open ? "47" : "102") + " note:" + w[1] + "/" + w[2] + " " + flagText);
    return true;
}

bool Console::Note(const std::string &, const Words &w)
{
    long long id = 0;
    if (!ParseInteger(w[2], 0, UINT32_MAX, &id)) {
        Fail("note: ID is a note number from 0 to 4294967295, not " + w[2]);
        return true;
    }
    // All items are checked before anything is sent, so a mistyped one cannot leave the note half
    // defined. An empty name is refused, an empty value is allowed.
    for (size_t i = 3; i < w.size(); ++i) {
        size_t eq = w[i].find('=');
        if (eq == std::string::npos || eq == 0) {
            Fail("note: ITEM=VALUE expected, not " + w[i]);
            return true;
        }
    }
    // The note is defined before its items, and the event comes last, when every worker has been
    // sent the finished note.
    ToAllWorkers("def note " + w[1] + " " + w[2]);
    for (size_t i = 3; i < w.size(); ++i) {
        // Only the first "=" separates: "Subject=a=b" gives the item Subject the value "a=b".
        size_t eq = w[i].find('=');
        ToAllWorkers("def item " + w[1] + " " + w[2] + " " + w[i].substr(0, eq) + " " + Quote(w[i].substr(eq + 1)));
    }
    ToWorker(workers_.NextIndex(), "raise 6 note:" + w[1] + "/" + w[2]);
    return true;
}

bool Console::CreateDb(const std::string &, const Words &w)
{
    // Every worker is sent the definition before the event is raised, because NextIndex may pick
    // any of them.
    ToAllWorkers("def db " + w[1] + " " + Quote(w[2]));
    ToWorker(workers_.NextIndex(), "raise 1 db:" + w[1]);
    return true;
}

bool Console::CopyDb(const std::string &, const Words &w)
{
    // Only the new name and path are defined; no notes are sent along.
    ToAllWorkers("def db " + w[2] + " " + Quote(w[3]));
    int index = workers_.NextIndex();
    // Both events go to one worker, in order: 1 for the new database, then 138 with source and
    // destination. If the first is refused, the second is not raised.
    if (ToWorker(index, "raise 1 db:" + w[2]))
        ToWorker(index, "raise 138 db:" + w[1] + " db:" + w[2]);
    return true;
}

bool Console::Mail(const std::string &, const Words &w)
{
    // Each mail takes a fresh note number, so a later mail does not overwrite the items of an
    // earlier one.
    std::string id = std::to_string(nextMailNoteId_++);
    auto to = SplitCommas(w[2]);
    auto cc = w.size() > 3 ? SplitCommas(w[3]) : std::vector<std::string>{};
    ToAllWorkers("def note mailbox " + id);
    ToAllWorkers("def item mailbox " + id + " From " + Quote(w[1]));
    std::string list;
    // Each name is quoted by itself and becomes a separate entry: "B/Orka,C/Orka" ends as SendTo
    // "B/Orka" "C/Orka".
    for (auto &t : to)
        list.append(" ").append(Quote(t));
    // With no names left after splitting, the item is not defined at all.
    if (!to.empty())
        ToAllWorkers("def item mailbox " + id + " SendTo" + list);
    list.clear();
    for (auto &c : cc)
        list.append(" ").append(Quote(c));
    if (!cc.empty())
        ToAllWorkers("def item mailbox " + id + " CopyTo" + list);
    int index = workers_.NextIndex();
    // The last number is the count of recipients, To and CC together: two in To and one in CC give
    // 3. It is raised only after all items are defined, and 223 follows on the same worker.
    ToWorker(index, "raise 83 note:mailbox/" + id + " 0 " + std::to_string(to.size() + cc.size()));
    ToWorker(index, "raise 223 db:mailbox 1");
    return true;
}

bool Console::Raise(const std::string &line, const Words &w)
{
    long long id = 0;
    // Only the event number is checked here; status and arguments go to the worker as typed.
    if (!ParseInteger(w[1], 0, 65535, &id)) {
        Fail("raise: ID is an event number from 0 to 65535, not " + w[1]);
        return true;
    }
    ToWorker(workers_.NextIndex(), "raise " + RestAfterWords(line, 1));
    return true;
}

bool Console::RaiseAll(const std::string &, const Words &)
{
    ToWorker(workers_.NextIndex(), "raise-all");
    return true;
}

bool Console::ToWorkerN(const std::string &line, const Words &w)
{
    long long n = 0;
    // "@2 raise 4 t:hello" has "@2" as its first word; the 2 is checked against the worker count
    // and becomes index 1, and "raise 4 t:hello" is sent.
    if (!ParseInteger(w[0].substr(1), 1, workers_.Count(), &n))
        Fail("no worker " + w[0].substr(1) + " (workers 1 to " + std::to_string(workers_.Count()) + ")");
    else
        ToWorker((int)n - 1, RestAfterWords(line, 1));
    return true;
}

bool Console::Define(const std::string &line, const Words &)
{
    // The whole line is sent, the verb included, since "def" is also the workers' word for it.
    ToAllWorkers(line);
    return true;
}

bool Console::Flood(const std::string &, const Words &w)
{
    long long total = 0, threads = 0;
    if (!ParseInteger(w[1], 0, 1000000000, &total) || !ParseInteger(w[2], 1, 256, &threads)) {
        Fail("flood: TOTAL is a number from 0 to 1000000000 and THREADS one from 1 to 256");
        return true;
    }
    int n = workers_.Count();
    std::vector<std::string> lines;
    // The first total % n workers take one event more, so the shares add up to TOTAL: 10 events
    // over 3 workers are 4, 3 and 3.
    for (int i = 0; i < n; ++i)
        lines.push_back("flood " + std::to_string(total / n + (i < total % n ? 1 : 0)) + " " + std::to_string(threads));
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // Line i is meant for worker i, so lines must hold one entry per worker. The clock runs around
    // this call only.
    auto answers = workers_.SendEach(lines);
    double seconds = SecondsSince(start);
    unsigned long long raised = 0;
    for (size_t i = 0; i < answers.size(); ++i) {
        failed_ = failed_ || !StartsWith(answers[i], "ok");
        out_("worker " + std::to_string(i + 1) + ": " + answers[i]);
        unsigned long long r = 0;
        // The total is summed from what the workers report, not from what was asked; an answer in
        // another form adds nothing.
        if (sscanf(answers[i].c_str(), "ok raised %llu", &r) == 1)
            raised += r;
    }
    char text[160];
    // The rate is given as 0 when no time was measured, which avoids a division by zero.
    snprintf(text, sizeof text, "flood: raised %llu events in %.3f s (%.0f per second)", raised, seconds,
             seconds > 0 ? (double)raised / seconds : 0.0);
    out_(text);
    return true;
}

bool Console::Pace(const std::string &line, const Words &w)
{
    long long rate = 0, count = 0;
    if (!ParseInteger(w[1], 1, 10000000, &rate) || !ParseInteger(w[2], 0, 1000000000, &count)) {
        Fail("pace: RATE is a number from 1 to 10000000 and COUNT one from 0 to 1000000000");
        return true;
    }
    // The numbers are parsed only to check their ranges; worker 1 gets the line as it was typed.
    ToWorker(0, line);
    return true;
}

bool Console::PlayFile(const std::string &, const Words &w) { return Play(w[1]); }

// Several running tasks may share a name, and all of their queues must be drained. A task that has
// ended, or whose queue is not in the list, holds nothing up.
bool Console::TaskQueuesDrained(const std::string &name) const
{
    // One list serves all tasks, so they are judged on the same reading of the queues.
    auto queues = ListQueues();
    for (const auto &task : tasks_.Tasks()) {
        if (!task.running || strcasecmp(task.name.c_str(), name.c_str()) != 0)
            continue;
        std::string queue = ServerTasks::QueueOf(task.pid);
        // Depth 0 is not enough: the reader may still be working on the last message it took,
        // which atRest tells.
        for (const auto &q : queues)
            if (queue == q.name && (q.depth != 0 || q.atRest == 0))
                return false;
    }
    return true;
}

// Returns false when time runs out or the server is stopping. Either way awaited_ ends up empty,
// so the next wait concerns only tasks told something after this one.
bool Console::WaitForAnswers(const std::string &who, long long seconds)
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        // Answered: the task took all it was told and printed a line since (or it ended).
        std::vector<std::pair<std::string, uint64_t>> missing;
        for (const auto &a : awaited_)
            if (!tasks_.AnsweredSince(a.first, a.second) || !TaskQueuesDrained(a.first))
                missing.push_back(a);
        // A task that has answered is dropped for good, so later turns ask only about the rest and
        // its queue filling again does not matter.
        awaited_ = missing;
        std::string ms = std::to_string((int)(SecondsSince(start) * 1000));
        if (missing.empty()) {
            out_(who + ": done after " + ms + " ms");
            return true;
        }
        // Tested after the tasks were looked at, so a limit of 0 seconds still gives one look.
        if (SecondsSince(start) >= (double)seconds || Stopping()) {
            std::string names;
            for (const auto &a : missing)
                names += (names.empty() ? "" : ", ") + a.first;
            out_(who + ": no answer from " + names + " within " + std::to_string(seconds) + " s");
            awaited_.clear();
            return false;
        }
        // Execute calls Check once per command; a long wait has to call it itself on each turn.
        workers_.Check();
        usleep(5000);
    }
}

bool Console::Wait(const std::string &, const Words &w)
{
    const char *usage = "usage: wait queue|drained|ended NAME [SECONDS] | wait answer [SECONDS] | wait log TEXT [SECONDS]";
    std::string kind = Lower(w[1]);
    // The words before SECONDS.
    size_t fixed = kind == "answer" ? 2 : 3;
    // The table can only limit the words to 2 to 4 for all kinds together, so each kind's own
    // count is checked here.
    if ((kind != "queue" && kind != "drained" && kind != "ended" && kind != "answer" && kind != "log") ||
        w.size() < fixed || w.size() > fixed + 1) {
        Fail(usage);
        return true;
    }
    long long seconds = 30;
    if (w.size() > fixed && !ParseInteger(w[fixed], 0, 3600, &seconds)) {
        Fail("wait: SECONDS is a number from 0 to 3600, not " + w[fixed]);
        return true;
    }
    if (kind == "answer") {
        // The wait stands to the left of ||, so it runs even when failed_ is already set; the
        // other way round it would be skipped.
        failed_ = !WaitForAnswers("wait answer", seconds) || failed_;
        return true;
    }
    std::string what = "wait " + kind + " " + w[2];
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        bool done = false;
        if (kind == "ended") {
            // A name that no running task has counts as ended at once.
            done = !tasks_.Running(w[2]);
        } else if (kind == "log") {
            // The mark is that of the last successful tell, so a matching line printed before it
            // does not end the wait.
            done = tasks_.PrintedSince(lastTellMark_, w[2]);
        } else {
            // A queue missing from the list leaves done false, so both "queue" and "drained" go on
            // waiting for it to appear.
            for (const auto &q : ListQueues()) {
                if (strcasecmp(q.name, w[2].c_str()) != 0)
                    continue;
                // Drained: nothing waits and the reader is back waiting, done with every message
                // it took; a depth of 0 alone is also what the reader shows between two of them.
                done = kind == "queue" || (q.depth == 0 && q.atRest != 0);
            }
        }
        if (done) {
            out_(what + ": done after " + std::to_string((int)(SecondsSince(start) * 1000)) + " ms");
            return true;
        }
        // The limit comes after the test, so "0" seconds means one look and no waiting.
        if (SecondsSince(start) >= (double)seconds) {
            Fail(what + ": not reached within " + std::to_string(seconds) + " s");
            return true;
        }
        if (Stopping()) {
            Fail(what + ": given up, the server is stopping");
            return true;
        }
        workers_.Check();
        usleep(5000);
    }
}

bool Console::Sleep(const std::string &, const Words &w)
{
    long long ms = 0;
    if (!ParseInteger(w[1], 0, 600000, &ms)) {
        Fail("sleep: MS is a number from 0 to 600000, not " + w[1]);
        return true;
    }
    // Sleeps in pieces of at most 50 ms so that a stop is noticed soon: 120 ms is slept as 50, 50
    // and 20.
    for (long long slept = 0; slept < ms && !Stopping(); slept += 50)
        usleep((useconds_t)(ms - slept < 50 ? ms - slept : 50) * 1000);
    return true;
}

bool Console::Echo(const std::string &line, const Words &)
{
    // Prints the rest of the typed line, not the split words joined again.
    out_(RestAfterWords(line, 1));
    return true;
}

void Console::ShowQueues()
{
    auto rows = ListQueues();
    if (rows.empty())
        out_("no queues");
    for (const auto &q : rows) {
        char text[512];
        // snprintf cuts a row that would not fit in 511 characters.
        snprintf(text, sizeof text,
                 "%s  creator pid %d  depth %u  delivered %llu  cut %llu  dropped %llu  capacity %u  reader %s", q.name,
                 (int)q.creatorPid, q.depth, (unsigned long long)q.delivered, (unsigned long long)q.cut,
                 (unsigned long long)q.dropped, q.capacity, q.atRest ? "waiting" : "busy");
        out_(text);
    }
}

// Runs each line through Execute, which may come back here for a nested "play". Returns false only
// when a played command ended the console; a file that cannot be played is a failure, but the
// console goes on.
bool Console::Play(const std::string &path)
{
    // Without this limit a file that plays itself would recurse until the stack ran out.
    if (playDepth_ >= kPlayDepthLimit) {
        Fail("play: " + path + " not played: workload files may play one another only " +
             std::to_string(kPlayDepthLimit) + " deep");
        return true;
    }
    std::ifstream in(path);
    if (!in) {
        Fail("play: cannot read " + path);
        return true;
    }
    ++playDepth_;
    bool running = true;
    std::string line;
    bool overLong = false;
    // number counts every line read, blank ones too, so the place named in a message matches the
    // file.
    for (int number = 1; running && !Stopping() && ReadWorkloadLine(in, &line, &overLong); ++number) {
        if (overLong) {
            Fail("play: " + path + ":" + std::to_string(number) + ": a line longer than " + std::to_string(kConsoleLineLimit) +
                 " bytes; the rest of the file is not played");
            // The rest of the long line is still unread and would be taken for commands of its
            // own, so playing stops here. break rather than return, so that playDepth_ is counted
            // down below.
            break;
        }
        hostserver::Words split = SplitWords(line);
        // A blank line is passed over without an echo. A line that fails to split has an error, so
        // it goes on to Execute, which reports it.
        if (split.words.empty() && split.error.empty())
            continue;
        out_("> " + line);
        // The false of a quit ends this loop and is returned, so the files that played this one
        // stop as well.
        running = Execute(line);
    }
    --playDepth_;
    return running;
}

bool Console::Execute(const std::string &line)
{
    // The member that runs each verb of the command table.
    static const Runner kRunners[] = {
        {"help", &Console::Help},
        {"show", &Console::Show},
        {"load", &Console::Load},
        {"tell", &Console::Tell},
        {"open", &Console::OpenOrUpdate},
        {"update", &Console::OpenOrUpdate},
        {"note", &Console::Note},
        {"createdb", &Console::CreateDb},
        {"copydb", &Console::CopyDb},
        {"mail", &Console::Mail},
        {"raise", &Console::Raise},
        {"raise-all", &Console::RaiseAll},
        {"@", &Console::ToWorkerN},
        {"def", &Console::Define},
        {"flood", &Console::Flood},
        {"pace", &Console::Pace},
        {"play", &Console::PlayFile},
        {"wait", &Console::Wait},
        {"sleep", &Console::Sleep},
        {"echo", &Console::Echo},
        {"quit", &Console::Quit},
        {"exit", &Console::Quit},
        {nullptr, nullptr},  // end of list
    };
    // Twenty verbs, with quit and exit for one of them sharing a table row, would not by
    // themselves show a forgotten entry; the fixed count makes any change to this list a
    // deliberate one.
    static_assert(sizeof kRunners / sizeof kRunners[0] == 23, "every verb of the command table, exit, and the end");
    workers_.Check();
    // Checked before the line is split, so an overlong line is refused whole and no part of it
    // runs.
    if (line.size() > kConsoleLineLimit) {
        Refuse(line.size());
        return true;
    }
    hostserver::Words split = SplitWords(line);
    if (!split.error.empty()) {
        Fail("error: " + split.error);
        return true;
    }
    const auto &w = split.words;
    if (w.empty())
        return true;
    std::string verb = Lower(w[0]);
    // "@2" is reduced to "@" to find its row; ToWorkerN reads the number from the untouched first
    // word.
    if (verb.size() > 1 && verb[0] == '@')
        verb = "@";
    // exit has a runner but no table row, so its word count and usage come from quit.
    std::string usageVerb = verb == "exit" ? "quit" : verb;
    for (const Runner *r = kRunners; r->verb != nullptr; ++r) {
        if (verb != r->verb)
            continue;
        for (const Command *c = kCommands; c->verb != nullptr; ++c) {
            if (usageVerb != c->verb)
                continue;
            int n = (int)w.size();
            // "open sales" is 2 words against a minimum of 3, so the usage is printed and the
            // member does not run. A maximum of -1 switches the upper check off.
            if (n < c->minWords || (c->maxWords >= 0 && n > c->maxWords)) {
                Usage(*c);
                return true;
            }
            break;
        }
        // From here on the member may rely on its word count; its result decides whether the
        // console continues.
        return (this->*(r->run))(line, w);
    }
    Fail("unknown command: " + w[0] + " (try help)");
    return true;
}

}  // namespace hostserver
