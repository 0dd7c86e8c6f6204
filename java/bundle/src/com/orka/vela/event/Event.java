package com.orka.vela.event;

import java.time.Instant;
import java.util.List;
import java.util.Optional;

/**
 * A message from the container queue that carries an event envelope: a host event
 * ({@link HostEvent}, "[[event:N]];payload") or a database hook event ({@link HookEvent},
 * "[[dbhookevent:N]];payload"). Instances are immutable and safe to share between threads.
 */
public abstract sealed class Event permits HostEvent, HookEvent {
    private final int id;
    private final String raw;
    /** Where the payload begins in {@link #raw}; it is cut out only when asked for. */
    private final int payloadStart;
    private final ParseStatus status;
    private final List<EventField> fields;
    private final Instant received;

    Event(int id, String raw, int payloadStart, ParseStatus status, EventField[] fields, Instant received) {
        this.id = id;
        this.raw = raw;
        this.payloadStart = payloadStart;
        this.status = status;
        this.fields = List.of(fields);
        this.received = received;
    }

    /**
     * When the task manager took the text from the container, before any tasklet saw it; the time a
     * tasklet gets to the event is later by however long its queue held it.
     */
    public Instant received() {
        return received;
    }

    /** The event id of the envelope; -1 when the envelope is malformed. */
    public int id() {
        return id;
    }

    /** The exact text received. */
    public String raw() {
        return raw;
    }

    /** The text after the envelope's "]];"; the whole text after the prefix when the envelope is malformed. */
    public String payload() {
        return raw.substring(payloadStart);
    }

    public ParseStatus status() {
        return status;
    }

    /** The typed fields in wire order; empty unless the status is PARSED, AMBIGUOUS or TRUNCATED. */
    public List<EventField> fields() {
        return fields;
    }

    /** "event" for host events, "dbhook" for hook events. */
    public abstract String kind();

    public Optional<EventField> field(String name) {
        for (EventField f : fields) {
            if (f.name().equals(name)) {
                return Optional.of(f);
            }
        }
        return Optional.empty();
    }

    /** The named field's text, or null when the event has no such field. */
    public String text(String name) {
        return field(name).map(EventField::asText).orElse(null);
    }

    /** The named number field, or {@code fallback} when the event has no such field. */
    public long number(String name, long fallback) {
        return field(name).map(EventField::asNumber).orElse(fallback);
    }

    /** The named list field's entries, or an empty list when the event has no such field. */
    public List<String> list(String name) {
        return field(name).map(EventField::asList).orElse(List.of());
    }

    @Override
    public String toString() {
        return kind() + " " + id + " (" + status.label() + ") " + fields;
    }
}
