package com.orka.vela.event.pool;

import com.orka.vela.event.Event;
import com.orka.vela.event.EventParser;
import com.orka.vela.event.HookEvent;
import java.util.Objects;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;

/**
 * Event objects that the task manager fills again once every call that had one has returned, so
 * that an event handed to tasklets which keep none makes no garbage. One thread reads the texts
 * ({@link #read}); any thread gives events back ({@link #done}).
 *
 * <p>Events given back wait in a list per kind, linked through the events themselves: a pusher
 * links and swaps the list's head, the reading thread takes the whole list at once when its own
 * runs out. Up to {@code keep} free events are kept; a burst that needs more makes new ones, and
 * what is given back beyond the bound is left to the collector.
 *
 * <p>The texts of the container's batches are copied into blocks of bytes ({@link #place}), and an
 * event read from there ({@link #readPlaced}) views its text where it lies: no string and no copy
 * of its own. A block is filled again once every call that got one of its events is over; the
 * calls a tasklet thread performs are counted off a block at a time ({@link Taken}), so that
 * sharing the bytes costs no atomic operation per event.
 *
 * <p>The package is the task manager's alone: a tasklet that could hand an event out or give it back
 * would have the pool fill it, or its text's block, while other tasklets still read it.
 */
public final class EventPool {
    private static final EventAccess EVENTS = EventAccess.get();
    /** A block holds the batches of several passes: a few hundred texts at least. */
    static final int BLOCK_BYTES = 256 << 10;
    /** Free blocks kept: a few MB, the backlog of a tasklet that lags behind a dense stream. */
    private static final int BLOCKS_KEPT = 32;
    private static final byte[] NOTHING_PLACED = new byte[0];

    private final EventParser parser = EVENTS.newParser();
    private final int keep;
    private final AtomicInteger freeBlocks = new AtomicInteger();
    private final AtomicReference<TextBlock> returnedBlocks = new AtomicReference<>();
    /** The reading thread's own free blocks, and the one it fills. */
    private TextBlock blocks;
    private TextBlock current;
    private final AtomicInteger free = new AtomicInteger();
    private final AtomicReference<Event> returnedHost = new AtomicReference<>();
    private final AtomicReference<Event> returnedHook = new AtomicReference<>();
    /** The reading thread's own free lists. */
    private Event host;
    private Event hook;

    /** A pool that keeps at most {@code keep} free events. */
    public EventPool(int keep) {
        this.keep = Math.max(0, keep);
    }

    /**
     * The event the text carries, from the pool and held by no call yet, or null when it is not an
     * event text. Give it to each call with {@link #hold} before the first gets it.
     */
    public Event read(String text, long receivedEpochNanos) {
        return EVENTS.read(parser, text, receivedEpochNanos, this);
    }

    /**
     * Copies the first {@code length} bytes of {@code batch} into the block being filled, or a
     * fresh one when they do not fit; returns where they begin in {@link #placed()}. By the reading
     * thread only.
     */
    public int place(byte[] batch, int length) {
        int n = Math.min(Math.max(length, 0), batch.length);
        TextBlock block = current;
        if (block == null || block.lent || block.bytes.length - block.used < n) {
            // a lent block is the container's to write until it takes another: it is left, never
            // given back, and what it still writes there reaches nobody
            if (block != null && !block.lent && block.close()) {
                giveBack(block);
            }
            block = freeBlock(n);
            current = block;
        }
        int at = block.used;
        System.arraycopy(batch, 0, block.bytes, at, n);
        block.used = at + n;
        return at;
    }

    /**
     * A fresh block for the container to write its next batches into itself, each taken with
     * {@link #placedAt}; the block filled until now is left. By the reading thread only.
     */
    public byte[] lend() {
        TextBlock block = current;
        if (block != null && block.close()) {
            giveBack(block);
        }
        block = freeBlock(BLOCK_BYTES);
        block.lent = true;
        current = block;
        return block.bytes;
    }

    /**
     * Takes the {@code length} bytes the container wrote from {@code at} of {@code bytes}, the
     * block {@link #lend} gave it, as {@link #place} takes a copied batch; false, and nothing
     * taken, unless that is the block being filled and {@code at} where its free rest begins.
     */
    public boolean placedAt(byte[] bytes, int at, int length) {
        TextBlock block = current;
        if (block == null || !block.lent || block.bytes != bytes || at != block.used || length < 0
                || length > bytes.length - at) {
            return false;
        }
        block.used = at + length;
        return true;
    }

    /** The bytes of the block that {@link #place} filled last; empty before the first. */
    public byte[] placed() {
        return current == null ? NOTHING_PLACED : current.bytes;
    }

    /**
     * As {@link #read(String, long)}, for the text of one-byte characters that lies {@code length}
     * bytes from {@code at} in {@link #placed()}; the event's text stays there.
     */
    public Event readPlaced(int at, int length, long receivedEpochNanos) {
        TextBlock block = current;
        if (block == null) {
            throw new IllegalStateException("no batch placed");
        }
        Objects.checkFromIndexSize(at, length, block.used);
        return EVENTS.read(parser, block, at, length, receivedEpochNanos, this);
    }

