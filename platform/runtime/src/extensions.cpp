/*
 * extensions.cpp - extension registrations of this process and the raising
 * of events through them.
 *
 * Serves HostExtensionRecursionId, HostExtensionRegister,
 * HostExtensionDeregister, HostServerRaiseEvent and
 * HostServerRegistrationCount.
 */
#include "rt_internal.h"

#include <map>
#include <mutex>
#include <vector>

namespace {

/* Callbacks read at least this many argument slots: a short event gets zeros, not stray memory. */
constexpr uint32_t kMinimumSlots = 16;

struct Registration {
    uint16_t eventId;
    uint16_t phase;
    uint16_t recursionId;
    HostEventCallback callback;
};

// The lock guards the two counters and the map; each function below holds it while it touches
// them.
struct Extensions {
    std::mutex lock;
    HostHandle nextHandle = 0;
    uint16_t nextRecursionId = 0;
    std::map<HostHandle, Registration> registrations;
};

Extensions &extensions()
{
    // Allocated once and never deleted, so a call made while static objects are being destroyed
    // still finds a live lock and map.
    static Extensions *e = new Extensions();
    return *e;
}

}  // namespace

extern "C" HostStatus HostExtensionRecursionId(uint16_t *outId)
{
    if (!outId)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    Extensions &e = extensions();
    std::lock_guard<std::mutex> g(e.lock);
    // The 16-bit counter wraps from 65535 to 0; zero is skipped, so ids start again at 1.
    if (++e.nextRecursionId == 0)
        e.nextRecursionId = 1;
    *outId = e.nextRecursionId;
    return 0;
}

extern "C" HostStatus HostExtensionRegister(uint16_t eventId, uint16_t phase, HostEventCallback callback, uint16_t recursionId,
                                            HostHandle *outHandle)
{
    if (!callback || !outHandle)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    try {
        Extensions &e = extensions();
        std::lock_guard<std::mutex> g(e.lock);
        HostHandle handle = ++e.nextHandle;
        if (handle == 0)
            handle = ++e.nextHandle;
        // The insertion may throw, so the caller's handle is written only after it. Registering
        // one callback twice makes two entries with separate handles, and an event then calls it
        // twice.
        e.registrations[handle] = Registration{eventId, phase, recursionId, callback};
        *outHandle = handle;
        return 0;
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

extern "C" HostStatus HostExtensionDeregister(HostHandle registration)
{
    Extensions &e = extensions();
    std::lock_guard<std::mutex> g(e.lock);
    return e.registrations.erase(registration) ? (HostStatus)0 : (HostStatus)HOSTRT_ERR_UNKNOWN_HANDLE;
}

extern "C" uint32_t HostServerRaiseEvent(uint16_t eventId, uint16_t phase, uint16_t status, const uint64_t *args, uint32_t slotCount)
{
    try {
        std::vector<HostEventCallback> callbacks;
        {
            Extensions &e = extensions();
            std::lock_guard<std::mutex> g(e.lock);
            // Only the event id selects; the registered phase and recursion id are not compared.
            // The copy fixes who is called: a callback deregistered during this raise still runs,
            // and one added meanwhile waits for the next raise.
            for (auto &entry : e.registrations)
                if (entry.second.eventId == eventId)
                    callbacks.push_back(entry.second.callback);
        }
        // A slotCount of 3 gives 16 slots, three copied and thirteen zero; 20 gives 20. Null args
        // leaves them all zero. Every callback of this raise gets the same array, which is freed
        // on return, so a callback must not keep the pointer.
        std::vector<uint64_t> slots(slotCount > kMinimumSlots ? slotCount : kMinimumSlots, 0);
        for (uint32_t i = 0; args && i < slotCount; i++)
            slots[i] = args[i];
        /* Called outside the lock: a callback may register, deregister or raise in turn. */
        for (HostEventCallback callback : callbacks) {
            HostEventRecord record{eventId, phase, status, 0, slots.data()};
            callback(&record);
        }
        return (uint32_t)callbacks.size();
    } catch (...) {
        return 0;
    }
}

extern "C" uint32_t HostServerRegistrationCount(void)
{
    Extensions &e = extensions();
    std::lock_guard<std::mutex> g(e.lock);
    return (uint32_t)e.registrations.size();
}
