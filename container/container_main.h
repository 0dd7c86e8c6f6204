// container_main.h - the container's run: start-up, the container queue and
// the add-in loop that hands queued texts to the Java side.
#ifndef CONTAINER_CONTAINER_MAIN_H
#define CONTAINER_CONTAINER_MAIN_H

#include "container/container_context.h"
#include "container/queue_watch.h"
#include "host/host.h"

#include <stdint.h>

#define CONTAINER_QUEUE_NAME_SIZE 256

struct ContainerQueue {
    char name[CONTAINER_QUEUE_NAME_SIZE];  // "MQ$" and at most 252 bytes of the queue name
    HostHandle handle;  // 0 until the queue is opened
    HostStatus status;  // result of the latest creation or opening
    bool created;       // this container's creation call returned 0
    uint32_t watchMicros;  // how long an emptied queue is watched in a dense stream (0: never)
};

// The whole run inside the add-in frame; module is not used.
HostStatus ContainerMain(HostModule module, int argc, char **argv);

// How a pass ended: the queue drained; its bound reached, so messages may
// still wait; or the loop ends (a stop word, or the dispatch left an
// exception pending).
enum class PassEnd { Drained, MoreWaiting, Stop };

// One pass of the loop: drains the queue into the Java side (at most 1024
// messages, so that a flood cannot hold the loop in one pass), then one
// dispatch call, unless a stop word came. The watch may look at an empty
// queue for its span before the pass ends drained.
PassEnd RunLoopPass(ContainerContext *context, ContainerQueue *queue, QueueWatch *watch);

// The loop: an idle call and the stop tests before every pass; the idle call
// does not wait after a pass that stopped at its bound, nor while the stream
// is dense enough for the queue's watch.
void RunLoop(ContainerContext *context, ContainerQueue *queue);

// Closes the container's handle of its queue (opening it first when it was
// created but never opened, so that the creator's release happens).
void ReleaseQueue(ContainerQueue *queue);

#endif
