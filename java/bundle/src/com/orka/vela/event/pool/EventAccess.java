package com.orka.vela.event.pool;

import com.orka.vela.event.Event;
import com.orka.vela.event.EventParser;

/**
 * What the pool does to events that their public methods do not offer: the event package installs
 * its one implementation when its classes load, and the pool reaches it through a constant, so
 * each call is as direct as a call inside the package. This package is the task manager's own;
 * tasklet bundles do not see it, so no tasklet can give an event back or hold it for others.
 */
public abstract class EventAccess {
    private static volatile EventAccess installed;

    /** Only the event package makes one. */
    protected EventAccess() {
    }

    /** The event package's implementation, installed once; a second one is refused. */
    public static synchronized void install(EventAccess access) {
        if (installed != null) {
            throw new IllegalStateException("the event access is installed already");
        }
        installed = access;
    }

    /** The installed implementation; loading the event classes installs it. */
    static EventAccess get() {
        EventAccess access = installed;
        if (access == null) {
            try {
                Class.forName(Event.class.getName(), true, Event.class.getClassLoader());
            } catch (ClassNotFoundException e) {
                throw new IllegalStateException(e);
            }
            access = installed;
        }
        return access;
    }

    /** A host or hook event that {@code pool} fills again. */
    protected abstract Event newEvent(boolean hook, EventPool pool);

    /** A parser for one thread at a time. */
    protected abstract EventParser newParser();

    /** The event the text carries, one of the pool's objects, or null when it is not an event text. */
    protected abstract Event read(EventParser parser, String text, long receivedNanos, EventPool pool);

    /** As {@link #read(EventParser, String, long, EventPool)}, for one-byte characters viewed in the block. */
    protected abstract Event read(EventParser parser, TextBlock block, int at, int length, long receivedNanos,
            EventPool pool);

    /** The pool that fills the event again, or null for an event that never changes. */
    protected abstract EventPool pool(Event event);

    /** The block the event's text lies in, or null. */
    protected abstract TextBlock block(Event event);

    /** Sets how many calls have the event or will get it. */
    protected abstract void hold(Event event, int calls);

    /** One call that had the event is over; the last one gives it back to its pool. */
    protected abstract void release(Event event);

    /** Drops what a free event need not keep alive. */
    protected abstract void forget(Event event);

    /** The next free event in its pool's list. */
    protected abstract Event nextFree(Event event);

    protected abstract void nextFree(Event event, Event next);

    /** A new event that never changes, with the content of {@code event}. */
    protected abstract Event copy(Event event);
}
