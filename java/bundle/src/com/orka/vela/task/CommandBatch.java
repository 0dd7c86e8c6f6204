package com.orka.vela.task;

import java.nio.charset.StandardCharsets;

/**
 * The texts of one pass of the container's loop, as the container hands them over in one call. A
 * record is a kind byte (0: one byte a character, every one below 0x80; 1: UTF-16 units, the low
 * byte first), the payload's length in bytes (two bytes, the low one first) and the payload.
 */
final class CommandBatch {
    static final int ONE_BYTE = 0;
    static final int UTF16 = 1;
    private static final int HEADER = 3;

    /** Takes one text of a batch: {@code length} bytes from {@code at}, one a character or UTF-16 units. */
    interface Texts {
        void take(byte[] batch, int at, int length, boolean utf16);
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
        return read(batch, 0, length, texts);
    }

    /** As {@link #read(byte[], int, Texts)}, for a batch that begins at {@code start} of {@code batch}. */
    static int read(byte[] batch, int start, int length, Texts texts) {
        int end = Math.min(start + Math.max(length, 0), batch.length);
        int at = start;
        int count = 0;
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
            texts.take(batch, at, n, kind == UTF16);
            at += n;
            count++;
        }
        return count;
    }

    /** A record's text as a string. */
    static String text(byte[] batch, int at, int length, boolean utf16) {
        return new String(batch, at, length, utf16 ? StandardCharsets.UTF_16LE : StandardCharsets.ISO_8859_1);
    }
}
