package com.orka.vela.event;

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
 */
public final class EventPool {
    private final EventParser parser = new EventParser();
    private final int keep;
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
        return parser.read(text, receivedEpochNanos, this);
    }

    /** Sets how many calls will get the event; each ends with {@link #done}, the last gives it back. */
    public static void hold(Event event, int calls) {
        if (event.pool != null) {
            event.hold(calls);
            if (calls == 0) {
                event.pool.giveBack(event);
            }
        }
    }

    /** One call that had the event is over, or it will not be made; nothing for an event that never changes. */
    public static void done(Event event) {
        if (event.pool != null) {
            event.release();
        }
    }

    /** A copy of the event that never changes; the pool's object is given back. */
    public static Event detached(Event event) {
        if (event.pool == null) {
            return event;
        }
        Event copy = event instanceof HookEvent ? new HookEvent(null) : new HostEvent(null);
        copy.copyOf(event);
        hold(event, 0);
        return copy;
    }

    Event take(boolean hookEvent) {
        Event e = hookEvent ? hook : host;
        if (e == null) {
            e = (hookEvent ? returnedHook : returnedHost).getAndSet(null);
            if (e == null) {
                return hookEvent ? new HookEvent(this) : new HostEvent(this);
            }
        }
        Event next = e.nextFree;
        e.nextFree = null;
        if (hookEvent) {
            hook = next;
        } else {
            host = next;
        }
        free.decrementAndGet();
        return e;
    }

    void giveBack(Event e) {
        // a free event keeps no text alive
        e.forget();
        if (free.get() >= keep) {
            return;
        }
        free.incrementAndGet();
        AtomicReference<Event> list = e instanceof HookEvent ? returnedHook : returnedHost;
        Event head;
        do {
            head = list.get();
            e.nextFree = head;
        } while (!list.compareAndSet(head, e));
    }
}
