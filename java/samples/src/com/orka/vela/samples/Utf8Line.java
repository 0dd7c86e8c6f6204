package com.orka.vela.samples;

import com.orka.vela.event.Event;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * One line of text built straight into UTF-8 bytes, in one array kept from line to line. A
 * character that cannot be encoded (half of a surrogate pair) becomes "?", as the journal's encoder
 * wrote it before.
 */
final class Utf8Line {
    /** An array grown past this by one huge line is let go rather than kept for every later line. */
    private static final int KEPT_CAPACITY = 256 << 10;
    private static final int INITIAL_CAPACITY = 1024;

    private final int initialCapacity;
    private final int keptCapacity;
    private byte[] bytes;
    private int length;

    Utf8Line() {
        this(INITIAL_CAPACITY, KEPT_CAPACITY);
    }

    /** Room for {@code initialCapacity} bytes; an array grown past {@code keptCapacity} is let go at the next clear. */
    Utf8Line(int initialCapacity, int keptCapacity) {
        this.initialCapacity = initialCapacity;
        this.keptCapacity = Math.max(initialCapacity, keptCapacity);
        bytes = new byte[initialCapacity];
    }

    /** Empties the line for the next one. */
    void clear() {
        if (bytes.length > keptCapacity) {
            bytes = new byte[initialCapacity];
        }
        length = 0;
    }

    /** Keeps only the first {@code n} bytes. */
    void truncate(int n) {
        length = Math.min(length, Math.max(n, 0));
    }

    /** Keeps only the bytes from {@code start} on, moved to the front. */
    void keepFrom(int start) {
        int n = length - start;
        System.arraycopy(bytes, start, bytes, 0, n);
        length = n;
    }

    byte[] bytes() {
        return bytes;
    }

    int length() {
        return length;
    }

    /** Room for {@code n} more bytes. */
    private void room(int n) {
        if (length + n > bytes.length) {
            bytes = Arrays.copyOf(bytes, Math.max(length + n, 2 * bytes.length));
        }
    }

    /** A character known to be ASCII. */
    Utf8Line ascii(char c) {
        room(1);
        bytes[length++] = (byte) c;
        return this;
    }

    /** Text known to be ASCII. */
    Utf8Line ascii(String s) {
        int n = s.length();
        room(n);
        for (int i = 0; i < n; i++) {
            bytes[length + i] = (byte) s.charAt(i);
        }
        length += n;
        return this;
    }

    /** Bytes known to be ASCII, or UTF-8 made beforehand: copied as they are. */
    Utf8Line ascii(byte[] text) {
        return ascii(text, text.length);
    }

    /** The first {@code n} bytes of {@code text}, known to be ASCII (or UTF-8 made beforehand). */
    Utf8Line ascii(byte[] text, int n) {
        room(n);
        System.arraycopy(text, 0, bytes, length, n);
        length += n;
        return this;
    }

    /**
     * Copies the characters of {@code s} from {@code i} on while they are printable ASCII other than
     * '"' and '\\' (what a JSON string holds as it is); returns the index of the first one not copied.
     */
    int plainRun(String s, int i, int end) {
        room(end - i);
        int at = length;
        for (; i < end; i++) {
            char c = s.charAt(i);
            if (!plain(c)) {
                break;
            }
            bytes[at++] = (byte) c;
        }
        length = at;
        return i;
    }

    /**
     * As {@link #plainRun(String, int, int)}, for the event's text, read where it lies: its ASCII
     * run is copied in bulk and then looked through here for the first character to escape.
     */
    int plainRun(Event event, int i, int end) {
        room(end - i);
        int at = length;
        int stop = at + event.rawAscii(i, end, bytes, at) - i;
        int k = at;
        while (k < stop && plain((char) bytes[k])) {
            k++;
        }
        length = k;
        return i + k - at;
    }

    private static boolean plain(char c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    }

    /** The last {@code width} decimal digits of {@code value} (not negative), leading zeros included. */
    Utf8Line digits(int value, int width) {
        room(width);
        for (int i = length + width - 1; i >= length; i--) {
            bytes[i] = (byte) ('0' + value % 10);
            value /= 10;
        }
        length += width;
        return this;
    }

    Utf8Line number(long value) {
        if (value == Long.MIN_VALUE) {
            return ascii(Long.toString(value));
        }
        room(20);
        if (value < 0) {
            bytes[length++] = '-';
            value = -value;
        }
        int digits = 1;
        for (long v = value; v >= 10; v /= 10) {
            digits++;
        }
        for (int i = length + digits - 1; i >= length; i--) {
            bytes[i] = (byte) ('0' + value % 10);
            value /= 10;
        }
        length += digits;
        return this;
    }

    /**
     * The character {@code c} in UTF-8, with {@code next} when the two are a surrogate pair (0 when
     * nothing follows); returns how many characters it took.
     */
    int encode(char c, char next) {
        room(4);
        if (c < 0x80) {
            bytes[length++] = (byte) c;
        } else if (c < 0x800) {
            bytes[length++] = (byte) (0xC0 | c >> 6);
            bytes[length++] = (byte) (0x80 | c & 0x3F);
        } else if (Character.isHighSurrogate(c) && Character.isLowSurrogate(next)) {
            int cp = Character.toCodePoint(c, next);
            bytes[length++] = (byte) (0xF0 | cp >> 18);
            bytes[length++] = (byte) (0x80 | cp >> 12 & 0x3F);
            bytes[length++] = (byte) (0x80 | cp >> 6 & 0x3F);
            bytes[length++] = (byte) (0x80 | cp & 0x3F);
            return 2;
        } else if (Character.isSurrogate(c)) {
            bytes[length++] = '?';
        } else {
            bytes[length++] = (byte) (0xE0 | c >> 12);
            bytes[length++] = (byte) (0x80 | c >> 6 & 0x3F);
            bytes[length++] = (byte) (0x80 | c & 0x3F);
        }
        return 1;
    }

    @Override
    public String toString() {
        return new String(bytes, 0, length, StandardCharsets.UTF_8);
    }
}
