// console_output.h - the one way lines reach the console: the console itself,
// the task-output thread and the worker watch all print through it, so lines
// of different threads never mix.
#ifndef HOSTSERVER_CONSOLE_OUTPUT_H
#define HOSTSERVER_CONSOLE_OUTPUT_H

#include <mutex>
#include <string>

namespace hostserver {

// One line on standard output, flushed.
void SayLine(const std::string &line);

}  // namespace hostserver

#endif
