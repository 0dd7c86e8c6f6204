/*
 * queue_index.h - the shared index of queue names in the runtime directory.
 *
 * An open of an absent queue must cost no system call: every process maps
 * the index once and looks the name's hash up in shared memory. The index
 * only tells "maybe present" or "surely absent"; a queue's file has the last
 * word. Entries are added and removed under the directory's create lock,
 * together with the files they stand for; readers take no lock.
 */
#ifndef PLATFORM_RUNTIME_QUEUE_INDEX_H
#define PLATFORM_RUNTIME_QUEUE_INDEX_H

#include "rt_internal.h"

namespace hostrt {

/* The key of a queue name in the index. */
uint64_t queueIndexKey(std::string_view name);
/* False only when no queue of that name can exist right now. */
bool queueIndexMayHold(uint64_t key);
/* A queue file of that name now exists (create lock held). */
void queueIndexAdd(uint64_t key);
/* A queue file of that name is gone (create lock held). */
void queueIndexRemove(uint64_t key);

}  // namespace hostrt

#endif
