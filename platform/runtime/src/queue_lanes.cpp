/*
 * queue_lanes.cpp - a process's lanes of a queue shared by its threads (see
 * queue_lanes.h).
 *
 * Two threads of this process are kept apart by this table alone, never by
 * the shared lane's busy bit: that bit keeps the reader out during a put, but
 * any process can write it, and a thread's writer state must never be
 * touched by two threads at once whatever another process does.
 *
 * Alone: the owner announces each put with a plain store to solo and then
 * looks at sharing, with the light fence between; a thread that wants in
 * stores sharing, makes the heavy fence and then looks at solo (the pair of
 * queue_os.h), so one of the two always sees the other: the owner's puts
 * take no locked instruction of this table while it is alone, and an owner
 * that sleeps between puts never keeps anybody out.
 *
 * homes counts the threads whose home a lane is, and each thread counts
 * itself before it comes in, so a thread that comes in and finds the count
 * at 1 is the only one (no owner is in a put). The thread whose leave
 * brings the count to 0 hands the lane back when it gets in alone; if
 * somebody else is inside, that one counted itself after the count fell,
 * and either stays (the lane is its home then) or leaves with the same duty.
 */
#include "queue_lanes.h"
#include "queue_os.h"

namespace hostrt {

namespace {

/* What an entry's writer holds, for the threads looking for a lane. */
enum LaneState : uint32_t { kNoneHeld = 0, kHeld = 1, kHandedBack = 2 };

/* The table while a thread of a forked child starts it afresh (pids are positive). */
constexpr int32_t kStarting = -1;

bool tryEnter(ProcessLane &p)
{
    uint32_t expected = 0;
    return p.inPut.load(std::memory_order_relaxed) == 0 &&
           p.inPut.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void leave(ProcessLane &p)
{
    p.inPut.store(0, std::memory_order_release);
}

/* By whoever may touch the writer. */
void noteState(ProcessLane &p)
{
    const RingWriter &w = p.writer;
    p.state.store(w.lock == 0 ? kNoneHeld : w.handedBack ? kHandedBack : kHeld, std::memory_order_relaxed);
}

/* Inside the entry and counted in its homes: true when the writer is this
 * thread's to use now; alone tells whether it has the lane alone from now on. */
bool mayWrite(ProcessLane &p, bool &alone)
{
    alone = false;
    if (p.homes.load(std::memory_order_seq_cst) == 1) {
        alone = true;
        p.sharing.store(kLaneAlone, std::memory_order_relaxed);
        return true;
    }
    if (p.sharing.load(std::memory_order_acquire) != kLaneShared) {
        /* The owner's side is the light fence. Where that is a full fence
         * the heavy one may do nothing: the locked exchange (a full fence on
         * the processors this builds for) stands in for it then. */
        p.sharing.exchange(kLaneMakingShared, std::memory_order_seq_cst);
        if (!queueOsHeavyFence())
            return false; /* the owner may be in a put unseen: the next thread tries again */
        p.sharing.store(kLaneShared, std::memory_order_release);
    }
    /* Its owner's last put alone may still be going on. */
    return p.solo.load(std::memory_order_acquire) == 0;
}

void unhome(const RingView &v, ProcessLane &p)
{
    while (p.homes.fetch_sub(1, std::memory_order_seq_cst) == 1) {
        if (p.state.load(std::memory_order_relaxed) != kHeld)
            return;
        p.homes.fetch_add(1, std::memory_order_seq_cst);
        if (!tryEnter(p))
            continue; /* whoever is inside counted itself: its duty, unless it is gone already */
        if (p.homes.load(std::memory_order_seq_cst) == 1 && p.writer.lock != 0 && !p.writer.handedBack) {
            ringReleaseLane(v, p.writer);
            noteState(p);
        }
        leave(p);
    }
}

/* A forked child's table holds its parent's lanes and counts: it starts
 * afresh, once. A thread that meets another one doing it is refused. */
bool startAfresh(ProcessLanes &lanes, int32_t pid)
{
    int32_t seen = lanes.pid.load(std::memory_order_acquire);
    if (seen == pid)
        return true;
    /* A table never used holds nothing to forget. */
    if (seen == 0 && lanes.pid.compare_exchange_strong(seen, pid, std::memory_order_acq_rel))
        return true;
    if (seen == pid)
        return true;
    if (seen == kStarting || !lanes.pid.compare_exchange_strong(seen, kStarting, std::memory_order_acq_rel))
        return lanes.pid.load(std::memory_order_acquire) == pid;
    for (ProcessLane &p : lanes.lanes) {
        p.writer = RingWriter{};
        p.solo.store(0, std::memory_order_relaxed);
        p.sharing.store(kLaneAlone, std::memory_order_relaxed);
        p.homes.store(0, std::memory_order_relaxed);
        p.state.store(kNoneHeld, std::memory_order_relaxed);
        p.inPut.store(0, std::memory_order_relaxed);
    }
    lanes.pid.store(pid, std::memory_order_release);
    return true;
}

enum class Way { adopt, claim, share };

/* A process that holds lanes leaves this many free for other processes: its
 * own threads can share its lanes, while a process that holds none needs a
 * free one to put at all. */
constexpr uint32_t kLanesLeftToOthers = 8;

bool mayClaim(const RingView &v, const ProcessLanes &lanes)
{
    uint32_t free = 0;
    bool holding = false;
    for (uint32_t i = 0; i < kLanes; i++) {
        free += ringLaneFree(v, i) ? 1 : 0;
        holding |= lanes.lanes[i].state.load(std::memory_order_relaxed) != kNoneHeld;
    }
    return !holding || free > kLanesLeftToOthers;
}

bool worthTrying(const RingView &v, const ProcessLane &p, uint32_t lane, Way way)
{
    switch (way) {
    case Way::adopt:
        return p.state.load(std::memory_order_relaxed) == kHandedBack && p.homes.load(std::memory_order_relaxed) == 0;
    case Way::claim:
        return ringLaneFree(v, lane);
    case Way::share:
        return p.state.load(std::memory_order_relaxed) == kHeld && p.inPut.load(std::memory_order_relaxed) == 0;
    }
    return false;
}

/* Puts through lane i as the thread's new home when it can be had that way; counted there first. */
bool putAsNewHome(const RingView &v, ProcessLane &p, uint32_t i, Way way, int32_t pid, const void *bytes,
                  uint16_t length, HostStatus &status, bool &alone)
{
    p.homes.fetch_add(1, std::memory_order_seq_cst);
    if (tryEnter(p)) {
        bool taken = false;
        if (mayWrite(p, alone)) {
            taken = way == Way::claim ? ringClaimLane(v, p.writer, pid, i) : ringTakeLane(v, p.writer, pid);
            if (taken)
                status = ringPutTaken(v, p.writer, bytes, length);
            noteState(p);
        }
        leave(p);
        if (taken)
            return true;
    }
    unhome(v, p);
    return false;
}

/* The home lane is in another thread's put, or lost, or there is none yet. */
HostStatus putElsewhere(const RingView &v, ProcessLanes &lanes, LaneHome &home, int32_t pid, const void *bytes,
                        uint16_t length)
{
    /* Threads start looking at different lanes, so they do not all meet at the first. */
    const uint32_t start = (uint32_t)(((uint64_t)(uintptr_t)&home * 0x9E3779B97F4A7C15ull) >> 58) % kLanes;
    for (Way way : {Way::adopt, Way::claim, Way::share}) {
        if (way == Way::claim && !mayClaim(v, lanes))
            continue;
        for (uint32_t k = 0; k < kLanes; k++) {
            const uint32_t i = (start + k) % kLanes;
            ProcessLane &p = lanes.lanes[i];
            HostStatus status = 0;
            bool alone = false;
            if ((i == home.lane && way != Way::claim) || !worthTrying(v, p, i, way) ||
                !putAsNewHome(v, p, i, way, pid, bytes, length, status, alone))
                continue;
            if (home.lane < kLanes)
                unhome(v, lanes.lanes[home.lane]);
            home = LaneHome{i, pid, alone};
            return status;
        }
    }
    return ringRefuse(v);
}

}  // namespace

HostStatus lanesPutAloneLost(const RingView &v, ProcessLanes &lanes, LaneHome &home, int32_t pid, const void *bytes,
                             uint16_t length)
{
    ProcessLane &p = lanes.lanes[home.lane];
    noteState(p);
    p.solo.store(0, std::memory_order_release);
    return putElsewhere(v, lanes, home, pid, bytes, length);
}

HostStatus lanesPutShared(const RingView &v, ProcessLanes &lanes, LaneHome &home, int32_t pid, const void *bytes,
                          uint16_t length)
{
    if (lanes.pid.load(std::memory_order_acquire) != pid && !startAfresh(lanes, pid))
        return ringRefuse(v);
    if (home.pid != pid)
        home = LaneHome{}; /* counted in the parent's table, not this one */
    if (home.lane >= kLanes)
        return putElsewhere(v, lanes, home, pid, bytes, length);
    ProcessLane &p = lanes.lanes[home.lane];
    if (tryEnter(p)) {
        bool alone = false;
        if (mayWrite(p, alone)) {
            home.alone = alone;
            const HostStatus status = ringPutOwn(v, p.writer, pid, bytes, length);
            if (status != kRingLaneLost) {
                leave(p);
                return status;
            }
            noteState(p);
        }
        leave(p);
    }
    return putElsewhere(v, lanes, home, pid, bytes, length);
}

void lanesLeave(const RingView &v, ProcessLanes &lanes, LaneHome &home, int32_t pid)
{
    if (home.lane < kLanes && home.pid == pid && lanes.pid.load(std::memory_order_acquire) == pid)
        unhome(v, lanes.lanes[home.lane]);
    home = LaneHome{};
}

}  // namespace hostrt
