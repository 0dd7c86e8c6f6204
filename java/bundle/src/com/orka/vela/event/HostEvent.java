package com.orka.vela.event;

import java.time.Instant;
import java.util.List;

/** A host event reported by the event extension: "[[event:N]];" and the event's payload fields. */
public final class HostEvent extends Event {
    HostEvent(int id, String raw, String payload, ParseStatus status, List<EventField> fields, Instant received) {
        super(id, raw, payload, status, fields, received);
    }

    @Override
    public String kind() {
        return "event";
    }
}
