package com.orka.vela.event;

/** How far a queue message could be read into typed fields. */
public enum ParseStatus {
    /** Every field of the event's layout was read, and only one reading of the payload fits. */
    PARSED,
    /**
     * Every field was read, but text fields held "," so that more than one reading fits; the fields
     * are the reading in which earlier text fields are shortest.
     */
    AMBIGUOUS,
    /**
     * The message reached the container's read limit and may have been cut: the fields are those that
     * could be read, the last of them possibly cut short.
     */
    TRUNCATED,
    /** The envelope is sound but the event id has no known layout; only the raw payload is kept. */
    UNKNOWN_EVENT,
    /** The envelope or the payload does not fit the wire format; no fields. */
    MALFORMED;

    /** Made once: the journal writes it for every event. */
    private final String label = name().toLowerCase(java.util.Locale.ROOT);

    /** The lower-case name used in journals and answers. */
    public String label() {
        return label;
    }
}
