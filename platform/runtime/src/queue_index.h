/*
 * queue_index.h - the shared index of queue names in the runtime
 * directory.
 *
 * An open of an absent queue must cost no system call: every process maps
 * the index once and looks the key of the queue's name up in shared
 * memory. The index only tells "maybe present" or "surely absent"; a queue's
 * file has the last word. Entries are changed under the directory lock,
 * together with the files they stand for, and every sweep of the directory
 * brings the index back in line with the files present; lookups take no lock.
 */
#ifndef PLATFORM_RUNTIME_QUEUE_INDEX_H
#define PLATFORM_RUNTIME_QUEUE_INDEX_H

#include "rt_internal.h"

#include <vector>

namespace hostrt {

/* The key of a queue name in the index (FNV-1a 64 of its bytes; never 0 or 1). */
inline uint64_t queueIndexKeyOfName(std::string_view name)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h > 1 ? h : h + 2;
}
/* False only when no queue of that key can exist right now. */
bool queueIndexMayHold(uint64_t key);
/* Reads the index file again at the next lookup (when this process found
 * none, or maps a table that may have been replaced): a queue that a
 * listing showed can be opened at once. */
void queueIndexLookAgain();
/* A queue file of that key now exists (directory lock held). */
void queueIndexAdd(uint64_t key);
/* A queue file of that key is gone (directory lock held). */
void queueIndexRemove(uint64_t key);
/* The queue files present have exactly these keys (directory lock held):
 * entries of files that are gone go, missing ones come, and the overflow
 * flag is cleared once every key has a slot. */
void queueIndexReconcile(const std::vector<uint64_t> &keys);

}  // namespace hostrt

#endif
