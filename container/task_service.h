// task_service.h - the Java task service: the OSGi framework the launcher
// starts and the task manager that takes commands and dispatch calls.
#ifndef CONTAINER_TASK_SERVICE_H
#define CONTAINER_TASK_SERVICE_H

#include "container/container_context.h"

#include <stddef.h>

// Launches the framework, obtains the task manager, registers its natives and
// looks up its methods. May leave the task manager absent and an exception pending.
void StartTaskService(ContainerContext *context);

// Hands one command text (length bytes, terminated at length) to the task
// manager; "showprofile" in any case and with any trailing blanks shows the
// profile instead. Without a task manager the text is dropped. Every local
// reference it makes is released before it returns.
void DeliverCommand(ContainerContext *context, const char *text, size_t length);

enum class DispatchAnswer { GoOn, Stop };

// One dispatch call; Stop when it left a Java exception pending.
DispatchAnswer RunDispatchPass(ContainerContext *context);

// Disposes of the task manager and stops the framework.
void StopTaskService(ContainerContext *context);

#endif
