// host_frame.h - the container's outer shell: the process entry, the host's
// add-in frame and the task's status line.
#ifndef CONTAINER_HOST_FRAME_H
#define CONTAINER_HOST_FRAME_H

#include "host/host.h"

// The process entry: opens the host runtime, runs the add-in task and turns
// its final status into the exit status (0, -1, or a runtime failure's value).
int ProcessEntry(int argc, char **argv);

// Enters the add-in frame, runs ContainerMain and leaves the frame.
HostStatus AddInTaskMain(int argc, char **argv);

// Replaces the task's status line with one titled by the task name.
void SetUpTaskStatusLine();

#endif
