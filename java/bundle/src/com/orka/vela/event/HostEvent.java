package com.orka.vela.event;

import com.orka.vela.event.pool.EventPool;

/** A host event reported by the event extension: "[[event:N]];" and the event's payload fields. */
public final class HostEvent extends Event {
    HostEvent(EventPool pool) {
        super(pool);
    }

    @Override
    public String kind() {
        return "event";
    }
}
