// console_output.h - the one way lines reach the console: the console and the
// thread that reads the tasks' output both print through it, so lines of
// different threads never mix.
#ifndef HOSTSERVER_CONSOLE_OUTPUT_H
#define HOSTSERVER_CONSOLE_OUTPUT_H

#include <string>

namespace hostserver {

// One line on standard output, written whole. While a prompt is shown, the
// line takes its place and the prompt is drawn again after it.
void SayLine(const std::string &line);
// Draws the prompt; it stays "shown" until PromptTaken.
void ShowPrompt(const char *prompt);
// A line was typed after the prompt: output no longer redraws it.
void PromptTaken();

}  // namespace hostserver

#endif
