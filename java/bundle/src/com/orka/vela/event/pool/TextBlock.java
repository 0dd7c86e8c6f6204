package com.orka.vela.event.pool;

import java.util.concurrent.atomic.AtomicInteger;

/**
 * Bytes that the texts of several batches are copied into, one batch after the other, so that
 * events can be read where the texts lie. It is filled again only once every call that got an event
 * of it has returned.
 *
 * <p>The reading thread counts the calls it hands out while it fills the block and adds them once,
 * when it moves on to another block; tasklet threads take away the calls they are past, one
 * subtraction for all they took of the block in a row. Until the add the count is at most zero
 * and only falls, so it reaches zero exactly once: at the add when every call is over, or at the
 * subtraction of the last call after it. Whoever brings it there gives the block back.
 */
public final class TextBlock {
    final EventPool pool;
    /** Read where they lie by the events of the block. */
    public final byte[] bytes;
    /** How far the reading thread has filled it. */
    int used;
    /**
     * Lent to the container, which writes its batches into the free rest itself: nobody else
     * writes into it, and it is given back only once the container has taken another.
     */
    boolean lent;
    /** Calls handed out since the reading thread took the block; its own to write. */
    int handedOut;
    private final AtomicInteger open = new AtomicInteger();
    /** The next free block in its pool's list. */
    TextBlock nextFree;

    TextBlock(EventPool pool, int size) {
        this.pool = pool;
        bytes = new byte[size];
    }

    /** The reading thread leaves the block: true when every call it handed out is over already. */
    boolean close() {
        int calls = handedOut;
        handedOut = 0;
        return open.addAndGet(calls) == 0;
    }

    /** {@code calls} calls that had events of the block are over: true when they were the last ones. */
    boolean release(int calls) {
        return open.addAndGet(-calls) == 0;
    }
}
