/*
 * queue_index.h - the shared index of queue file names in the runtime
 * directory.
 *
 * An open of an absent queue must cost no system call: every process maps
 * the index once and looks the key of the queue's file name up in shared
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

/* The key of a queue file name ("q.MQ%24VELA") in the index. */
uint64_t queueIndexKeyOfFile(std::string_view fileName);
/* The same key computed piece by piece: Start, Continue with each piece in order, Finish. */
uint64_t queueIndexKeyStart();
uint64_t queueIndexKeyContinue(uint64_t partial, std::string_view piece);
uint64_t queueIndexKeyFinish(uint64_t partial);
/* False only when no queue of that key can exist right now. */
bool queueIndexMayHold(uint64_t key);
/* Looks for the index file again at the next lookup, when this process found none:
 * a queue that a listing showed can be opened at once. */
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
