// console_output.h - the one way lines reach the console: the console and the
// thread that reads the tasks' output both print through it, so lines of
// different threads never mix.
#ifndef HOSTSERVER_CONSOLE_OUTPUT_H
#define HOSTSERVER_CONSOLE_OUTPUT_H

#include <string>

namespace hostserver {

// One line on standard output, written whole.
void SayLine(const std::string &line);

}  // namespace hostserver

#endif
