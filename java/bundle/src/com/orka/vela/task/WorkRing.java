package com.orka.vela.task;

import java.util.concurrent.atomic.AtomicLongArray;
import java.util.concurrent.atomic.AtomicReferenceArray;

/**
 * A tasklet's bounded work queue: any thread adds, the tasklet's own thread takes. An entry costs
 * no allocation, so handing one event to many tasklets makes no garbage per tasklet.
 *
 * <p>The adders and the taker write no common word for an entry: adders claim a place by moving
 * the added count, the taker moves the taken count, and the two counts lie on cache lines of
 * their own. Adders read the taken count only when the place they know to be free has run out.
 * An entry so costs the adding thread one compare-and-set and one store on lines the taker reads
 * in bulk, instead of a shared count that went back and forth between the two processors for every
 * entry.
 *
 * <p>A place is claimed only below the taken count plus the capacity, so at most {@code capacity}
 * entries are ever outstanding, and the slot a claim lands on was emptied before the taken count
 * that allowed the claim was published.
 */
final class WorkRing {
    /** Words of {@link #counts}: each group on a 64-byte line of its own, with a line between. */
    private static final int ADDED = 8;
    /** Below this the adders may claim without looking at {@link #TAKEN}; only ever too low, never too high. */
    private static final int ADD_LIMIT = 9;
    private static final int TAKEN = 24;
    private static final int COUNT_WORDS = 40;

    private final AtomicReferenceArray<Object> slots;
    private final int mask;
    private final int capacity;
    private final AtomicLongArray counts = new AtomicLongArray(COUNT_WORDS);

    WorkRing(int capacity) {
        this.capacity = capacity;
        int length = Integer.highestOneBit(Math.max(1, capacity - 1)) << 1;
        this.slots = new AtomicReferenceArray<>(length);
        this.mask = length - 1;
        counts.set(ADD_LIMIT, capacity);
    }

    int capacity() {
        return capacity;
    }

    /** Entries waiting, counting those whose adding has begun. */
    int size() {
        long taken = counts.get(TAKEN);
        long added = counts.get(ADDED);
        return (int) Math.min(capacity, added - taken);
    }

    boolean isEmpty() {
        return counts.get(ADDED) == counts.get(TAKEN);
    }

    /** Adds an entry; false when the ring is full. */
    boolean offer(Object entry) {
        long limit = counts.get(ADD_LIMIT);
        long claim;
        do {
            claim = counts.get(ADDED);
            if (claim >= limit) {
                limit = counts.get(TAKEN) + capacity;
                if (claim >= limit) {
                    return false;
                }
                // racing adders may write an older limit: a lower one only sends the next adder here again
                counts.lazySet(ADD_LIMIT, limit);
            }
        } while (!counts.compareAndSet(ADDED, claim, claim + 1));
        slots.lazySet((int) (claim & mask), entry);
        return true;
    }

    /**
     * The next entry, or null when none is there yet (also while an adder that has claimed the place
     * is still storing it); by the taking thread only, or under a lock by those that drop what waits
     * once that thread is gone.
     */
    Object poll() {
        long taken = counts.get(TAKEN);
        int slot = (int) (taken & mask);
        Object entry = slots.get(slot);
        if (entry == null) {
            return null;
        }
        slots.lazySet(slot, null);
        // published after the slot is empty: an adder that sees this count may store into the slot
        counts.lazySet(TAKEN, taken + 1);
        return entry;
    }
}
