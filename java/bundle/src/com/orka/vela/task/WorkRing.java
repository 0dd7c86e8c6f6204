package com.orka.vela.task;

import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReferenceArray;

/**
 * A tasklet's bounded work queue: any thread adds, the tasklet's own thread takes. An entry costs
 * no allocation, so handing one event to many tasklets makes no garbage per tasklet.
 *
 * <p>A place is reserved in {@link #size} before a slot is claimed, so at most {@code capacity}
 * entries are ever outstanding and a claimed slot has been given up by the taker already, or is
 * about to be: the store waits for it to be empty rather than trusting that it is.
 */
final class WorkRing {
    private final AtomicReferenceArray<Object> slots;
    private final int mask;
    private final int capacity;
    /** Entries added or being added and not yet taken. */
    private final AtomicInteger size = new AtomicInteger();
    private final AtomicLong tail = new AtomicLong();
    /** The next slot to take; only the taking thread moves it. */
    private long head;

    WorkRing(int capacity) {
        this.capacity = capacity;
        int length = Integer.highestOneBit(Math.max(1, capacity - 1)) << 1;
        this.slots = new AtomicReferenceArray<>(length);
        this.mask = length - 1;
    }

    int capacity() {
        return capacity;
    }

    /** Entries waiting, counting those whose adding has begun. */
    int size() {
        return size.get();
    }

    boolean isEmpty() {
        return size.get() == 0;
    }

    /** Adds an entry; false when the ring is full. */
    boolean offer(Object entry) {
        if (size.incrementAndGet() > capacity) {
            size.decrementAndGet();
            return false;
        }
        int slot = (int) (tail.getAndIncrement() & mask);
        while (!slots.compareAndSet(slot, null, entry)) {
            // the taker has moved past this slot but not yet emptied it
            Thread.onSpinWait();
        }
        return true;
    }

    /** The next entry, or null when none is there yet; by the taking thread only. */
    Object poll() {
        int slot = (int) (head & mask);
        Object entry = slots.get(slot);
        if (entry == null) {
            return null;
        }
        slots.set(slot, null);
        head++;
        size.decrementAndGet();
        return entry;
    }
}
