package com.orka.vela.event;

import com.orka.vela.event.pool.EventAccess;
import com.orka.vela.event.pool.EventPool;
import com.orka.vela.event.pool.TextBlock;
import java.nio.charset.StandardCharsets;
import java.time.Instant;
import java.util.ArrayList;
import java.util.List;
import java.util.Objects;
import java.util.Optional;
import java.util.concurrent.atomic.AtomicIntegerFieldUpdater;
import java.util.regex.Pattern;

/**
 * A message from the container queue that carries an event envelope: a host event
 * ({@link HostEvent}, "[[event:N]];payload") or a database hook event ({@link HookEvent},
 * "[[dbhookevent:N]];payload").
 *
 * <p>An event is safe to share between threads and does not change while a tasklet's call has it.
 * A tasklet that keeps events beyond the call gets ones that never change at all; one that
 * declares it keeps none ({@link com.orka.vela.tasklet.KeepsNoEvents}) may get an object that the
 * task manager fills with a later event once every call that had it has returned.
 *
 * <p>The fields can be read without making objects: {@link #fieldCount()}, {@link #fieldDef(int)},
 * {@link #fieldStart(int)}, {@link #fieldEnd(int)} and {@link #fieldNumber(int)} are views into
 * {@link #raw()}, whose characters {@link #rawLength()} and {@link #rawChar(int)} read without
 * making it; {@link #raw()}, {@link #payload()}, {@link #fields()} and the lookups by name make
 * strings and field objects.
 */
public abstract sealed class Event permits HostEvent, HookEvent {
    private static final Pattern LIST_SEPARATOR = Pattern.compile(Pattern.quote("**"));
    private static final AtomicIntegerFieldUpdater<Event> HOLDERS =
            AtomicIntegerFieldUpdater.newUpdater(Event.class, "holders");

    static {
        // before any event exists, so the pool can reach what it needs of one
        EventAccess.install(new PoolAccess());
    }

    private int id;
    /** The text as a string: given, or made on first need from {@link #bytes}. */
    private String raw;
    /**
     * A pooled event's text as {@link #length} one-byte characters from {@link #offset}, in a block
     * of its pool that is written again only once every call that got the event has returned; null
     * for a text that came as a string.
     */
    private byte[] bytes;
    private int offset;
    private int length;
    /** The block {@link #bytes} lie in, counted by the calls that get the event; null without bytes. */
    TextBlock block;
    /** Where the payload begins in the text; it is cut out only when asked for. */
    private int payloadStart;
    private ParseStatus status;
    private long receivedNanos;
    private int fieldCount;
    private FieldDef[] defs;
    /** Each field's text in {@link #raw}: a text field taking several pieces spans their commas too. */
    private int[] starts;
    private int[] ends;
    /** NUMBER and HEX values, BOOL as 1 or 0. */
    private long[] numbers;
    /** The field objects, made once on first need; reset when the object is filled again. */
    private volatile List<EventField> fieldList;

    /** The pool that fills this object again, or null for an event that never changes. */
    final EventPool pool;
    /** The calls that have the event or will get it; it is filled again when the last returns. */
    private volatile int holders;
    /** The next free event in its pool's list. */
    Event nextFree;

    Event(EventPool pool) {
        this.pool = pool;
    }

    /** The text as a string; the event keeps no bytes. */
    final void keepText(String raw) {
        this.raw = raw;
        if (bytes != null) {
            bytes = null;
            block = null;
        }
        this.length = raw.length();
    }

    /** The text as {@code length} one-byte characters from {@code offset} of {@code block}'s bytes. */
    final void viewText(TextBlock block, int offset, int length) {
        if (raw != null) {
            raw = null;
        }
        // a reference stored into a pooled object costs the collector's barrier: only when it changes
        if (this.block != block) {
            this.block = block;
            this.bytes = block.bytes;
        }
        this.offset = offset;
        this.length = length;
    }

    /** Fills the object anew, with no fields yet; the text is set first ({@link #keepText}, {@link #viewText}). */
    final void fill(int id, int payloadStart, long receivedNanos) {
        this.id = id;
        this.payloadStart = payloadStart;
        this.status = ParseStatus.MALFORMED;
        this.receivedNanos = receivedNanos;
        this.fieldCount = 0;
        noFieldList();
    }

    /** Drops the field objects; a volatile write is a full fence, made only when there are some. */
    private void noFieldList() {
        if (fieldList != null) {
            fieldList = null;
        }
    }

    /** Room for {@code n} fields, kept from earlier fillings when it is enough. */
    final void room(int n) {
        if (defs == null || defs.length < n) {
            int size = Math.max(n, 4);
            defs = new FieldDef[size];
            starts = new int[size];
            ends = new int[size];
            numbers = new long[size];
        }
    }

    final void addField(FieldDef def, int start, int end, long number) {
        defs[fieldCount] = def;
        starts[fieldCount] = start;
        ends[fieldCount] = end;
        numbers[fieldCount] = number;
        fieldCount++;
    }

    final void forget() {
        raw = null;
        noFieldList();
        fieldCount = 0;
    }

    final void status(ParseStatus status) {
        this.status = status;
    }

    final void clearFields() {
        fieldCount = 0;
    }

    /** Copies {@code other}'s content into this object. */
    final void copyOf(Event other) {
        keepText(other.raw());
        fill(other.id, other.payloadStart, other.receivedNanos);
        status(other.status);
        room(other.fieldCount);
        for (int i = 0; i < other.fieldCount; i++) {
            addField(other.defs[i], other.starts[i], other.ends[i], other.numbers[i]);
        }
    }

    final void hold(int calls) {
        HOLDERS.set(this, calls);
    }

