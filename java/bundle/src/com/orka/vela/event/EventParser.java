package com.orka.vela.event;

import java.time.Instant;
import java.util.Arrays;
import java.util.List;
import java.util.Optional;
import java.util.regex.Pattern;

/**
 * Reads queue texts that carry an event envelope into {@link Event} objects.
 *
 * <p>Text fields are not escaped on the wire, so a "," inside a path cannot be told from a field
 * separator by looking at it. The parser therefore matches the comma-separated pieces against the
 * event's layout as a whole: fields that are not text (numbers, truth values, hexadecimal) must
 * read as their kind and take one piece each, text fields take one or more pieces. When exactly one
 * assignment fits, the message is {@link ParseStatus#PARSED}; this always holds for layouts with a
 * single text field, whatever commas it holds. With two or more text fields and extra commas,
 * several assignments may fit and the message is {@link ParseStatus#AMBIGUOUS}.
 *
 * <p>Never throws for any input.
 */
public final class EventParser {
    /** The most bytes of one message that the container reads; longer messages arrive cut. */
    public static final int READ_LIMIT = 511;

    static final String HOST_PREFIX = "[[event:";
    static final String HOOK_PREFIX = "[[dbhookevent:";
    private static final String CLOSE = "]];";
    private static final Pattern LIST_SEPARATOR = Pattern.compile(Pattern.quote("**"));
    /** The most digits of a number field, an event id and a hexadecimal field. */
    private static final int NUMBER_DIGITS = 10;
    private static final int ID_DIGITS = 9;
    private static final int HEX_DIGITS = 8;
    /** A count of readings stops here: one reading or more than one is all that matters. */
    private static final int MANY = 2;

    private EventParser() {
    }

    /** True when the text starts with a host event or hook event envelope prefix. */
    public static boolean isEventText(String text) {
        return text != null && (text.startsWith(HOST_PREFIX) || text.startsWith(HOOK_PREFIX));
    }

    /**
     * The event the text carries, or empty when it is not an event text (it is then a command). The
     * event's {@link Event#received()} is now.
     */
    public static Optional<Event> parse(String text) {
        return parse(text, Instant.now());
    }

    /** As {@link #parse(String)}, for a text that arrived at {@code received}. */
    public static Optional<Event> parse(String text, Instant received) {
        if (text == null) {
            return Optional.empty();
        }
        if (text.startsWith(HOST_PREFIX)) {
            return Optional.of(parse(text, HOST_PREFIX, false, received));
        }
        if (text.startsWith(HOOK_PREFIX)) {
            return Optional.of(parse(text, HOOK_PREFIX, true, received));
        }
        return Optional.empty();
    }

    private static Event parse(String raw, String prefix, boolean hook, Instant received) {
        int close = raw.indexOf(CLOSE, prefix.length());
        if (close < 0 || !digits(raw, prefix.length(), close, ID_DIGITS)) {
            return make(hook, -1, raw, prefix.length(), ParseStatus.MALFORMED, NO_FIELDS, received);
        }
        int id = Integer.parseInt(raw, prefix.length(), close, 10);
        int start = close + CLOSE.length();
        List<FieldDef> layout = hook ? EventLayouts.hookEvent(id) : EventLayouts.hostEvent(id);
        if (layout == null) {
            return make(hook, id, raw, start, ParseStatus.UNKNOWN_EVENT, NO_FIELDS, received);
        }
        boolean cut = wireLength(raw) >= READ_LIMIT;
        if (layout.isEmpty()) {
            ParseStatus status = start == raw.length() ? ParseStatus.PARSED : ParseStatus.MALFORMED;
            return make(hook, id, raw, start, status, NO_FIELDS, received);
        }
        String[] pieces = pieces(raw, start);
        if (!cut && pieces.length <= layout.size()) {
            // every field takes one piece, or there are too few: one reading at most, no search
            EventField[] fields = pieces.length == layout.size() ? oneEach(layout, pieces) : null;
            return fields == null ? make(hook, id, raw, start, ParseStatus.MALFORMED, NO_FIELDS, received)
                    : make(hook, id, raw, start, ParseStatus.PARSED, fields, received);
        }
        Reading whole = read(layout, pieces);
        if (cut) {
            Reading partial = whole;
            for (int p = layout.size() - 1; partial.count == 0 && p > 0; p--) {
                partial = read(layout.subList(0, p), pieces);
            }
            return make(hook, id, raw, start, ParseStatus.TRUNCATED, partial.fields, received);
        }
        ParseStatus status = whole.count == 0 ? ParseStatus.MALFORMED
                : whole.count == 1 ? ParseStatus.PARSED : ParseStatus.AMBIGUOUS;
        return make(hook, id, raw, start, status, whole.fields, received);
    }

    private static final EventField[] NO_FIELDS = {};

    private static Event make(boolean hook, int id, String raw, int payloadStart, ParseStatus status,
            EventField[] fields, Instant received) {
        return hook ? new HookEvent(id, raw, payloadStart, status, fields, received)
                : new HostEvent(id, raw, payloadStart, status, fields, received);
    }

    /** The text from {@code start} split at every ",", empty pieces kept. */
    private static String[] pieces(String raw, int start) {
        int n = 1;
        for (int i = raw.indexOf(',', start); i >= 0; i = raw.indexOf(',', i + 1)) {
            n++;
        }
        String[] pieces = new String[n];
        int from = start;
        for (int p = 0; p < n - 1; p++) {
            int comma = raw.indexOf(',', from);
            pieces[p] = raw.substring(from, comma);
            from = comma + 1;
        }
        pieces[n - 1] = raw.substring(from);
        return pieces;
    }

