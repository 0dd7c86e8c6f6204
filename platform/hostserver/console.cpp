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

namespace {

const char *const kHelpLines[] = {
    "load PROGRAM [ARG...]            start a server task, e.g. load nvela -profile VELA",
    "tell TASK TEXT                   put TEXT on the task's queue; tell TASK quit asks it to end",
    "show tasks | queues | events | store",
    "open DB ID [FLAGS]               open a note (hook 501, event 47)",
    "update DB ID [FLAGS]             update a note (hook 500, event 102)",
    "note DB ID [ITEM=VALUE...]       create or change a note (event 6)",
    "createdb NAME PATH               create a database (event 1)",
    "copydb SRC DST PATH              copy a database (events 1 and 138)",
    "mail FROM TO[,TO...] [CC[,CC...]]  deposit a mail in mail.box (events 83 and 223)",
    "raise ID [status=N] [ARG...]     raise one event; args: db:NAME note:DB/ID item:DB/ID/ITEM time:NAME",
    "                                 t:TEXT null [n,n,...] NUMBER; no args: the event's defaults",
    "raise-all                        every registered event once, then a note open and update",
    "@N COMMAND                       send a raise/hook/def command to worker N",
    "flood TOTAL THREADS              TOTAL events over all workers, THREADS threads each",
    "pace RATE COUNT                  COUNT events at RATE per second from worker 1 (send time in the text)",
    "play FILE                        run the commands of a workload file",
    "wait queue NAME [SECONDS]        until the queue NAME exists",
    "wait drained NAME [SECONDS]      until the queue NAME holds no message",
    "wait ended TASK [SECONDS]        until no task TASK runs",
    "sleep MS | echo TEXT | help",
    "quit | exit                      stop the tasks and the workers and end",
    nullptr,  // end of list
};

bool StartsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

std::vector<std::string> SplitCommas(const std::string &text)
{
    std::vector<std::string> parts;
    size_t start = 0;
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

struct QueueRow {
    std::vector<HostServerQueueInfo> rows;
};

void CollectQueue(const HostServerQueueInfo *queue, void *context)
{
    static_cast<QueueRow *>(context)->rows.push_back(*queue);
}

std::vector<HostServerQueueInfo> ListQueues()
{
    QueueRow collected;
    HostServerListQueues(CollectQueue, &collected);
    return collected.rows;
}

double SecondsSince(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start.tv_sec) + (double)(now.tv_nsec - start.tv_nsec) / 1e9;
}

}  // namespace

void Console::ToWorker(int index, const std::string &line)
{
    std::string answer = workers_.Send(index, line);
    out_("worker " + std::to_string(index + 1) + ": " + answer);
}

void Console::ToAllWorkers(const std::string &line)
{
    auto answers = workers_.Broadcast(line);
    for (size_t i = 0; i < answers.size(); ++i)
        if (!StartsWith(answers[i], "ok"))
            out_("worker " + std::to_string(i + 1) + ": " + answers[i]);
}

void Console::Mail(const std::vector<std::string> &w)
{
    if (w.size() < 3) {
        out_("mail FROM TO[,TO...] [CC[,CC...]]");
        return;
    }
    std::string id = std::to_string(nextMailNoteId_++);
    auto to = SplitCommas(w[2]);
    auto cc = w.size() > 3 ? SplitCommas(w[3]) : std::vector<std::string>{};
    ToAllWorkers("def note mailbox " + id);
    ToAllWorkers("def item mailbox " + id + " From " + Quote(w[1]));
    std::string list;
    for (auto &t : to)
        list += " " + Quote(t);
    if (!to.empty())
        ToAllWorkers("def item mailbox " + id + " SendTo" + list);
    list.clear();
    for (auto &c : cc)
        list += " " + Quote(c);
    if (!cc.empty())
        ToAllWorkers("def item mailbox " + id + " CopyTo" + list);
    int index = workers_.NextIndex();
    ToWorker(index, "raise 83 note:mailbox/" + id + " 0 " + std::to_string(to.size() + cc.size()));
    ToWorker(index, "raise 223 db:mailbox 1");
}

