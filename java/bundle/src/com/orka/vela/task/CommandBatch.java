package com.orka.vela.task;

import java.nio.charset.StandardCharsets;
import java.util.Objects;

/**
 * The texts of one pass of the container's loop, as the container hands them over in one call. A
 * record is a kind byte (0: one byte a character, every one below 0x80; 1: UTF-16 units, the low
 * byte first), the payload's length in bytes (two bytes, the low one first) and the payload.
 */
final class CommandBatch {
    static final int ONE_BYTE = 0;
    static final int UTF16 = 1;
    private static final int HEADER = 3;

    /**
     * Takes one text of a batch: characters read straight from the batch's bytes, valid until
     * {@code take} returns (the batch is filled again for the next pass).
     */
    interface Texts {
        void take(CharSequence text);
    }

    /** One record's payload read as characters; {@link #toString} makes the string. */
    private static final class Record implements CharSequence {
        private final byte[] batch;
        private int start;
        private int length;
        private boolean wide;

        Record(byte[] batch) {
            this.batch = batch;
        }

        Record at(int start, int bytes, boolean wide) {
            this.start = start;
            this.wide = wide;
            this.length = wide ? bytes / 2 : bytes;
            return this;
        }

        @Override
        public int length() {
            return length;
        }

        @Override
        public char charAt(int index) {
            Objects.checkIndex(index, length);
            if (!wide) {
                return (char) (batch[start + index] & 0xFF);
            }
            int at = start + 2 * index;
            return (char) ((batch[at] & 0xFF) | (batch[at + 1] & 0xFF) << 8);
        }

        @Override
        public String subSequence(int from, int to) {
            Objects.checkFromToIndex(from, to, length);
            int unit = wide ? 2 : 1;
            return string(start + unit * from, unit * (to - from));
        }

        @Override
        public String toString() {
            return string(start, wide ? 2 * length : length);
        }

        private String string(int at, int bytes) {
            return new String(batch, at, bytes, wide ? StandardCharsets.UTF_16LE : StandardCharsets.ISO_8859_1);
        }
    }

    private CommandBatch() {
    }

    /**
     * Hands each text of the first {@code length} bytes of {@code batch} to {@code texts}, in order;
     * returns how many, or -1 after the texts before a record that does not fit or has no known
     * kind: the batch's end is the container's to keep right, and what follows such a record cannot
     * be told apart from the rest of it.
     */
    static int read(byte[] batch, int length, Texts texts) {
        int end = Math.min(Math.max(length, 0), batch.length);
        int at = 0;
        int count = 0;
        Record record = new Record(batch);
        while (at < end) {
            if (end - at < HEADER) {
                return -1;
            }
            int kind = batch[at];
            int n = (batch[at + 1] & 0xFF) | (batch[at + 2] & 0xFF) << 8;
            at += HEADER;
            if (n > end - at || (kind != ONE_BYTE && kind != UTF16) || (kind == UTF16 && n % 2 != 0)) {
                return -1;
            }
            texts.take(record.at(at, n, kind == UTF16));
            at += n;
            count++;
        }
        return count;
    }
}
