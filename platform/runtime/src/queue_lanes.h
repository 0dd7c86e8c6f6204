/*
 * queue_lanes.h - the lanes one process holds in a queue, shared by its
 * writing threads.
 *
 * A queue has kLanes lanes for every process of the host together, and a
 * process may have far more writing threads than that. So what a lane's
 * writer knows (where it writes, what it has put) lives here, in the
 * process's memory, by lane, and not in one thread: any thread of the
 * process can go on in any lane the process holds. Each thread has a home
 * lane it puts through first; other threads may share it, one put at a time
 * (a lane with one thread costs that thread no lock: see queue_lanes.cpp).
 * A thread never waits for another: when its home is in another thread's
 * put (or lost to the reader) it adopts a lane an ended thread handed back,
 * claims a free one (a process that holds lanes leaves the last few free
 * ones to processes that hold none), or shares another lane of its process
 * that nobody is putting through, and that lane becomes its home; only when
 * none of these can be had is the put refused (HOST_ERR_QUEUE_FULL, counted). A lane goes
 * back to the queue when the last thread whose home it is lets go of it.
 *
 * Puts of one thread keep their order whatever lanes they take: the reader
 * takes records of different lanes in the order their puts began.
 */
#ifndef PLATFORM_RUNTIME_QUEUE_LANES_H
#define PLATFORM_RUNTIME_QUEUE_LANES_H

#include "queue_os.h"
#include "queue_ring.h"

#include <atomic>
#include <cstdint>

namespace hostrt {

constexpr uint32_t kNoLane = ~0u;

/* One lane of the queue as this process knows it. */
struct alignas(64) ProcessLane {
    /* A lane with one home thread is that thread's alone: it puts with no
     * lock of the process, announcing each put in solo. Another thread that
     * wants in first makes it shared (with the heavy fence, once); from then
     * on every put takes inPut. */
    std::atomic<uint32_t> solo{0};
    std::atomic<uint32_t> sharing{0}; /* a LaneSharing */
    std::atomic<uint32_t> inPut{0};   /* a thread of this process is in a put through it (or changes it) */
    std::atomic<uint32_t> homes{0};   /* threads whose home it is, and threads trying to make it theirs */
    std::atomic<uint32_t> state{0};   /* what the writer below holds (a hint for the threads looking for a lane) */
    RingWriter writer;                /* touched only by its lone owner in a put, or by the thread holding inPut */
};

struct ProcessLanes {
    /* The process whose table it is: a forked child starts it afresh on its first put. */
    std::atomic<int32_t> pid{0};
    ProcessLane lanes[kLanes];
};

/* A thread's place in one queue's table. */
struct LaneHome {
    uint32_t lane = kNoLane;
    int32_t pid = 0;    /* the process whose table counted it */
    bool alone = false; /* it made the lane its own alone (it may have been shared since) */
};

enum LaneSharing : uint32_t { kLaneAlone = 0, kLaneMakingShared = 1, kLaneShared = 2 };

/* Every put but that of a thread alone on its lane. */
HostStatus lanesPutShared(const RingView &view, ProcessLanes &lanes, LaneHome &home, int32_t pid, const void *bytes,
                          uint16_t length);
/* The lane of a thread alone on it was taken back (the thread is in its put, announced). */
HostStatus lanesPutAloneLost(const RingView &view, ProcessLanes &lanes, LaneHome &home, int32_t pid,
                             const void *bytes, uint16_t length);

/* An answer of lanesPutAlone that is not a put's: the thread's home is not
 * its own alone (nothing was done). A value the caller acts on and never
 * passes on, as kRingLaneLost. */
constexpr HostStatus kLaneNotAlone = 0xFFFE;
static_assert(kLaneNotAlone != 0 && kLaneNotAlone != HOST_ERR_QUEUE_FULL && kLaneNotAlone != kRingLaneLost,
              "a lane not alone is told from a put's answers");

/* The put of a thread alone on its home lane, as short as a put of a
 * lane's only writer can be: its answer; kLaneNotAlone; or kRingLaneLost
 * when the reader took the lane back, the thread then still announced in
 * its put (lanesPutAloneLost goes on from there). */
inline HostStatus lanesPutAlone(const RingView &view, ProcessLanes &lanes, LaneHome &home, int32_t pid,
                                const void *bytes, uint16_t length)
{
    /* A home counted by this process is in a table this process started. */
    if (!home.alone || home.pid != pid || home.lane >= kLanes)
        return kLaneNotAlone;
    ProcessLane &p = lanes.lanes[home.lane];
    p.solo.store(1, std::memory_order_relaxed);
    queueOsLightFence(); /* pairs with the heavy fence of a thread that wants in */
    if (p.sharing.load(std::memory_order_relaxed) == kLaneAlone) {
        const HostStatus status = ringPutOwn(view, p.writer, pid, bytes, length);
        if (status != kRingLaneLost)
            p.solo.store(0, std::memory_order_release);
        return status;
    }
    p.solo.store(0, std::memory_order_release);
    return kLaneNotAlone;
}

/* Appends one message through a lane of this process (see above): 0 or
 * HOST_ERR_QUEUE_FULL. */
inline HostStatus lanesPut(const RingView &view, ProcessLanes &lanes, LaneHome &home, int32_t pid,
                           const void *bytes, uint16_t length)
{
    const HostStatus status = lanesPutAlone(view, lanes, home, pid, bytes, length);
    if (status == kRingLaneLost)
        return lanesPutAloneLost(view, lanes, home, pid, bytes, length);
    if (status == kLaneNotAlone)
        return lanesPutShared(view, lanes, home, pid, bytes, length);
    return status;
}

/* The thread lets go of its home (it ends, or forgets the queue): the last
 * one to go hands the lane back; the reader takes it back once it is read,
 * unless another thread of the process adopts it first. */
void lanesLeave(const RingView &view, ProcessLanes &lanes, LaneHome &home, int32_t pid);

}  // namespace hostrt

#endif
