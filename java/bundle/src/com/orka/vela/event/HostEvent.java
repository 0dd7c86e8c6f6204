package com.orka.vela.event;

import java.util.List;

/** A host event reported by the event extension: "[[event:N]];" and the event's payload fields. */
public final class HostEvent extends Event {
    HostEvent(int id, String raw, String payload, ParseStatus status, List<EventField> fields) {
        super(id, raw, payload, status, fields);
    }

    @Override
    public String kind() {
        return "event";
    }
}
