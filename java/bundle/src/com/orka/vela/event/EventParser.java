package com.orka.vela.event;

import java.time.Instant;
import java.util.Arrays;
import java.util.List;
import java.util.Optional;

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
    /** The most digits of a number field, an event id and a hexadecimal field. */
    private static final int NUMBER_DIGITS = 10;
    private static final int ID_DIGITS = 9;
    private static final int HEX_DIGITS = 8;
    /** A count of readings stops here: one reading or more than one is all that matters. */
    private static final int MANY = 2;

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
        long nanos = received.getEpochSecond() * 1_000_000_000L + received.getNano();
        return Optional.ofNullable(new EventParser().read(text, nanos, null));
    }

    // The pieces of the payload as ranges of the text, and the counting tables of count(); kept
    // between texts, so that a parser that reads every text of the queue makes no garbage.
    private int[] pieceStarts = new int[16];
    private int[] pieceEnds = new int[16];
    private int pieceCount;
    private int[] ways = new int[64];
    private int[] from = new int[64];

    /** A parser for one thread at a time, keeping its work space between texts. */
    EventParser() {
    }

    /**
     * The event the text carries, or null when it is not an event text. With a pool the event is
     * one of the pool's objects, held by no call yet; without one it is a new event that never
     * changes.
     */
    Event read(String text, long receivedNanos, EventPool pool) {
        if (text == null) {
            return null;
        }
        boolean hook;
        if (text.startsWith(HOST_PREFIX)) {
            hook = false;
        } else if (text.startsWith(HOOK_PREFIX)) {
            hook = true;
        } else {
            return null;
        }
        Event event = pool != null ? pool.take(hook) : hook ? new HookEvent(null) : new HostEvent(null);
        event.status(read(event, text, hook ? HOOK_PREFIX : HOST_PREFIX, hook, receivedNanos));
        return event;
    }

    /** Fills the event from the text and adds its fields; returns its status. */
    private ParseStatus read(Event event, String raw, String prefix, boolean hook, long received) {
        int close = raw.indexOf(CLOSE, prefix.length());
        if (close < 0 || !digits(raw, prefix.length(), close, ID_DIGITS)) {
            event.fill(-1, raw, prefix.length(), received);
            return ParseStatus.MALFORMED;
        }
        int id = Integer.parseInt(raw, prefix.length(), close, 10);
        int start = close + CLOSE.length();
        event.fill(id, raw, start, received);
        List<FieldDef> layout = hook ? EventLayouts.hookEvent(id) : EventLayouts.hostEvent(id);
        if (layout == null) {
            return ParseStatus.UNKNOWN_EVENT;
        }
        boolean cut = wireLength(raw) >= READ_LIMIT;
        if (layout.isEmpty()) {
            return start == raw.length() ? ParseStatus.PARSED : ParseStatus.MALFORMED;
        }
        split(raw, start);
        int k = layout.size();
        event.room(k);
        if (!cut && pieceCount <= k) {
            // every field takes one piece, or there are too few: one reading at most, no search
            return pieceCount == k && oneEach(event, raw, layout) ? ParseStatus.PARSED : ParseStatus.MALFORMED;
        }
        if (cut) {
            int fields = k;
            int count = count(raw, layout, fields);
            while (count == 0 && fields > 1) {
                fields--;
                count = count(raw, layout, fields);
            }
            if (count > 0) {
                first(event, raw, layout, fields);
            }
            return ParseStatus.TRUNCATED;
        }
        int count = count(raw, layout, k);
        if (count > 0) {
            first(event, raw, layout, k);
        }
        return count == 0 ? ParseStatus.MALFORMED : count == 1 ? ParseStatus.PARSED : ParseStatus.AMBIGUOUS;
    }

    /** The text from {@code start} split at every ",", empty pieces kept. */
    private void split(String raw, int start) {
        int n = 0;
        int at = start;
        while (true) {
            if (n == pieceStarts.length) {
                pieceStarts = Arrays.copyOf(pieceStarts, 2 * n);
                pieceEnds = Arrays.copyOf(pieceEnds, 2 * n);
            }
            int comma = raw.indexOf(',', at);
            pieceStarts[n] = at;
            pieceEnds[n] = comma < 0 ? raw.length() : comma;
            n++;
            if (comma < 0) {
                break;
            }
            at = comma + 1;
        }
        pieceCount = n;
    }

    /** Adds the fields when each takes one piece; false (and none added) when a piece does not read as its kind. */
    private boolean oneEach(Event event, String raw, List<FieldDef> layout) {
        for (int j = 0; j < pieceCount; j++) {
            FieldDef def = layout.get(j);
            if (!def.kind().isText() && !fits(def.kind(), raw, pieceStarts[j], pieceEnds[j])) {
                event.clearFields();
                return false;
            }
            event.addField(def, pieceStarts[j], pieceEnds[j], number(def.kind(), raw, pieceStarts[j], pieceEnds[j]));
        }
        return true;
    }

    /**
     * The number of readings of the pieces by the first {@code k} fields of the layout, capped at
     * {@link #MANY}. ways[j][i] counts the readings in which fields j.. take exactly pieces i..;
     * from[j][i] sums ways[j][i..], which is what a text field starting at piece i-1 can continue
     * with. Both are capped, so the work is fields × pieces whatever the input. Rows are laid out
     * one after the other in one array each, and stay for {@link #first}.
     */
    private int count(String raw, List<FieldDef> layout, int k) {
        int n = pieceCount;
        int w = n + 2;
        int size = (k + 1) * w;
        if (ways.length < size) {
            ways = new int[Math.max(size, 2 * ways.length)];
            from = new int[ways.length];
        }
        Arrays.fill(ways, 0, size, 0);
        Arrays.fill(from, 0, size, 0);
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
                            : fits(def.kind(), raw, pieceStarts[i], pieceEnds[i]) ? ways[next + i + 1] : 0;
                }
                ways[row + i] = Math.min(MANY, count);
                from[row + i] = Math.min(MANY, ways[row + i] + from[row + i + 1]);
            }
        }
        return ways[0];
    }

    /** Adds the fields of the first reading that {@link #count} found for the first {@code k} fields. */
    private void first(Event event, String raw, List<FieldDef> layout, int k) {
        int w = pieceCount + 2;
        int i = 0;
        for (int j = 0; j < k; j++) {
            FieldDef def = layout.get(j);
            int end = i + 1;
            if (def.kind().isText()) {
                while (ways[(j + 1) * w + end] == 0) {
                    end++;
                }
            }
            // the pieces i..end-1 with the commas between them are one stretch of the text
            int s = pieceStarts[i];
            int e = pieceEnds[end - 1];
            event.addField(def, s, e, number(def.kind(), raw, s, e));
            i = end;
        }
    }

    /** The value of a NUMBER, HEX or BOOL field whose text {@link #fits}; 0 for text fields. */
    private static long number(FieldKind kind, String raw, int start, int end) {
        return switch (kind) {
            case NUMBER -> Integer.parseInt(raw, start, end, 10);
            case HEX -> Long.parseLong(raw, start, end, 16);
            case BOOL -> raw.startsWith("true", start) ? 1 : 0;
            case TEXT, LIST -> 0;
        };
    }

    private static boolean fits(FieldKind kind, String raw, int start, int end) {
        return switch (kind) {
            case NUMBER -> number(raw, start, end) && fitsInt(raw, start, end);
            case BOOL -> is(raw, start, end, "true") || is(raw, start, end, "false");
            case HEX -> hex(raw, start, end);
            case TEXT, LIST -> true;
        };
    }

    private static boolean is(String raw, int start, int end, String word) {
        return end - start == word.length() && raw.startsWith(word, start);
    }

    /** An optional "-" and 1 to {@link #NUMBER_DIGITS} ASCII digits. */
    private static boolean number(String raw, int start, int end) {
        int first = start < end && raw.charAt(start) == '-' ? start + 1 : start;
        return digits(raw, first, end, NUMBER_DIGITS);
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
    private static boolean hex(String raw, int start, int end) {
        int n = end - start;
        if (n < 1 || n > HEX_DIGITS) {
            return false;
        }
        for (int i = start; i < end; i++) {
            char c = raw.charAt(i);
            if (!(c >= '0' && c <= '9' || c >= 'a' && c <= 'f' || c >= 'A' && c <= 'F')) {
                return false;
            }
        }
        return true;
    }

    /** For a piece that {@link #number} accepted. */
    private static boolean fitsInt(String raw, int start, int end) {
        long value = Long.parseLong(raw, start, end, 10);
        return value >= Integer.MIN_VALUE && value <= Integer.MAX_VALUE;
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
