/*
 * log.cpp - the message catalogue and the host log: HostLoadString,
 * HostLogById, HostStatusById and HostLogText.
 *
 * A program carries its catalogue as the exported table HostStringTable
 * (platform/runtime/host_catalogue.h). The host log is host.log in the data
 * directory: one line per entry, "YYYY-MM-DD HH:MM:SS  text", appended in a
 * single write so that many processes can log at once, and echoed to standard
 * output like a server console.
 *
 * Rotation: when a line would take host.log past HOST_LOG_MAXSIZE (host.ini;
 * bytes, or with K, M or G; 0 never rotates; default 10M), host.log becomes
 * host.log.1, host.log.1 becomes host.log.2 and so on up to HOST_LOG_KEEP old
 * files (1 to 9, default 3); the oldest goes. The writer that rotates holds an
 * advisory lock on the file it found full, and every writer checks, once it
 * holds the lock, that the file it opened is still host.log: a line is never
 * written into a file that was already renamed away, and never torn.
 */
#include "rt_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

/* A log line holds this much text; longer texts are cut. */
constexpr size_t kLineText = 4096;

/* Fills text id with the caller's arguments; an id without text still leaves a trace. */
void formatMessage(unsigned int id, va_list args, char *out, size_t size)
{
    char format[kLineText];
    if (!hostrt::catalogueLoad(nullptr, id, format, sizeof format)) {
        snprintf(out, size, "(message %u)", id);
        return;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    /* The format is the program's own catalogue text, the way the host fills it. */
    vsnprintf(out, size, format, args);
#pragma GCC diagnostic pop
}

void shiftLogs(const std::string &path, unsigned keep)
{
    for (unsigned i = keep; i > 1; i--)
        hostrt::fileRename(path + "." + std::to_string(i - 1), path + "." + std::to_string(i));
    hostrt::fileRename(path, path + ".1");
}

/* ---- rotation */

constexpr unsigned long long kDefaultLogMaxSize = 10ull << 20;
constexpr unsigned kDefaultLogKeep = 3;
constexpr unsigned kMaxLogKeep = 9;

/* host.ini's size setting: digits, then nothing, K, M or G (case-blind). */
unsigned long long logMaxSize()
{
    char text[32];
    if (!HostConfigGet("HOST_LOG_MAXSIZE", text, sizeof text))
        return kDefaultLogMaxSize;
    unsigned long long value = 0;
    size_t i = 0;
    for (; text[i] >= '0' && text[i] <= '9'; i++) {
        if (value > (~0ull >> 4))
            return kDefaultLogMaxSize;
        value = value * 10 + (unsigned)(text[i] - '0');
    }
    if (i == 0)
        return kDefaultLogMaxSize;
    int shift = 0;
    switch (text[i]) {
    case '\0': break;
    case 'k': case 'K': shift = 10; i++; break;
    case 'm': case 'M': shift = 20; i++; break;
    case 'g': case 'G': shift = 30; i++; break;
    default: return kDefaultLogMaxSize;
    }
    if (text[i] != '\0' || value > (~0ull >> shift))
        return kDefaultLogMaxSize;
    return value << shift;
}

unsigned logKeep()
{
    char text[8];
    if (!HostConfigGet("HOST_LOG_KEEP", text, sizeof text))
        return kDefaultLogKeep;
    if (text[0] >= '1' && text[0] <= '0' + (char)kMaxLogKeep && text[1] == '\0')
        return (unsigned)(text[0] - '0');
    return kDefaultLogKeep;
}

/* Appends one whole line to host.log, rotating first when the line would not fit. */
void appendToLog(const std::string &path, const char *line, size_t length)
{
    unsigned long long maxSize = logMaxSize();
    using namespace hostrt;
    LogFile fd = logFileOpen(path);
    /* A writer that waited while another rotated holds a renamed file: it opens again. */
    for (int attempt = 0; fd != kNoLogFile && maxSize > 0 && attempt < 3; attempt++) {
        if (!logFileLock(fd))
            break;
        int64_t size = 0;
        if (!logFileIsCurrent(fd, path, size)) {
            logFileClose(fd);
            fd = logFileOpen(path);
            continue;
        }
        if (size > 0 && (unsigned long long)size + length > maxSize) {
            /* The lock stays held on the full file until the line is written. */
            shiftLogs(path, logKeep());
            LogFile fresh = logFileOpen(path);
            if (fresh != kNoLogFile) {
                logFileWrite(fresh, line, length);
                logFileClose(fresh);
                logFileClose(fd);
                return;
            }
        }
        break;
    }
    if (fd == kNoLogFile)
        return;
    logFileWrite(fd, line, length);
    logFileClose(fd);
}

}  // namespace

namespace hostrt {

void logLine(std::string_view text)
{
    char line[kLineText + 32];
    time_t now = time(nullptr);
    struct tm local {};
    localTimeOf(now, local);
    size_t n = strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S  ", &local);
    size_t room = sizeof line - n - 1;
    size_t take = text.size() < room ? text.size() : room;
    memcpy(line + n, text.data(), take);
    n += take;
    line[n++] = '\n';
    try {
        appendToLog(directories().data + pathSeparator() + "host.log", line, n);
    } catch (...) {
    }
    standardOutputWrite(line, n);
}

}  // namespace hostrt

extern "C" uint16_t HostLoadString(HostModule module, unsigned int messageId, char *buffer, uint16_t size)
{
    if (!buffer || size == 0)
        return 0;
    if (!hostrt::catalogueLoad(module, messageId, buffer, size))
        return (uint16_t)hostrt::copyText("", buffer, size);
    return (uint16_t)strlen(buffer);
}

extern "C" void HostLogById(unsigned int messageId, unsigned int status, ...)
{
    char text[kLineText];
    va_list args;
    va_start(args, status);
    formatMessage(messageId, args, text, sizeof text);
    va_end(args);
    if (status != 0) {
        size_t n = strlen(text);
        if (n + 3 < sizeof text) {
            memcpy(text + n, ": ", 3);
            n += 2;
            HostErrorText((HostStatus)status, text + n, (uint16_t)(sizeof text - n));
        }
    }
    hostrt::logLine(text);
}

extern "C" void HostStatusById(unsigned int messageId, ...)
{
    char text[256];
    va_list args;
    va_start(args, messageId);
    formatMessage(messageId, args, text, sizeof text);
    va_end(args);
    hostrt::statusLineSetText(hostrt::currentStatusLine(), text);
}

extern "C" void HostLogText(const char *text, uint32_t reserved)
{
    (void)reserved;
    hostrt::logLine(text ? text : "");
}