void Console::Wait(const std::vector<std::string> &w)
{
    if (w.size() < 3) {
        out_("wait queue|drained|ended NAME [SECONDS]");
        return;
    }
    long long seconds = 30;
    if (w.size() > 3 && !ParseInteger(w[3], 0, 3600, &seconds)) {
        out_("wait: bad seconds " + w[3]);
        return;
    }
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        bool done = false;
        if (w[1] == "ended") {
            for (auto &l : tasks_.Reap())
                out_(l);
            done = true;
            for (const auto &t : tasks_.Tasks())
                done = done && !(t.running && strcasecmp(t.name.c_str(), w[2].c_str()) == 0);
        } else {
            for (const auto &q : ListQueues()) {
                if (strcasecmp(q.name, w[2].c_str()) != 0)
                    continue;
                done = w[1] == "queue" || (w[1] == "drained" && q.depth == 0);
            }
        }
        if (done) {
            out_("wait " + w[1] + " " + w[2] + ": done after " + std::to_string((int)(SecondsSince(start) * 1000)) + " ms");
            return;
        }
        if (SecondsSince(start) >= (double)seconds) {
            out_("wait " + w[1] + " " + w[2] + ": not reached within " + std::to_string(seconds) + " s");
            return;
        }
        usleep(5000);
    }
}

void Console::Flood(const std::vector<std::string> &w)
{
    long long total = 0, threads = 0;
    if (w.size() < 3 || !ParseInteger(w[1], 0, 1000000000, &total) || !ParseInteger(w[2], 1, 256, &threads)) {
        out_("flood TOTAL THREADS");
        return;
    }
    int n = workers_.Count();
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i)
        lines.push_back("flood " + std::to_string(total / n + (i < total % n ? 1 : 0)) + " " + std::to_string(threads));
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    auto answers = workers_.SendEach(lines);
    double seconds = SecondsSince(start);
    unsigned long long raised = 0;
    for (size_t i = 0; i < answers.size(); ++i) {
        out_("worker " + std::to_string(i + 1) + ": " + answers[i]);
        unsigned long long r = 0;
        if (sscanf(answers[i].c_str(), "ok raised %llu", &r) == 1)
            raised += r;
    }
    char text[160];
    snprintf(text, sizeof text, "flood: raised %llu events in %.3f s (%.0f per second)", raised, seconds,
             seconds > 0 ? (double)raised / seconds : 0.0);
    out_(text);
}

void Console::ShowQueues()
{
    auto rows = ListQueues();
    if (rows.empty())
        out_("no queues");
    for (const auto &q : rows) {
        char text[512];
        snprintf(text, sizeof text, "%s  creator pid %d  depth %u  delivered %llu  cut %llu  dropped %llu  capacity %u",
                 q.name, (int)q.creatorPid, q.depth, (unsigned long long)q.delivered, (unsigned long long)q.cut,
                 (unsigned long long)q.dropped, q.capacity);
        out_(text);
    }
}

bool Console::Play(const std::string &path, int depth)
{
    if (depth > 8) {
        out_("play: workload files nest too deep");
        return true;
    }
    std::ifstream in(path);
    if (!in) {
        out_("play: cannot read " + path);
        return true;
    }
    std::string line;
    while (std::getline(in, line)) {
        Words split = SplitWords(line);
        if (split.words.empty() && split.error.empty())
            continue;
        out_("> " + line);
        if (!split.words.empty() && split.words[0] == "play" && split.words.size() > 1) {
            if (!Play(split.words[1], depth + 1))
                return false;
            continue;
        }
        if (!Execute(line))
            return false;
    }
    return true;
}

