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
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <pthread.h>
#include <unistd.h>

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
    snprintf(name, sizeof name, "/%s%d.%u", temporary ? ".t" : "", (int)getpid(), (unsigned)line);
    return dir + name;
}

/* Writes the line's file; the caller holds the lock. */
bool storeLine(HostHandle handle, const HostServerStatusLine &line)
{
    std::string dir;
    if (hostrt::ensureRuntimeSubdir("status", dir) != 0)
        return false;
    std::string temporary = lineFile(dir, handle, true);
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = write(fd, &line, sizeof line) == (ssize_t)sizeof line;
    close(fd);
    if (ok)
        ok = rename(temporary.c_str(), lineFile(dir, handle, false).c_str()) == 0;
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}

void removeLine(HostHandle handle)
{
    std::string dir = hostrt::directories().runtime + "/status";
    unlink(lineFile(dir, handle, false).c_str());
}

void forgetInChild()
{
    /* A forked child owns none of its parent's lines: its exit must not remove them. */
    Lines &s = state();
    new (&s.lock) std::mutex();
    s.lines.clear();
}

[[maybe_unused]] const int atforkRegistered = pthread_atfork(nullptr, nullptr, forgetInChild);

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
        line.pid = (int32_t)getpid();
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
        std::string dir = hostrt::directories().runtime + "/status";
        DIR *d = opendir(dir.c_str());
        if (!d)
            return 0;
        while (struct dirent *entry = readdir(d)) {
            if (entry->d_name[0] == '.')
                continue;
            std::string path = dir + "/" + entry->d_name;
            int32_t pid = (int32_t)strtol(entry->d_name, nullptr, 10);
            if (!hostrt::processAlive(pid)) {
                unlink(path.c_str()); /* left by a process that did not end cleanly */
                continue;
            }
            HostServerStatusLine line;
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0)
                continue;
            bool whole = read(fd, &line, sizeof line) == (ssize_t)sizeof line;
            close(fd);
            if (!whole || line.pid != pid)
                continue;
            line.title[sizeof line.title - 1] = '\0';
            line.text[sizeof line.text - 1] = '\0';
            count++;
            if (visit)
                visit(&line, context);
        }
        closedir(d);
    } catch (...) {
    }
    return count;
}
