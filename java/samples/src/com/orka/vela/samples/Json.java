package com.orka.vela.samples;

import com.orka.vela.event.Event;
import com.orka.vela.event.FieldDef;
import java.nio.charset.StandardCharsets;

/** The journal's JSON lines. */
final class Json {
    private Json() {
    }

    private static final char[] HEX_DIGITS = "0123456789abcdef".toCharArray();
    private static final String LIST_SEPARATOR = "**";
    // the fixed parts of a line, copied as bytes
    private static final byte[] TIME = bytes("{\"time\":\"");
    private static final byte[] KIND = bytes("\",\"kind\":");
    private static final byte[] ID = bytes(",\"id\":");
    private static final byte[] STATUS = bytes(",\"status\":");
    private static final byte[] RAW = bytes(",\"raw\":");
    private static final byte[] FIELDS = bytes(",\"fields\":[");
    private static final byte[] NAME = bytes("{\"name\":");
    private static final byte[] VALUE = bytes(",\"value\":");
    private static final byte[] TRUE = bytes("true");
    private static final byte[] FALSE = bytes("false");
    private static final byte[] RECEIVED = bytes("],\"received\":\"");
    private static final byte[] END = bytes("\"}");

    private static byte[] bytes(String ascii) {
        return ascii.getBytes(StandardCharsets.US_ASCII);
    }

    /**
     * One event as one line, appended to {@code out}: the time it was written ({@code epochSecond}
     * and {@code nano}), kind, id, status, raw text, the typed fields and the time the task manager
     * received it. Makes no objects of its own and asks the event for no string, so a journal that
     * reuses {@code out} makes no garbage per line; {@code names} gives the kind, the status and
     * the field names.
     */
    static void line(Utf8Line out, IsoTime times, JsonNames names, Event event, long epochSecond, int nano) {
        out.ascii(TIME);
        times.appendTo(out, epochSecond, nano);
        out.ascii(KIND);
        names.append(out, event.kind());
        out.ascii(ID).number(event.id());
        out.ascii(STATUS);
        names.append(out, event.status().label());
        out.ascii(RAW);
        string(out, event, 0, event.rawLength());
        out.ascii(FIELDS);
        for (int i = 0; i < event.fieldCount(); i++) {
            if (i > 0) {
                out.ascii(',');
            }
            FieldDef def = event.fieldDef(i);
            out.ascii(NAME);
            names.append(out, def.name());
            out.ascii(VALUE);
            int start = event.fieldStart(i);
            int end = event.fieldEnd(i);
            switch (def.kind()) {
                case NUMBER, HEX -> out.number(event.fieldNumber(i));
                case BOOL -> out.ascii(event.fieldNumber(i) != 0 ? TRUE : FALSE);
                case LIST -> list(out, event, start, end);
                case TEXT -> string(out, event, start, end);
            }
            out.ascii('}');
        }
        out.ascii(RECEIVED);
        long received = event.receivedEpochNanos();
        times.appendTo(out, Math.floorDiv(received, 1_000_000_000L), (int) Math.floorMod(received, 1_000_000_000L));
        out.ascii(END);
    }

    /** A list field's entries, joined with "**" on the wire; an empty field is an empty list. */
    private static void list(Utf8Line out, Event raw, int start, int end) {
        out.ascii('[');
        // an empty field is no entry at all, every "**" in a field one more
        for (int at = start; start < end; out.ascii(',')) {
            int stop = at;
            while (stop < end && !(raw.rawChar(stop) == '*' && stop + 1 < end && raw.rawChar(stop + 1) == '*')) {
                stop++;
            }
            string(out, raw, at, stop);
            if (stop == end) {
                break;
            }
            at = stop + LIST_SEPARATOR.length();
        }
        out.ascii(']');
    }

    /** {@code s} as a JSON string. */
    static void string(Utf8Line out, String s) {
        out.ascii('"');
        int end = s.length();
        int i = 0;
        while (i < end) {
            i = out.plainRun(s, i, end);
            if (i < end) {
                char c = s.charAt(i);
                i += escaped(out, c, i + 1 < end ? s.charAt(i + 1) : 0);
            }
        }
        out.ascii('"');
    }

    /** The characters {@code start} to {@code end} of the event's text as a JSON string. */
    static void string(Utf8Line out, Event raw, int start, int end) {
        out.ascii('"');
        int i = start;
        while (i < end) {
            i = out.plainRun(raw, i, end);
            if (i < end) {
                char c = raw.rawChar(i);
                i += escaped(out, c, i + 1 < end ? raw.rawChar(i + 1) : 0);
            }
        }
        out.ascii('"');
    }

    /** A character that is not plain ASCII, followed by {@code next} (0 at the end); returns how many it took. */
    private static int escaped(Utf8Line out, char c, char next) {
        switch (c) {
            case '"' -> out.ascii("\\\"");
            case '\\' -> out.ascii("\\\\");
            case '\n' -> out.ascii("\\n");
            case '\r' -> out.ascii("\\r");
            case '\t' -> out.ascii("\\t");
            default -> {
                if (c < 0x20 || c == 0x2028 || c == 0x2029) {
                    out.ascii("\\u").ascii(HEX_DIGITS[c >> 12]).ascii(HEX_DIGITS[c >> 8 & 0xf])
                            .ascii(HEX_DIGITS[c >> 4 & 0xf]).ascii(HEX_DIGITS[c & 0xf]);
                } else {
                    // a surrogate pair is one character of four bytes
                    return out.encode(c, next);
                }
            }
        }
        return 1;
    }
}
