package com.orka.vela.task;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;

class CommandBatchTest {

    private static void record(ByteArrayOutputStream out, int kind, byte[] payload, int length) {
        out.write(kind);
        out.write(length & 0xFF);
        out.write(length >> 8 & 0xFF);
        out.write(payload, 0, payload.length);
    }

    private static void record(ByteArrayOutputStream out, int kind, byte[] payload) {
        record(out, kind, payload, payload.length);
    }

    private static List<String> read(byte[] batch, int length, int expectedCount) {
        List<String> texts = new ArrayList<>();
        assertEquals(expectedCount, CommandBatch.read(batch, length,
                (b, at, n, utf16) -> texts.add(CommandBatch.text(b, at, n, utf16))));
        return texts;
    }

    /** Texts come out whole and in order, of either kind; the batch ends at the length given. */
    @Test
    void textsComeOutInOrder() {
        String wide = "caf\u00e9 \u20ac \ud83d\ude00 \ufffd\u0000";
        String long600 = "x".repeat(600);
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        record(out, CommandBatch.ONE_BYTE, "[[event:47]];/srv/sales.nsf,8F2A,1".getBytes(StandardCharsets.US_ASCII));
        record(out, CommandBatch.ONE_BYTE, new byte[0]);
        record(out, CommandBatch.UTF16, wide.getBytes(StandardCharsets.UTF_16LE));
        record(out, CommandBatch.ONE_BYTE, long600.getBytes(StandardCharsets.US_ASCII));
        record(out, CommandBatch.ONE_BYTE, "after".getBytes(StandardCharsets.US_ASCII));
        byte[] batch = Arrays.copyOf(out.toByteArray(), out.size() + 100);
        List<String> want = List.of("[[event:47]];/srv/sales.nsf,8F2A,1", "", wide, long600, "after");
        assertEquals(want, read(batch, out.size(), 5));
        assertEquals(List.of(), read(batch, 0, 0));
    }

    /** A record that does not fit or has no known kind ends the batch after the texts before it. */
    @Test
    void aBadRecordEndsTheBatch() {
        byte[] first = "first".getBytes(StandardCharsets.US_ASCII);
        Object[][] cases = {
            {CommandBatch.ONE_BYTE, new byte[] {'a', 'b'}, 3},   // longer than what is left
            {CommandBatch.UTF16, new byte[] {'a', 0, 'b'}, 3},   // half a unit
            {7, new byte[] {'a'}, 1},                            // no such kind
        };
        for (Object[] c : cases) {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            record(out, CommandBatch.ONE_BYTE, first);
            record(out, (int) c[0], (byte[]) c[1], (int) c[2]);
            assertEquals(List.of("first"), read(out.toByteArray(), out.size(), -1), Arrays.toString(c));
        }
        // a header cut by the batch's end, and a length beyond the array
        byte[] cut = {CommandBatch.ONE_BYTE, 1};
        assertEquals(List.of(), read(cut, 2, -1));
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        record(out, CommandBatch.ONE_BYTE, first);
        assertEquals(List.of("first"), read(out.toByteArray(), 1 << 20, 1));
    }
}
