package com.orka.vela.event;

import java.time.Instant;

/** A host event reported by the event extension: "[[event:N]];" and the event's payload fields. */
public final class HostEvent extends Event {
    HostEvent(int id, String raw, int payloadStart, ParseStatus status, EventField[] fields, Instant received) {
        super(id, raw, payloadStart, status, fields, received);
    }

    @Override
    public String kind() {
        return "event";
    }
}