bool Console::Execute(const std::string &line)
{
    for (auto &l : tasks_.Reap())
        out_(l);
    Words split = SplitWords(line);
    if (!split.error.empty()) {
        out_("error: " + split.error);
        return true;
    }
    const auto &w = split.words;
    if (w.empty())
        return true;
    std::string cmd = w[0];
    for (char &c : cmd)
        c = (char)tolower((unsigned char)c);

    if (cmd == "quit" || cmd == "exit")
        return false;
    if (cmd == "help") {
        for (const char *const *h = kHelpLines; *h != nullptr; ++h)
            out_(*h);
    } else if (cmd == "load") {
        out_(tasks_.Load(RestAfterWords(line, 1)));
    } else if (cmd == "tell" && w.size() >= 3) {
        out_(tasks_.Tell(w[1], RestAfterWords(line, 2)));
    } else if (cmd == "show" && w.size() >= 2 && w[1] == "tasks") {
        for (auto &l : tasks_.Show())
            out_(l);
    } else if (cmd == "show" && w.size() >= 2 && w[1] == "queues") {
        ShowQueues();
    } else if (cmd == "show" && w.size() >= 2 && w[1] == "events") {
        for (const HostEventKind *row = kHostEvents; row->slots != nullptr; ++row)
            out_(std::to_string(row->eventId) + "  phase " + std::to_string(row->phase) + "  slots " +
                 (row->slots[0] ? row->slots : "-") + "  " + row->operation + "  [" + row->defaultArgs + "]");
    } else if (cmd == "show" && w.size() >= 2 && w[1] == "store") {
        ToWorker(0, "store");
    } else if (cmd == "raise" || cmd == "raise-all") {
        ToWorker(workers_.NextIndex(), line);
    } else if (cmd.size() > 1 && cmd[0] == '@') {
        long long n = 0;
        if (!ParseInteger(cmd.substr(1), 1, workers_.Count(), &n))
            out_("no worker " + cmd.substr(1));
        else
            ToWorker((int)n - 1, RestAfterWords(line, 1));
    } else if (cmd == "def") {
        ToAllWorkers(line);
    } else if ((cmd == "open" || cmd == "update") && w.size() >= 3) {
        std::string flags = w.size() > 3 ? w[3] : (cmd == "open" ? "1" : "3");
        int index = workers_.NextIndex();
        ToWorker(index, "hook " + cmd + " " + w[1] + " " + w[2] + " " + flags);
        ToWorker(index, std::string("raise ") + (cmd == "open" ? "47" : "102") + " note:" + w[1] + "/" + w[2] + " " + flags);
    } else if (cmd == "note" && w.size() >= 3) {
        ToAllWorkers("def note " + w[1] + " " + w[2]);
        for (size_t i = 3; i < w.size(); ++i) {
            size_t eq = w[i].find('=');
            if (eq == std::string::npos || eq == 0) {
                out_("note: ITEM=VALUE expected, not " + w[i]);
                continue;
            }
            ToAllWorkers("def item " + w[1] + " " + w[2] + " " + w[i].substr(0, eq) + " " + Quote(w[i].substr(eq + 1)));
        }
        ToWorker(workers_.NextIndex(), "raise 6 note:" + w[1] + "/" + w[2]);
    } else if (cmd == "createdb" && w.size() >= 3) {
        ToAllWorkers("def db " + w[1] + " " + Quote(w[2]));
        ToWorker(workers_.NextIndex(), "raise 1 db:" + w[1]);
    } else if (cmd == "copydb" && w.size() >= 4) {
        ToAllWorkers("def db " + w[2] + " " + Quote(w[3]));
        int index = workers_.NextIndex();
        ToWorker(index, "raise 1 db:" + w[2]);
        ToWorker(index, "raise 138 db:" + w[1] + " db:" + w[2]);
    } else if (cmd == "mail") {
        Mail(w);
    } else if (cmd == "flood") {
        Flood(w);
    } else if (cmd == "pace") {
        ToWorker(0, line);
    } else if (cmd == "play" && w.size() >= 2) {
        return Play(w[1]);
    } else if (cmd == "wait") {
        Wait(w);
    } else if (cmd == "sleep" && w.size() >= 2) {
        long long ms = 0;
        if (ParseInteger(w[1], 0, 600000, &ms))
            usleep((useconds_t)ms * 1000);
    } else if (cmd == "echo") {
        out_(RestAfterWords(line, 1));
    } else {
        out_("unknown command: " + line + " (try help)");
    }
    return true;
}

}  // namespace hostserver
