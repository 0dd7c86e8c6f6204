/*
 * status_lines.cpp - the task list: status lines kept where the host server
 * process can list them. Each line is one small file <pid>.<line> under the
 * runtime directory's "status", rewritten whole and renamed into place so a
 * reader never sees half a line; lines of processes that are gone are
 * ignored (and cleared away) by the listing.
 *
 * Serves HostStatusLineCreate, HostStatusLineDelete and
 * HostServerListStatusLines, and the text updates of HostStatusById.
 */
#include "rt_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace {

struct Lines {
    std::mutex lock;
    HostHandle next = 0;
    std::map<HostHandle, HostServerStatusLine> lines;
};

/* Never destroyed: the end of the process still removes lines through it. */
Lines &state()
{
    static Lines *lines = new Lines();
    return *lines;
}

std::string lineFile(const std::string &dir, HostHandle line, bool temporary)
{
    char name[64];
    snprintf(name, sizeof name, "%c%s%d.%u", hostrt::pathSeparator(), temporary ? ".t" : "", (int)hostrt::currentProcessId(),
             (unsigned)line);
    return dir + name;
}

/* Writes the line's file; the caller holds the lock. */
bool storeLine(HostHandle handle, const HostServerStatusLine &line)
{
    std::string dir;
    if (hostrt::ensureRuntimeSubdir("status", dir) != 0)
        return false;
    std::string temporary = lineFile(dir, handle, true);
    bool ok = hostrt::fileWriteWhole(temporary, &line, sizeof line);
    if (ok)
        ok = hostrt::fileRename(temporary, lineFile(dir, handle, false));
    if (!ok)
        hostrt::fileRemove(temporary);
    return ok;
}

void removeLine(HostHandle handle)
{
    std::string dir = hostrt::directories().runtime + hostrt::pathSeparator() + "status";
    hostrt::fileRemove(lineFile(dir, handle, false));
}

/* The lock is held across a fork, so the child finds the lines whole (a
 * thread changing them does not come along to finish). */
void lockBeforeFork()
{
    state().lock.lock();
}
void unlockInParent()
{
    state().lock.unlock();
}

void forgetInChild()
{
    /* A forked child owns none of its parent's lines: its exit must not
     * remove them. The lock comes along held, by a thread of the parent. */
    Lines &s = state();
    new (&s.lock) std::mutex();
    s.lines.clear();
}

[[maybe_unused]] const bool atforkRegistered =
    (hostrt::runAroundFork(lockBeforeFork, unlockInParent, forgetInChild), true);

}  // namespace

namespace hostrt {

void statusLineSetText(HostHandle line, const char *text)
{
    if (line == 0)
        return;
    try {
        Lines &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        auto it = s.lines.find(line);
        if (it == s.lines.end())
            return;
        copyText(text ? text : "", it->second.text, sizeof it->second.text);
        storeLine(line, it->second);
    } catch (...) {
    }
}

void statusLinesRemoveAll()
{
    try {
        Lines &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        for (auto &entry : s.lines)
            removeLine(entry.first);
        s.lines.clear();
    } catch (...) {
    }
}

}  // namespace hostrt

extern "C" HostHandle HostStatusLineCreate(const char *title)
{
    try {
        Lines &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        HostServerStatusLine line;
        memset(&line, 0, sizeof line);
        line.pid = hostrt::currentProcessId();
        hostrt::copyText(title ? title : "", line.title, sizeof line.title);
        HostHandle handle = ++s.next;
        if (handle == 0)
            handle = ++s.next;
        if (!storeLine(handle, line))
            return 0;
        s.lines[handle] = line;
        return handle;
    } catch (...) {
        return 0;
    }
}

extern "C" void HostStatusLineDelete(HostHandle line)
{
    if (line == 0)
        return;
    try {
        Lines &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        if (s.lines.erase(line))
            removeLine(line);
    } catch (...) {
    }
}

extern "C" uint32_t HostServerListStatusLines(void (*visit)(const HostServerStatusLine *line, void *context), void *context)
{
    uint32_t count = 0;
    try {
        std::string dir = hostrt::directories().runtime + hostrt::pathSeparator() + "status";
        for (const std::string &name : hostrt::directoryNames(dir)) {
            if (name[0] == '.')
                continue;
            std::string path = dir + hostrt::pathSeparator() + name;
            int32_t pid = (int32_t)strtol(name.c_str(), nullptr, 10);
            if (!hostrt::processAlive(pid)) {
                hostrt::fileRemove(path); /* left by a process that did not end cleanly */
                continue;
            }
            HostServerStatusLine line;
            bool strange = false;
            if (!hostrt::fileReadExact(path, &line, sizeof line, &strange) || line.pid != pid) {
                /* Not a line its process wrote (they are renamed into place whole): refused, and it goes. */
                if (strange) {
                    hostrt::reportStrangeRuntimeFile(path);
                    hostrt::fileRemove(path);
                }
                continue;
            }
            line.title[sizeof line.title - 1] = '\0';
            line.text[sizeof line.text - 1] = '\0';
            count++;
            if (visit)
                visit(&line, context);
        }
    } catch (...) {
    }
    return count;
}
