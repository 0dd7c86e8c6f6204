package com.orka.vela.tasklet;

import java.util.Arrays;
import java.util.stream.Collectors;
import java.util.stream.IntStream;

/**
 * Which events a tasklet receives. Immutable. Examples:
 * {@code Subscription.events(47, 102)}, {@code Subscription.allEvents().andAllHooks()},
 * {@code Subscription.hooks(HookEvent.NOTE_UPDATED)}.
 *
 * <p>"All events" also brings events the task manager could not read: unknown ids and malformed
 * envelopes, with their raw text.
 */
public final class Subscription {
    private static final int[] NO_IDS = {};
    private static final Subscription NONE = new Subscription(false, NO_IDS, false, NO_IDS);

    private final boolean allEvents;
    /** Sorted and without repeats; asked for every event, so it is searched without boxing the id. */
    private final int[] events;
    private final boolean allHooks;
    private final int[] hooks;

    private Subscription(boolean allEvents, int[] events, boolean allHooks, int[] hooks) {
        this.allEvents = allEvents;
        this.events = events;
        this.allHooks = allHooks;
        this.hooks = hooks;
    }

    public static Subscription none() {
        return NONE;
    }

    public static Subscription allEvents() {
        return new Subscription(true, NO_IDS, false, NO_IDS);
    }

    public static Subscription events(int... ids) {
        return new Subscription(false, set(ids), false, NO_IDS);
    }

    public static Subscription hooks(int... hookIds) {
        return new Subscription(false, NO_IDS, false, set(hookIds));
    }

    /** This subscription and also every hook event (note opens and updates). */
    public Subscription andAllHooks() {
        return new Subscription(allEvents, events, true, NO_IDS);
    }

    /** This subscription and also the given hook events (500 note updated, 501 note opened). */
    public Subscription andHooks(int... hookIds) {
        return new Subscription(allEvents, events, allHooks, union(hooks, set(hookIds)));
    }

    /** This subscription and also the given host events. */
    public Subscription andEvents(int... ids) {
        return new Subscription(allEvents, union(events, set(ids)), allHooks, hooks);
    }

    /** True for a host event with this id; id -1 (a malformed envelope) only for all events. */
    public boolean wantsEvent(int id) {
        return allEvents || Arrays.binarySearch(events, id) >= 0;
    }

    /** True for a hook event with this id; id -1 (a malformed envelope) only for all hooks. */
    public boolean wantsHook(int id) {
        return allHooks || Arrays.binarySearch(hooks, id) >= 0;
    }

    @Override
    public String toString() {
        return "events " + describe(allEvents, events) + ", hooks " + describe(allHooks, hooks);
    }

    private static String describe(boolean all, int[] ids) {
        return all ? "all" : ids.length == 0 ? "none"
                : Arrays.stream(ids).mapToObj(String::valueOf).collect(Collectors.joining(" "));
    }

    private static int[] set(int[] ids) {
        return Arrays.stream(ids).sorted().distinct().toArray();
    }

    private static int[] union(int[] a, int[] b) {
        return set(IntStream.concat(Arrays.stream(a), Arrays.stream(b)).toArray());
    }
}
