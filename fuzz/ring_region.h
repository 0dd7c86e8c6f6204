/*
 * ring_region.h - what the queue fuzz targets share: a fresh queue region
 * (header page, lanes, reader's page, block table and the smallest data
 * area) in memory of its own, so that any
 * read or write outside it is caught, and a reader of the fuzz input.
 */
#ifndef FUZZ_RING_REGION_H
#define FUZZ_RING_REGION_H

#include "platform/runtime/src/queue_os.h"
#include "platform/runtime/src/queue_ring.h"

#include <cstring>
#include <sys/mman.h>

#include <cstdlib>

namespace fuzz {

/* A broken rule is a crash the fuzzer keeps as an input. */
inline void check(bool condition)
{
    if (!condition)
        abort();
}

/* A region exactly as big as a queue file of the smallest capacity, between
 * two pages that cannot be touched: a read or write just past either end
 * faults at once (the sanitizers do not watch mapped memory). */
class RingRegion {
public:
    static constexpr uint64_t kCapacity = hostrt::kMinCapacity;
    static constexpr size_t kBytes = hostrt::kRegionOverhead + kCapacity;

    RingRegion()
    {
        void *whole = mmap(nullptr, kBytes + 2 * kGuard, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (whole == MAP_FAILED)
            return;
        whole_ = static_cast<unsigned char *>(whole);
        if (mprotect(whole_ + kGuard, kBytes, PROT_READ | PROT_WRITE) != 0)
            return;
        base_ = whole_ + kGuard;
        identity.capacity = (uint32_t)kCapacity;
        identity.creatorPid = hostrt::queueOsPid();
        identity.generation = 42;
        strcpy(identity.name, "MQ$FUZZ");
        view = hostrt::ringViewOf(base_, kCapacity);
        hostrt::ringInit(view, identity);
    }
    ~RingRegion()
    {
        if (whole_)
            munmap(whole_, kBytes + 2 * kGuard);
    }
    bool ok() const { return base_ != nullptr; }
    unsigned char *bytes() { return base_; }

    hostrt::RingIdentity identity;
    hostrt::RingView view;
    hostrt::RingReader reader;
    /* Writers, each with a lane of its own (as threads of this process). */
    static constexpr unsigned kWriters = 3;
    hostrt::RingWriter writers[kWriters];

private:
    static constexpr size_t kGuard = 4096;
    unsigned char *whole_ = nullptr;
    unsigned char *base_ = nullptr;
};

/* Takes numbers from the input; zeros once it is used up. */
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint64_t take(unsigned bytes)
    {
        uint64_t v = 0;
        for (unsigned i = 0; i < bytes; i++)
            v = (v << 8) | (at_ < size_ ? data_[at_++] : 0);
        return v;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace fuzz

#endif
