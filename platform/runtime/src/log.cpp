/*
 * log.cpp - the message catalogue and the host log: HostLoadString,
 * HostLogById, HostStatusById and HostLogText.
 *
 * A program carries its catalogue as the exported table HostStringTable
 * (platform/runtime/host_catalogue.h). The host log is host.log in the data
 * directory: one line per entry, "YYYY-MM-DD HH:MM:SS  text", appended in a
 * single write so that many processes can log at once, and echoed to standard
 * output like a server console.
 */
#include "rt_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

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

void writeAll(int fd, const char *bytes, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n <= 0)
            return;
        bytes += n;
        length -= (size_t)n;
    }
}

}  // namespace

namespace hostrt {

void logLine(std::string_view text)
{
    char line[kLineText + 32];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    size_t n = strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S  ", &local);
    size_t room = sizeof line - n - 1;
    size_t take = text.size() < room ? text.size() : room;
    memcpy(line + n, text.data(), take);
    n += take;
    line[n++] = '\n';
    try {
        std::string path = directories().data + "/host.log";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            /* One write: with O_APPEND, lines of different processes never interleave. */
            ssize_t w = write(fd, line, n);
            (void)w;
            close(fd);
        }
    } catch (...) {
    }
    writeAll(STDOUT_FILENO, line, n);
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
