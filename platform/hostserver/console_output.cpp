// console_output.cpp - serialised console lines.
#include "console_output.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace hostserver {

namespace {

std::mutex &OutputLock()
{
    static std::mutex lock;
    return lock;
}

// The prompt on the terminal now, nullptr when none (under OutputLock).
const char *g_prompt = nullptr;

void WriteAll(const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += (size_t)n;
    }
}

}  // namespace

void SayLine(const std::string &line)
{
    // One write for the whole line where the system allows: the host runtime
    // echoes the server's own host-log lines straight to the same descriptor.
    std::string text = line + "\n";
    std::lock_guard<std::mutex> hold(OutputLock());
    std::fflush(stdout);
    // Back to the start of the prompt's line and clear it, so the line reads whole.
    if (g_prompt != nullptr)
        text = "\r\033[K" + text + g_prompt;
    WriteAll(text);
}

void ShowPrompt(const char *prompt)
{
    std::lock_guard<std::mutex> hold(OutputLock());
    std::fflush(stdout);
    g_prompt = prompt;
    WriteAll(prompt);
}

void PromptTaken()
{
    std::lock_guard<std::mutex> hold(OutputLock());
    g_prompt = nullptr;
}

}  // namespace hostserver
