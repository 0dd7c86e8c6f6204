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

    /** Takes one text of a batch. */
    interface Texts {
        void take(String text);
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
            texts.take(new String(batch, at, n, kind == ONE_BYTE ? StandardCharsets.ISO_8859_1
                    : StandardCharsets.UTF_16LE));
            at += n;
            count++;
        }
        return count;
    }
}