    /** One call that had the event is over; the last one gives it back to its pool. */
    final void release() {
        if (HOLDERS.decrementAndGet(this) == 0 && pool != null) {
            pool.giveBack(this);
        }
    }

    /**
     * When the task manager took the text from the container, before any tasklet saw it; the time a
     * tasklet gets to the event is later by however long its queue held it.
     */
    public Instant received() {
        return Instant.ofEpochSecond(Math.floorDiv(receivedNanos, 1_000_000_000L),
                Math.floorMod(receivedNanos, 1_000_000_000L));
    }

    /** {@link #received()} in nanoseconds since 1970-01-01 UTC. */
    public long receivedEpochNanos() {
        return receivedNanos;
    }

    /** The event id of the envelope; -1 when the envelope is malformed. */
    public int id() {
        return id;
    }

    /** The exact text received. */
    public String raw() {
        String made = raw;
        if (made == null) {
            // threads that ask at once make equal strings; either one will do
            made = new String(bytes, offset, length, StandardCharsets.ISO_8859_1);
            raw = made;
        }
        return made;
    }

    /** The length of {@link #raw()}, without making it. */
    public int rawLength() {
        return length;
    }

    /** The character at {@code i} of {@link #raw()}, without making it. */
    public char rawChar(int i) {
        Objects.checkIndex(i, length);
        byte[] b = bytes;
        return b != null ? (char) (b[offset + i] & 0xFF) : raw.charAt(i);
    }

    /**
     * Copies the characters of {@link #raw()} from {@code start} on, one byte each, into {@code
     * into} from {@code at}, while they are ASCII (below 0x80) and before {@code end}; returns the
     * index of the first character not copied. Reads a run of the text in bulk without making it.
     */
    public int rawAscii(int start, int end, byte[] into, int at) {
        Objects.checkFromToIndex(start, end, length);
        Objects.checkFromIndexSize(at, end - start, into.length);
        byte[] b = bytes;
        int i = start;
        if (b != null) {
            for (int from = offset; i < end; i++) {
                byte c = b[from + i];
                if (c < 0) {
                    break;
                }
                into[at++] = c;
            }
            return i;
        }
        String text = raw;
        for (; i < end; i++) {
            char c = text.charAt(i);
            if (c >= 0x80) {
                break;
            }
            into[at++] = (byte) c;
        }
        return i;
    }

    /** The characters {@code start} to {@code end} of the text as a string. */
    private String cut(int start, int end) {
        String made = raw;
        return made != null ? made.substring(start, end)
                : new String(bytes, offset + start, end - start, StandardCharsets.ISO_8859_1);
    }

    /** The text after the envelope's "]];"; the whole text after the prefix when the envelope is malformed. */
    public String payload() {
        return cut(payloadStart, length);
    }

    public ParseStatus status() {
        return status;
    }

    /** How many typed fields the event has; 0 unless the status is PARSED, AMBIGUOUS or TRUNCATED. */
    public int fieldCount() {
        return fieldCount;
    }

    /** The name and kind of field {@code i} (0 to {@link #fieldCount()} - 1), in wire order. */
    public FieldDef fieldDef(int i) {
        return defs[checked(i)];
    }

    /** Where field {@code i}'s text begins in {@link #raw()}. */
    public int fieldStart(int i) {
        return starts[checked(i)];
    }

    /** Where field {@code i}'s text ends in {@link #raw()} (exclusive). */
    public int fieldEnd(int i) {
        return ends[checked(i)];
    }

    /** Field {@code i}'s value when it is a NUMBER or HEX field; 1 or 0 for a BOOL field; 0 otherwise. */
    public long fieldNumber(int i) {
        return numbers[checked(i)];
    }

    private int checked(int i) {
        if (i < 0 || i >= fieldCount) {
            throw new IndexOutOfBoundsException("field " + i + " of " + fieldCount);
        }
        return i;
    }

    /** The typed fields in wire order; empty unless the status is PARSED, AMBIGUOUS or TRUNCATED. */
    public List<EventField> fields() {
        List<EventField> made = fieldList;
        if (made == null) {
            List<EventField> list = new ArrayList<>(fieldCount);
            for (int i = 0; i < fieldCount; i++) {
                list.add(new EventField(defs[i].name(), defs[i].kind(), value(i)));
            }
            made = List.copyOf(list);
            fieldList = made;
        }
        return made;
    }

    private Object value(int i) {
        String text = cut(starts[i], ends[i]);
        return switch (defs[i].kind()) {
            case TEXT -> text;
            case LIST -> text.isEmpty() ? List.of() : List.of(LIST_SEPARATOR.split(text, -1));
            case NUMBER -> (int) numbers[i];
            case BOOL -> numbers[i] != 0;
            case HEX -> numbers[i];
        };
    }

    /** "event" for host events, "dbhook" for hook events. */
    public abstract String kind();

    public Optional<EventField> field(String name) {
        for (EventField f : fields()) {
            if (f.name().equals(name)) {
                return Optional.of(f);
            }
        }
        return Optional.empty();
    }

    /** The named field's text, or null when the event has no such field. */
    public String text(String name) {
        return field(name).map(EventField::asText).orElse(null);
    }

    /** The named number field, or {@code fallback} when the event has no such field. */
    public long number(String name, long fallback) {
        return field(name).map(EventField::asNumber).orElse(fallback);
    }

    /** The named list field's entries, or an empty list when the event has no such field. */
    public List<String> list(String name) {
        return field(name).map(EventField::asList).orElse(List.of());
    }

    @Override
    public String toString() {
        return kind() + " " + id + " (" + status.label() + ") " + fields();
    }
}
