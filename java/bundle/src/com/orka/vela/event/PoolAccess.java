package com.orka.vela.event;

import com.orka.vela.event.pool.EventAccess;
import com.orka.vela.event.pool.EventPool;
import com.orka.vela.event.pool.TextBlock;

/** The event internals the pool works with; installed by {@link Event} as it loads. */
final class PoolAccess extends EventAccess {
    @Override
    protected Event newEvent(boolean hook, EventPool pool) {
        return hook ? new HookEvent(pool) : new HostEvent(pool);
    }

    @Override
    protected EventParser newParser() {
        return new EventParser();
    }

    @Override
    protected Event read(EventParser parser, String text, long receivedNanos, EventPool pool) {
        return parser.read(text, receivedNanos, pool);
    }

    @Override
    protected Event read(EventParser parser, TextBlock block, int at, int length, long receivedNanos,
            EventPool pool) {
        return parser.read(block, at, length, receivedNanos, pool);
    }

    @Override
    protected EventPool pool(Event event) {
        return event.pool;
    }

    @Override
    protected TextBlock block(Event event) {
        return event.block;
    }

    @Override
    protected void hold(Event event, int calls) {
        event.hold(calls);
    }

    @Override
    protected void release(Event event) {
        event.release();
    }

    @Override
    protected void forget(Event event) {
        event.forget();
    }

    @Override
    protected Event nextFree(Event event) {
        return event.nextFree;
    }

    @Override
    protected void nextFree(Event event, Event next) {
        event.nextFree = next;
    }

    @Override
    protected Event copy(Event event) {
        Event copy = event instanceof HookEvent ? new HookEvent(null) : new HostEvent(null);
        copy.copyOf(event);
        return copy;
    }
}
