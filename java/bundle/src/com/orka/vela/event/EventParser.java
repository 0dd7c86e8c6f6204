package com.orka.vela.event;

import com.orka.vela.event.pool.EventPool;
import com.orka.vela.event.pool.TextBlock;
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
    // The text being read: a string, or one-byte characters of bytes from base to end.
    private String text;
    private byte[] bytes;
    private int base;
    private int end;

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
        event.keepText(text);
        this.text = text;
        this.bytes = null;
        this.base = 0;
        this.end = text.length();
        try {
            event.status(read(event, hook ? HOOK_PREFIX : HOST_PREFIX, hook, receivedNanos));
        } finally {
            this.text = null;
        }
        return event;
    }

    /** As {@link #read(String, long, EventPool)}, for one-byte characters of a pool's block, viewed where they lie. */
    Event read(TextBlock block, int at, int length, long receivedNanos, EventPool pool) {
        this.bytes = block.bytes;
        this.text = null;
        this.base = at;
        this.end = at + length;
        boolean hook;
        if (startsWith(at, HOST_PREFIX)) {
            hook = false;
        } else if (startsWith(at, HOOK_PREFIX)) {
            hook = true;
        } else {
            return null;
        }
        Event event = pool.take(hook);
        event.viewText(block, at, length);
        event.status(read(event, hook ? HOOK_PREFIX : HOST_PREFIX, hook, receivedNanos));
        return event;
    }

    private char at(int i) {
        byte[] b = bytes;
        return b != null ? (char) (b[i] & 0xFF) : text.charAt(i);
    }

    /** The text has {@code word} (ASCII) at {@code i}. */
    private boolean startsWith(int i, String word) {
        int n = word.length();
        if (n > end - i) {
            return false;
        }
        for (int k = 0; k < n; k++) {
            if (at(i + k) != word.charAt(k)) {
                return false;
            }
        }
        return true;
    }

    /** The first {@code c} from {@code i} on, or -1. */
    private int indexOf(char c, int i) {
        for (; i < end; i++) {
            if (at(i) == c) {
                return i;
            }
        }
        return -1;
    }

    /** The first "]];" from {@code i} on, or -1. */
    private int close(int i) {
        for (int c = indexOf(']', i); c >= 0; c = indexOf(']', c + 1)) {
            if (startsWith(c, CLOSE)) {
                return c;
            }
        }
        return -1;
    }

    /** Fills the event from the text and adds its fields; returns its status. */
    private ParseStatus read(Event event, String prefix, boolean hook, long received) {
        int idStart = base + prefix.length();
        int close = close(idStart);
        if (close < 0 || !digits(idStart, close, ID_DIGITS)) {
            event.fill(-1, prefix.length(), received);
            return ParseStatus.MALFORMED;
        }
        int id = (int) decimal(idStart, close);
        int start = close + CLOSE.length();
        event.fill(id, start - base, received);
        List<FieldDef> layout = hook ? EventLayouts.hookEvent(id) : EventLayouts.hostEvent(id);
        if (layout == null) {
            return ParseStatus.UNKNOWN_EVENT;
        }
        // no character takes more than three bytes on the wire (a pair of surrogates four for two)
        boolean cut = 3 * (end - base) >= READ_LIMIT && wireLength() >= READ_LIMIT;
        if (layout.isEmpty()) {
            return start == end ? ParseStatus.PARSED : ParseStatus.MALFORMED;
        }
        split(start);
        int k = layout.size();
        event.room(k);
        if (!cut && pieceCount <= k) {
            // every field takes one piece, or there are too few: one reading at most, no search
            return pieceCount == k && oneEach(event, layout) ? ParseStatus.PARSED : ParseStatus.MALFORMED;
        }
        if (cut) {
            int fields = k;
            int count = count(layout, fields);
            while (count == 0 && fields > 1) {
                fields--;
                count = count(layout, fields);
            }
            if (count > 0) {
                first(event, layout, fields);
            }
            return ParseStatus.TRUNCATED;
        }
        int count = count(layout, k);
        if (count > 0) {
            first(event, layout, k);
        }
        return count == 0 ? ParseStatus.MALFORMED : count == 1 ? ParseStatus.PARSED : ParseStatus.AMBIGUOUS;
    }

    /** The text from {@code start} split at every ",", empty pieces kept. */
    private void split(int start) {
        int n = 0;
        int from = start;
        while (true) {
            if (n == pieceStarts.length) {
                pieceStarts = Arrays.copyOf(pieceStarts, 2 * n);
                pieceEnds = Arrays.copyOf(pieceEnds, 2 * n);
            }
            int comma = indexOf(',', from);
            pieceStarts[n] = from;
            pieceEnds[n] = comma < 0 ? end : comma;
            n++;
            if (comma < 0) {
                break;
            }
            from = comma + 1;
        }
        pieceCount = n;
    }

    /** Adds the fields when each takes one piece; false (and none added) when a piece does not read as its kind. */
    private boolean oneEach(Event event, List<FieldDef> layout) {
        for (int j = 0; j < pieceCount; j++) {
            FieldDef def = layout.get(j);
            if (!def.kind().isText() && !fits(def.kind(), pieceStarts[j], pieceEnds[j])) {
                event.clearFields();
                return false;
            }
            add(event, def, pieceStarts[j], pieceEnds[j]);
        }
        return true;
    }

    /** The field, its range counted from the text's start. */
    private void add(Event event, FieldDef def, int start, int end) {
        event.addField(def, start - base, end - base, number(def.kind(), start, end));
    }

    /**
     * The number of readings of the pieces by the first {@code k} fields of the layout, capped at
     * {@link #MANY}. ways[j][i] counts the readings in which fields j.. take exactly pieces i..;
     * from[j][i] sums ways[j][i..], which is what a text field starting at piece i-1 can continue
     * with. Both are capped, so the work is fields × pieces whatever the input. Rows are laid out
     * one after the other in one array each, and stay for {@link #first}.
     */
    private int count(List<FieldDef> layout, int k) {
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
                            : fits(def.kind(), pieceStarts[i], pieceEnds[i]) ? ways[next + i + 1] : 0;
                }
                ways[row + i] = Math.min(MANY, count);
                from[row + i] = Math.min(MANY, ways[row + i] + from[row + i + 1]);
            }
        }
        return ways[0];
    }

    /** Adds the fields of the first reading that {@link #count} found for the first {@code k} fields. */
    private void first(Event event, List<FieldDef> layout, int k) {
        int w = pieceCount + 2;
        int i = 0;
        for (int j = 0; j < k; j++) {
            FieldDef def = layout.get(j);
            int last = i + 1;
            if (def.kind().isText()) {
                while (ways[(j + 1) * w + last] == 0) {
                    last++;
                }
            }
            // the pieces i..last-1 with the commas between them are one stretch of the text
            add(event, def, pieceStarts[i], pieceEnds[last - 1]);
            i = last;
        }
    }

    /** The value of a NUMBER, HEX or BOOL field whose text {@link #fits}; 0 for text fields. */
    private long number(FieldKind kind, int start, int end) {
        return switch (kind) {
            case NUMBER -> at(start) == '-' ? -decimal(start + 1, end) : decimal(start, end);
            case HEX -> hexValue(start, end);
            case BOOL -> startsWith(start, "true") ? 1 : 0;
            case TEXT, LIST -> 0;
        };
    }

    private boolean fits(FieldKind kind, int start, int end) {
        return switch (kind) {
            case NUMBER -> number(start, end) && fitsInt(start, end);
            case BOOL -> is(start, end, "true") || is(start, end, "false");
            case HEX -> hex(start, end);
            case TEXT, LIST -> true;
        };
    }

    private boolean is(int start, int end, String word) {
        return end - start == word.length() && startsWith(start, word);
    }

    /** An optional "-" and 1 to {@link #NUMBER_DIGITS} ASCII digits. */
    private boolean number(int start, int end) {
        int first = start < end && at(start) == '-' ? start + 1 : start;
        return digits(first, end, NUMBER_DIGITS);
    }

    /** 1 to {@code most} ASCII digits from {@code start} to {@code end}. */
    private boolean digits(int start, int end, int most) {
        int n = end - start;
        if (n < 1 || n > most) {
            return false;
        }
        for (int i = start; i < end; i++) {
            char c = at(i);
            if (c < '0' || c > '9') {
                return false;
            }
        }
        return true;
    }

    /** The value of at most {@link #NUMBER_DIGITS} digits that {@link #digits} accepted. */
    private long decimal(int start, int end) {
        long value = 0;
        for (int i = start; i < end; i++) {
            value = 10 * value + (at(i) - '0');
        }
        return value;
    }

    /** 1 to {@link #HEX_DIGITS} ASCII hexadecimal digits of either case. */
    private boolean hex(int start, int end) {
        int n = end - start;
        if (n < 1 || n > HEX_DIGITS) {
            return false;
        }
        for (int i = start; i < end; i++) {
            char c = at(i);
            if (!(c >= '0' && c <= '9' || c >= 'a' && c <= 'f' || c >= 'A' && c <= 'F')) {
                return false;
            }
        }
        return true;
    }

    private long hexValue(int start, int end) {
        long value = 0;
        for (int i = start; i < end; i++) {
            value = value << 4 | Character.digit(at(i), 16);
        }
        return value;
    }

    /** For a piece that {@link #number} accepted. */
    private boolean fitsInt(int start, int end) {
        long value = number(FieldKind.NUMBER, start, end);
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
    private int wireLength() {
        int bytes = 0;
        for (int i = base; i < end; i++) {
            char c = at(i);
            if (c < 0x80 || c == '\uFFFD') {
                bytes += 1;
            } else if (c < 0x800) {
                bytes += 2;
            } else if (Character.isHighSurrogate(c) && i + 1 < end && Character.isLowSurrogate(at(i + 1))) {
                bytes += 4;
                i++;
            } else {
                bytes += 3;
            }
        }
        return bytes;
    }
}
