package com.orka.vela.event;

import java.util.Arrays;
import java.util.Objects;

/**
 * A pooled event's copy of its text, in a buffer it keeps from one filling to the next: a text read
 * from a buffer the sender reuses makes no string unless one is asked for.
 */
final class OwnText implements CharSequence {
    /** A buffer grown past this for one long text is not kept for the next. */
    static final int KEPT_CAPACITY = 4096;

    private char[] chars = new char[EventParser.READ_LIMIT + 1];
    private int length;

    void copy(CharSequence source) {
        int n = source.length();
        if (chars.length < n) {
            chars = Arrays.copyOf(chars, Math.max(n, 2 * chars.length));
        }
        for (int i = 0; i < n; i++) {
            chars[i] = source.charAt(i);
        }
        length = n;
    }

    boolean oversized() {
        return chars.length > KEPT_CAPACITY;
    }

    @Override
    public int length() {
        return length;
    }

    @Override
    public char charAt(int index) {
        return chars[Objects.checkIndex(index, length)];
    }

    @Override
    public String subSequence(int start, int end) {
        Objects.checkFromToIndex(start, end, length);
        return new String(chars, start, end - start);
    }

    @Override
    public String toString() {
        return new String(chars, 0, length);
    }
}
