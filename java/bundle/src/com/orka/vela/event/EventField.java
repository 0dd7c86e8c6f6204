package com.orka.vela.event;

import java.util.List;

/**
 * One parsed payload field. {@code value} is a String (TEXT), a List of String (LIST),
 * an Integer (NUMBER), a Boolean (BOOL) or a Long (HEX).
 */
public record EventField(String name, FieldKind kind, Object value) {

    public String asText() {
        return value instanceof List<?> list ? String.join("**", list.stream().map(String::valueOf).toList())
                : String.valueOf(value);
    }

    /** The value as a number; NUMBER and HEX fields only. */
    public long asNumber() {
        if (value instanceof Number n) {
            return n.longValue();
        }
        throw new IllegalStateException("field " + name + " is " + kind + ", not a number");
    }

    public boolean asBool() {
        if (value instanceof Boolean b) {
            return b;
        }
        throw new IllegalStateException("field " + name + " is " + kind + ", not a truth value");
    }

    @SuppressWarnings("unchecked")
    public List<String> asList() {
        if (value instanceof List<?> list) {
            return (List<String>) list;
        }
        return List.of(asText());
    }
}
