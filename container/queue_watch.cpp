// queue_watch.cpp - QueueWatch and QueueWatchMicrosSetting.
#include "container/queue_watch.h"

#include <chrono>
#include <stdlib.h>
#include <thread>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

namespace {

// Each look at the queue reads the lines its writers write: a pause between
// looks leaves them to the writers most of the time.
constexpr int kPausesPerLook = 16;
// A look that took this long means the thread lost its processor while it
// watched: another busy thread shares that processor (or the virtual
// processor was stopped). Watching on would take turns with that thread a
// scheduler slice at a time while other processors may be idle, so the
// reader steps aside: a short sleep ended by a timer, unlike a wake-up by a
// writer on the shared processor, lets the scheduler place it on an idle one.
constexpr int64_t kDescheduledNs = 1000 * 1000;
constexpr auto kStepAside = std::chrono::microseconds(50);
// "4294967295" and its terminator
constexpr uint16_t kSettingSize = 16;

void Pause()
{
#if defined(__x86_64__) || defined(_M_X64)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

uint32_t QueueWatchMicrosSetting()
{
    char szValue[kSettingSize] = {};
    if (!HostConfigGet(QUEUE_WATCH_SETTING, szValue, sizeof szValue))
        return QUEUE_WATCH_DEFAULT_MICROS;
    char *end = nullptr;
    unsigned long value = strtoul(szValue, &end, 10);
    if (end == szValue || *end != '\0' || szValue[0] == '-')
        return QUEUE_WATCH_DEFAULT_MICROS;
    return value > QUEUE_WATCH_MAX_MICROS ? QUEUE_WATCH_MAX_MICROS : (uint32_t)value;
}

int64_t QueueWatchNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QueueWatch::QueueWatch(uint32_t micros)
    : spanNs_(1000 * (int64_t)(micros > QUEUE_WATCH_MAX_MICROS ? QUEUE_WATCH_MAX_MICROS : micros))
{
}

void QueueWatch::Emptied(int64_t nowNs)
{
    emptiedNs_ = nowNs;
    emptied_ = true;
}

void QueueWatch::Arrived(int64_t nowNs)
{
    // After a pass that stopped at its bound the queue was never empty: the
    // gap before this text says nothing, and the stream stays as it was.
    if (!emptied_)
        return;
    dense_ = nowNs - emptiedNs_ <= spanNs_;
    emptied_ = false;
}

bool QueueWatch::Take(HostHandle queue, bool first, void *buffer, uint16_t size, uint16_t *length)
{
    if (HOST_ERROR_NUMBER(HostQueueGet(queue, buffer, size, 0, 0, length)) != 0) {
        if (!first || !Worthwhile())
            return false;
        if (!Look(queue, buffer, size, length)) {
            Missed();
            return false;
        }
    }
    if (first)
        Arrived(QueueWatchNowNs());
    return true;
}

bool QueueWatch::Look(HostHandle queue, void *buffer, uint16_t size, uint16_t *length) const
{
    int64_t now = QueueWatchNowNs();
    int64_t end = now + spanNs_;
    for (;;) {
        for (int i = 0; i < kPausesPerLook; i++)
            Pause();
        if (HOST_ERROR_NUMBER(HostQueueGet(queue, buffer, size, 0, 0, length)) == 0)
            return true;
        const int64_t last = now;
        now = QueueWatchNowNs();
        if (now - last >= kDescheduledNs) {
            std::this_thread::sleep_for(kStepAside);
            now = QueueWatchNowNs();
            end = now + spanNs_;
        } else if (now >= end) {
            return false;
        }
    }
}