    /** The fields when each takes one piece, or null when a piece does not read as its field's kind. */
    private static EventField[] oneEach(List<FieldDef> layout, String[] pieces) {
        EventField[] fields = new EventField[pieces.length];
        for (int j = 0; j < pieces.length; j++) {
            FieldDef def = layout.get(j);
            if (!def.kind().isText() && !fits(def.kind(), pieces[j])) {
                return null;
            }
            fields[j] = value(def, pieces[j]);
        }
        return fields;
    }

    /** The number of readings (capped at {@link #MANY}) and the fields of the first one. */
    private record Reading(int count, EventField[] fields) {
    }

    /**
     * ways[j][i] counts the readings in which fields j.. take exactly pieces i..; from[j][i] sums
     * ways[j][i..], which is what a text field starting at piece i-1 can continue with. Both are
     * capped, so the work is fields × pieces whatever the input. Rows are laid out one after the
     * other in one array each.
     */
    private static Reading read(List<FieldDef> layout, String[] pieces) {
        int k = layout.size();
        int n = pieces.length;
        int w = n + 2;
        int[] ways = new int[(k + 1) * w];
        int[] from = new int[(k + 1) * w];
        ways[k * w + n] = 1;
        for (int i = n; i >= 0; i--) {
            from[k * w + i] = Math.min(MANY, ways[k * w + i] + from[k * w + i + 1]);
        }
        for (int j = k - 1; j >= 0; j--) {
            FieldDef def = layout.get(j);
            int row = j * w;
            int next = row + w;
            for (int i = n; i >= 0; i--) {
                int count = 0;
                if (i < n) {
                    count = def.kind().isText() ? from[next + i + 1]
                            : fits(def.kind(), pieces[i]) ? ways[next + i + 1] : 0;
                }
                ways[row + i] = Math.min(MANY, count);
                from[row + i] = Math.min(MANY, ways[row + i] + from[row + i + 1]);
            }
        }
        if (ways[0] == 0) {
            return new Reading(0, NO_FIELDS);
        }
        EventField[] fields = new EventField[k];
        int i = 0;
        for (int j = 0; j < k; j++) {
            FieldDef def = layout.get(j);
            int end = i + 1;
            if (def.kind().isText()) {
                while (ways[(j + 1) * w + end] == 0) {
                    end++;
                }
            }
            String text = end == i + 1 ? pieces[i] : String.join(",", Arrays.asList(pieces).subList(i, end));
            fields[j] = value(def, text);
            i = end;
        }
        return new Reading(ways[0], fields);
    }

    private static boolean fits(FieldKind kind, String piece) {
        return switch (kind) {
            case NUMBER -> number(piece) && fitsInt(piece);
            case BOOL -> piece.equals("true") || piece.equals("false");
            case HEX -> hex(piece);
            case TEXT, LIST -> true;
        };
    }

    /** An optional "-" and 1 to {@link #NUMBER_DIGITS} ASCII digits. */
    private static boolean number(String piece) {
        int start = piece.startsWith("-") ? 1 : 0;
        return digits(piece, start, piece.length(), NUMBER_DIGITS);
    }

    /** 1 to {@code most} ASCII digits from {@code start} to {@code end}. */
    private static boolean digits(String s, int start, int end, int most) {
        int n = end - start;
        if (n < 1 || n > most) {
            return false;
        }
        for (int i = start; i < end; i++) {
            char c = s.charAt(i);
            if (c < '0' || c > '9') {
                return false;
            }
        }
        return true;
    }

    /** 1 to {@link #HEX_DIGITS} ASCII hexadecimal digits of either case. */
    private static boolean hex(String piece) {
        int n = piece.length();
        if (n < 1 || n > HEX_DIGITS) {
            return false;
        }
        for (int i = 0; i < n; i++) {
            char c = piece.charAt(i);
            if (!(c >= '0' && c <= '9' || c >= 'a' && c <= 'f' || c >= 'A' && c <= 'F')) {
                return false;
            }
        }
        return true;
    }

    /** For a piece that {@link #number} accepted. */
    private static boolean fitsInt(String piece) {
        long value = Long.parseLong(piece);
        return value >= Integer.MIN_VALUE && value <= Integer.MAX_VALUE;
    }

    private static EventField value(FieldDef def, String text) {
        Object value = switch (def.kind()) {
            case TEXT -> text;
            case LIST -> text.isEmpty() ? List.of() : List.of(LIST_SEPARATOR.split(text, -1));
            case NUMBER -> Integer.parseInt(text);
            case BOOL -> Boolean.parseBoolean(text);
            case HEX -> Long.parseLong(text, 16);
        };
        return new EventField(def.name(), def.kind(), value);
    }

    /**
     * The bytes the text took on the queue, counted back from how the container decodes them:
     * well-formed UTF-8 as it is (a character below U+0800 in one or two bytes, any other BMP
     * character in three, a surrogate pair in four) and every byte that is not part of a
     * well-formed sequence as one U+FFFD.
     *
     * <p>Two cases cannot be told apart from the text alone. A U+FFFD that arrived as its own
     * three-byte sequence is counted as one byte, so a cut text full of them may count below the
     * limit. A whole message of exactly {@link #READ_LIMIT} bytes is counted as cut, since a cut
     * one has the same length.
     */
    static int wireLength(String text) {
        int bytes = 0;
        int n = text.length();
        for (int i = 0; i < n; i++) {
            char c = text.charAt(i);
            if (c < 0x80 || c == '\uFFFD') {
                bytes += 1;
            } else if (c < 0x800) {
                bytes += 2;
            } else if (Character.isHighSurrogate(c) && i + 1 < n && Character.isLowSurrogate(text.charAt(i + 1))) {
                bytes += 4;
                i++;
            } else {
                bytes += 3;
            }
        }
        return bytes;
    }
}
