package com.orka.vela.samples;

import com.orka.vela.event.Event;
import com.orka.vela.event.EventField;
import java.time.Instant;
import java.util.List;

/** The journal's JSON lines. */
final class Json {
    private Json() {
    }

    private static final char[] HEX_DIGITS = "0123456789abcdef".toCharArray();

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
        List<EventField> fields = event.fields();
        for (int i = 0; i < fields.size(); i++) {
            if (i > 0) {
                out.append(',');
            }
            EventField f = fields.get(i);
            out.append("{\"name\":");
            string(out, f.name());
            out.append(",\"value\":");
            value(out, f);
            out.append('}');
        }
        out.append("],\"received\":\"");
        Instant received = event.received();
        IsoTime.append(out, received.getEpochSecond(), received.getNano());
        out.append("\"}");
    }

    private static void value(StringBuilder out, EventField f) {
        switch (f.kind()) {
            case NUMBER, HEX -> out.append(f.asNumber());
            case BOOL -> out.append(f.asBool());
            case LIST -> {
                out.append('[');
                List<String> entries = f.asList();
                for (int i = 0; i < entries.size(); i++) {
                    if (i > 0) {
                        out.append(',');
                    }
                    string(out, entries.get(i));
                }
                out.append(']');
            }
            case TEXT -> string(out, f.asText());
        }
    }

    static void string(StringBuilder out, String s) {
        out.append('"');
        for (int i = 0; i < s.length(); i++) {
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