    /**
     * Sets how many calls will get the event, and one more for the caller, who ends it with {@link
     * #handedOver} once every call was handed out. Each call ends with {@link #done} or, on a
     * tasklet's thread, with {@link Taken#took}; the last one gives the event back.
     */
    public static void handOut(Event event, int calls) {
        if (EVENTS.pool(event) != null) {
            EVENTS.hold(event, calls + 1);
            TextBlock block = EVENTS.block(event);
            if (block != null) {
                block.handedOut += calls;
            }
        }
    }

    /** The caller of {@link #handOut} has handed out every call. */
    public static void handedOver(Event event) {
        if (EVENTS.pool(event) != null) {
            EVENTS.release(event);
        }
    }

    /** Sets how many calls will get the event; each ends with {@link #done}, the last gives it back. */
    public static void hold(Event event, int calls) {
        EventPool pool = EVENTS.pool(event);
        if (pool != null) {
            EVENTS.hold(event, calls);
            if (calls == 0) {
                pool.giveBack(event);
            }
        }
    }

    /** One call that had the event is over, or it will not be made; nothing for an event that never changes. */
    public static void done(Event event) {
        if (EVENTS.pool(event) != null) {
            TextBlock block = EVENTS.block(event);
            EVENTS.release(event);
            if (block != null && block.release(1)) {
                block.pool.giveBack(block);
            }
        }
    }

    /**
     * What one thread has performed of events that view a block: it counts them off the block
     * when the next event comes from another block, and in {@link #letGo} (before the thread waits
     * for work, and when it ends). One per thread; the calls it counts are those of events it got
     * from {@link #handOut} and took with {@link #took} after the call was over.
     */
    public static final class Taken {
        private TextBlock held;
        private int calls;

        /** The call that had the event is over; the event is given back if it was the last. */
        public void took(Event event) {
            if (EVENTS.pool(event) == null) {
                return;
            }
            // read before the event can be given back and filled again
            TextBlock block = EVENTS.block(event);
            if (block != held) {
                letGo();
                held = block;
            }
            if (block != null) {
                calls++;
            }
            EVENTS.release(event);
        }

        /** Counts off the calls taken so far; the block may be filled again. */
        public void letGo() {
            TextBlock block = held;
            if (block != null && calls > 0 && block.release(calls)) {
                block.pool.giveBack(block);
            }
            held = null;
            calls = 0;
        }
    }

    /** A copy of the event that never changes; the pool's object is given back. */
    public static Event detached(Event event) {
        if (EVENTS.pool(event) == null) {
            return event;
        }
        Event copy = EVENTS.copy(event);
        hold(event, 0);
        return copy;
    }

    /** A free event for the parser to fill, or a new one. By the reading thread only. */
    public Event take(boolean hookEvent) {
        Event e = hookEvent ? hook : host;
        if (e == null) {
            e = (hookEvent ? returnedHook : returnedHost).getAndSet(null);
            if (e == null) {
                return EVENTS.newEvent(hookEvent, this);
            }
        }
        Event next = EVENTS.nextFree(e);
        EVENTS.nextFree(e, null);
        if (hookEvent) {
            hook = next;
        } else {
            host = next;
        }
        free.decrementAndGet();
        return e;
    }

    private TextBlock freeBlock(int n) {
        if (n > BLOCK_BYTES) {
            return new TextBlock(this, n);
        }
        TextBlock b = blocks;
        if (b == null) {
            b = returnedBlocks.getAndSet(null);
            if (b == null) {
                return new TextBlock(this, BLOCK_BYTES);
            }
        }
        blocks = b.nextFree;
        b.nextFree = null;
        b.used = 0;
        b.lent = false;
        freeBlocks.decrementAndGet();
        return b;
    }

    /** A block whose every call is over; kept for filling again while the pool keeps few. */
    void giveBack(TextBlock b) {
        if (b.bytes.length != BLOCK_BYTES || freeBlocks.get() >= BLOCKS_KEPT) {
            return;
        }
        freeBlocks.incrementAndGet();
        TextBlock head;
        do {
            head = returnedBlocks.get();
            b.nextFree = head;
        } while (!returnedBlocks.compareAndSet(head, b));
    }

    /** An event whose every call is over; kept for filling again while the pool keeps few. */
    public void giveBack(Event e) {
        // a free event keeps no string alive; the block it viewed stays referenced, sparing the
        // collector's barrier twice an event, and is one of the pool's few anyway
        EVENTS.forget(e);
        if (free.get() >= keep) {
            return;
        }
        free.incrementAndGet();
        AtomicReference<Event> list = e instanceof HookEvent ? returnedHook : returnedHost;
        Event head;
        do {
            head = list.get();
            EVENTS.nextFree(e, head);
        } while (!list.compareAndSet(head, e));
    }
}
