// console_output.cpp - serialised console lines.
#include "console_output.h"

#include <cstdio>

namespace hostserver {

namespace {

std::mutex &OutputLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

void SayLine(const std::string &line)
{
    std::lock_guard<std::mutex> hold(OutputLock());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace hostserver
