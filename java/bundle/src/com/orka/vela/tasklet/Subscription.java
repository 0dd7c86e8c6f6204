package com.orka.vela.tasklet;

import java.util.Arrays;
import java.util.Set;
import java.util.stream.Collectors;

/**
 * Which events a tasklet receives. Immutable. Examples:
 * {@code Subscription.events(47, 102)}, {@code Subscription.allEvents().andAllHooks()},
 * {@code Subscription.hooks(HookEvent.NOTE_UPDATED)}.
 *
 * <p>"All events" also brings events the task manager could not read: unknown ids and malformed
 * envelopes, with their raw text.
 */
public final class Subscription {
    private static final Subscription NONE = new Subscription(false, Set.of(), false, Set.of());

    private final boolean allEvents;
    private final Set<Integer> events;
    private final boolean allHooks;
    private final Set<Integer> hooks;

    private Subscription(boolean allEvents, Set<Integer> events, boolean allHooks, Set<Integer> hooks) {
        this.allEvents = allEvents;
        this.events = events;
        this.allHooks = allHooks;
        this.hooks = hooks;
    }

    public static Subscription none() {
        return NONE;
    }

    public static Subscription allEvents() {
        return new Subscription(true, Set.of(), false, Set.of());
    }

    public static Subscription events(int... ids) {
        return new Subscription(false, set(ids), false, Set.of());
    }

    public static Subscription hooks(int... hookIds) {
        return new Subscription(false, Set.of(), false, set(hookIds));
    }

    /** This subscription and also every hook event (note opens and updates). */
    public Subscription andAllHooks() {
        return new Subscription(allEvents, events, true, Set.of());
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
        return allEvents || events.contains(id);
    }

    /** True for a hook event with this id; id -1 (a malformed envelope) only for all hooks. */
    public boolean wantsHook(int id) {
        return allHooks || hooks.contains(id);
    }

    @Override
    public String toString() {
        return "events " + describe(allEvents, events) + ", hooks " + describe(allHooks, hooks);
    }

    private static String describe(boolean all, Set<Integer> ids) {
        return all ? "all" : ids.isEmpty() ? "none"
                : ids.stream().sorted().map(String::valueOf).collect(Collectors.joining(" "));
    }

    private static Set<Integer> set(int[] ids) {
        return Arrays.stream(ids).boxed().collect(Collectors.toUnmodifiableSet());
    }

    private static Set<Integer> union(Set<Integer> a, Set<Integer> b) {
        return java.util.stream.Stream.concat(a.stream(), b.stream()).collect(Collectors.toUnmodifiableSet());
    }
}
