// queue_watch.h - whether a reader that has just found its queue empty looks
// at it again for a while before it sleeps in the host's idle wait.
//
// A reader that sleeps between texts pays a wake-up for each of them: on a
// virtual machine whose idle processors halt, that wake-up is now and then
// milliseconds late. While texts come closer together than the watch's span,
// the reader looks again for up to that span instead, and so is awake when
// the next one comes; a stream sparser than the span, and an idle queue, get
// the sleep at once, so only a dense stream costs the processor.
#ifndef CONTAINER_QUEUE_WATCH_H
#define CONTAINER_QUEUE_WATCH_H

#include "host/host.h"

#include <stdint.h>

// The host setting that gives the span in microseconds (0: never watch). Off
// unless set: on the shared machine it was measured on, watching shortened
// the median wait but not the container's tail at 10,000 texts a second
// (bench/README.md, "The queue watch").
#define QUEUE_WATCH_SETTING "VELA_QueueWatchMicros"
#define QUEUE_WATCH_DEFAULT_MICROS 0u
#define QUEUE_WATCH_MAX_MICROS 10000u

// The span the host's settings give: the default when the setting is absent
// or not a number, at most the maximum.
uint32_t QueueWatchMicrosSetting();

class QueueWatch {
  public:
    explicit QueueWatch(uint32_t micros);

    // The last text after an empty queue came within the span, so a look
    // that long is likely to meet the next one.
    bool Worthwhile() const { return spanNs_ > 0 && dense_; }

    // Gets the next text of a pass into buffer (size bytes); false when the
    // queue is empty. The first get of a pass that finds the queue empty
    // looks again for the span while the stream is dense.
    bool Take(HostHandle queue, bool first, void *buffer, uint16_t size, uint16_t *length);

    // The reader found the queue empty after taking texts.
    void Emptied(int64_t nowNs);
    // The reader took its first text after an empty queue (or after its bound).
    void Arrived(int64_t nowNs);
    // A look of the whole span found nothing: the next empty queue gets the sleep.
    void Missed() { dense_ = false; }

  private:
    // Gets the next text, looking for at most the span.
    bool Look(HostHandle queue, void *buffer, uint16_t size, uint16_t *length) const;

    int64_t spanNs_;
    int64_t emptiedNs_ = 0;
    bool emptied_ = false;
    bool dense_ = false;
};

// The steady clock the watch measures gaps with, in nanoseconds.
int64_t QueueWatchNowNs();

#endif
