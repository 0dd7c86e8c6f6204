package com.orka.vela.samples;

import com.orka.vela.event.Event;
import com.orka.vela.event.FieldDef;

/** The journal's JSON lines. */
final class Json {
    private Json() {
    }

    private static final char[] HEX_DIGITS = "0123456789abcdef".toCharArray();
    private static final String LIST_SEPARATOR = "**";

    /**
     * One event as one line, appended to {@code out}: the time it was written ({@code epochSecond}
     * and {@code nano}), kind, id, status, raw text, the typed fields and the time the task manager
     * received it. Makes no objects of its own, so a journal that reuses {@code out} makes no
     * garbage per line.
     */
    static void line(StringBuilder out, Event event, long epochSecond, int nano) {
        out.append("{\"time\":\"");
        IsoTime.append(out, epochSecond, nano);
        out.append('"');
        out.append(",\"kind\":");
        string(out, event.kind());
        out.append(",\"id\":").append(event.id());
        out.append(",\"status\":");
        string(out, event.status().label());
        out.append(",\"raw\":");
        string(out, event.raw());
        out.append(",\"fields\":[");
        String raw = event.raw();
        for (int i = 0; i < event.fieldCount(); i++) {
            if (i > 0) {
                out.append(',');
            }
            FieldDef def = event.fieldDef(i);
            out.append("{\"name\":");
            string(out, def.name());
            out.append(",\"value\":");
            int start = event.fieldStart(i);
            int end = event.fieldEnd(i);
            switch (def.kind()) {
                case NUMBER, HEX -> out.append(event.fieldNumber(i));
                case BOOL -> out.append(event.fieldNumber(i) != 0);
                case LIST -> list(out, raw, start, end);
                case TEXT -> string(out, raw, start, end);
            }
            out.append('}');
        }
        out.append("],\"received\":\"");
        long received = event.receivedEpochNanos();
        IsoTime.append(out, Math.floorDiv(received, 1_000_000_000L), (int) Math.floorMod(received, 1_000_000_000L));
        out.append("\"}");
    }

    /** A list field's entries, joined with "**" on the wire; an empty field is an empty list. */
    private static void list(StringBuilder out, String raw, int start, int end) {
        out.append('[');
        // an empty field is no entry at all, every "**" in a field one more
        for (int at = start; start < end; out.append(',')) {
            int separator = raw.indexOf(LIST_SEPARATOR, at);
            int stop = separator < 0 || separator + LIST_SEPARATOR.length() > end ? end : separator;
            string(out, raw, at, stop);
            if (stop == end) {
                break;
            }
            at = stop + LIST_SEPARATOR.length();
        }
        out.append(']');
    }

    static void string(StringBuilder out, String s) {
        string(out, s, 0, s.length());
    }

    /** The characters {@code start} to {@code end} of {@code s} as a JSON string. */
    static void string(StringBuilder out, String s, int start, int end) {
        out.append('"');
        for (int i = start; i < end; i++) {
            char c = s.charAt(i);
            switch (c) {
                case '"' -> out.append("\\\"");
                case '\\' -> out.append("\\\\");
                case '\n' -> out.append("\\n");
                case '\r' -> out.append("\\r");
                case '\t' -> out.append("\\t");
                default -> {
                    if (c < 0x20 || c == 0x2028 || c == 0x2029) {
                        out.append("\\u").append(HEX_DIGITS[c >> 12]).append(HEX_DIGITS[c >> 8 & 0xf])
                                .append(HEX_DIGITS[c >> 4 & 0xf]).append(HEX_DIGITS[c & 0xf]);
                    } else {
                        out.append(c);
                    }
                }
            }
        }
        out.append('"');
    }
}
