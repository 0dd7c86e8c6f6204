/*
 * queue_ring_fuzz.cpp - the queue's ring protocol driven through a region
 * whose header and ring bytes the input also overwrites between the calls,
 * as any process of the user could, and whose writers' threads end and
 * hand their lanes back, to be adopted by their next put. Whatever the
 * bytes, puts and gets stay inside the region (the sanitizers watch),
 * answer only their documented statuses, never report more than the buffer
 * holds, and the reader's repair gives writers a usable header back.
 */
#include "ring_region.h"

#include <cstdlib>
#include <vector>

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::RingRegion region;
    if (!region.ok())
        return 0;
    fuzz::Input in(data, size);
    std::vector<unsigned char> message(65535, 'm');
    std::vector<unsigned char> buffer(65535);
    int32_t pid = hostrt::queueOsPid();
    for (unsigned step = 0; in.more() && step < 2000; step++) {
        switch (in.take(1) % 8) {
        case 0:
        case 1: { /* a put */
            hostrt::RingWriter &writer = region.writers[in.take(1) % fuzz::RingRegion::kWriters];
            uint16_t length = (uint16_t)(in.take(1) % 2 ? in.take(1) : in.take(2));
            HostStatus s = hostrt::ringPut(region.view, writer, pid, message.data(), length);
            check(s == 0 || s == HOST_ERR_QUEUE_FULL);
            break;
        }
        case 2:
        case 3: { /* a get into a buffer of any size */
            uint16_t space = (uint16_t)in.take(2);
            uint16_t length = 0xFFFF;
            bool cut = false;
            HostStatus s = hostrt::ringGet(region.view, region.reader, buffer.data(), space, &length, &cut);
            check(s == 0 || s == HOST_ERR_QUEUE_EMPTY || s == HOSTRT_ERR_QUEUE_DAMAGED);
            check(length <= space && (s == 0 || length == 0));
            break;
        }
        case 4: { /* bytes of the header page, the lanes, the reader's page and the block table */
            size_t offset = in.take(2) % hostrt::kDataOffset;
            if (in.take(1) % 2)
                offset &= ~(size_t)7;
            unsigned n = 1 + (unsigned)in.take(1) % 8;
            for (unsigned i = 0; i < n && offset + i < hostrt::kDataOffset; i++)
                region.bytes()[offset + i] = (unsigned char)in.take(1);
            break;
        }
        case 5: { /* bytes of the data, mostly where record headers are */
            size_t offset = (size_t)(in.take(3) % fuzz::RingRegion::kCapacity);
            if (in.take(1) % 2)
                offset &= ~(size_t)15;
            unsigned n = 1 + (unsigned)in.take(1) % 16;
            for (unsigned i = 0; i < n && offset + i < fuzz::RingRegion::kCapacity; i++)
                region.bytes()[hostrt::kDataOffset + offset + i] = (unsigned char)in.take(1);
            break;
        }
        case 6: { /* the reader's idle pass */
            hostrt::ringRepair(region.view, region.reader, region.identity);
            hostrt::RingIdentity seen;
            check(hostrt::ringReadIdentity(region.view.header, fuzz::RingRegion::kBytes, "MQ$FUZZ", seen));
            check(region.view.header->retired.load() == 0);
            (void)hostrt::ringReady(region.view);
            break;
        }
        default:
            if (in.take(1) % 2) {
                /* A writing thread ends and hands its lane back; the writer's
                 * copy is what its process keeps for the lane, so that
                 * writer's next put is the next thread adopting it (racing
                 * with the reader's take-back at its idle passes). */
                hostrt::RingWriter &writer = region.writers[in.take(1) % fuzz::RingRegion::kWriters];
                hostrt::ringReleaseLane(region.view, writer);
            } else { /* a listing */
                check(hostrt::ringCountWaiting(region.view) <=
                      fuzz::RingRegion::kCapacity / hostrt::kRecordHeaderBytes);
            }
            break;
        }
    }
    return 0;
}
