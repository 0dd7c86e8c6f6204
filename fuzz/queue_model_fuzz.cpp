/*
 * queue_model_fuzz.cpp - a sequence of puts and gets against a model of
 * what the queue must do: every message accepted comes out once, whole (or
 * cut to the reader's buffer, with status 0 and the length delivered), in
 * order; a get answers empty exactly when nothing waits; a put is refused
 * only when the ring really lacks room; a listing counts what waits; nothing
 * is ever taken for damage.
 */
#include "ring_region.h"

#include <cstdlib>
#include <deque>
#include <string>

namespace {

using fuzz::check;

uint64_t recordBytes(uint64_t length)
{
    return hostrt::ringRecordBytes(length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::RingRegion region;
    if (!region.ok())
        return 0;
    fuzz::Input in(data, size);
    std::deque<std::string> model;
    uint64_t modelBytes = 0;
    std::string buffer(65535, '\0');
    int32_t pid = hostrt::queueOsPid();
    uint32_t serial = 0;
    for (unsigned step = 0; in.more() && step < 4000; step++) {
        unsigned op = (unsigned)in.take(1) % 4;
        if (op < 2) {
            uint16_t length = (uint16_t)(op == 0 ? in.take(1) : in.take(2));
            std::string text(length, '\0');
            for (uint16_t i = 0; i < length; i++)
                text[i] = (char)(serial * 31 + i * 7);
            serial++;
            HostStatus s = hostrt::ringPut(region.view, region.writers[0], pid, text.data(), length);
            if (s == 0) {
                model.push_back(text);
                modelBytes += recordBytes(length);
            } else {
                /* Refused only when what waits leaves less room than a record
                 * needs, counting the partly read block before it and the
                 * partly written one after. */
                check(s == HOST_ERR_QUEUE_FULL);
                check(modelBytes + recordBytes(length) + 2 * region.view.blockBytes > fuzz::RingRegion::kCapacity);
            }
        } else if (op == 2) {
            uint16_t space = (uint16_t)(in.take(1) % 2 ? in.take(1) : in.take(2));
            uint16_t length = 0;
            bool cut = false;
            HostStatus s = hostrt::ringGet(region.view, region.reader, buffer.data(), space, &length, &cut);
            if (model.empty()) {
                check(s == HOST_ERR_QUEUE_EMPTY);
                continue;
            }
            check(s == 0);
            const std::string &want = model.front();
            size_t delivered = want.size() <= space ? want.size() : space;
            check(length == delivered && cut == (want.size() > space));
            check(buffer.compare(0, delivered, want, 0, delivered) == 0);
            modelBytes -= recordBytes(want.size());
            model.pop_front();
        } else {
            hostrt::ringRepair(region.view, region.reader, region.identity);
            check(hostrt::ringReady(region.view) == !model.empty());
            check(hostrt::ringCountWaiting(region.view) == model.size());
        }
    }
    check(region.reader.damaged.load() == 0 && region.reader.skipped.load() == 0);
    check(region.view.header->cut.load() <= region.view.header->delivered.load());
    return 0;
}
