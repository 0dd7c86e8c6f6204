package com.orka.vela.event;

/** How one payload field is written on the wire and what Java type its value has. */
public enum FieldKind {
    /** Text written byte for byte, unescaped; value is a {@link String}. */
    TEXT,
    /** Text entries joined with "**"; value is a {@code List<String>} (an empty field is an empty list). */
    LIST,
    /** Signed decimal that fits 32 bits; value is an {@link Integer}. */
    NUMBER,
    /** The word "true" or "false"; value is a {@link Boolean}. */
    BOOL,
    /** Unsigned hexadecimal without prefix, 1 to 8 digits; value is a {@link Long}. */
    HEX;

    /** Text-like fields may hold "," themselves, so they can take more than one comma-separated piece. */
    public boolean isText() {
        return this == TEXT || this == LIST;
    }
}
