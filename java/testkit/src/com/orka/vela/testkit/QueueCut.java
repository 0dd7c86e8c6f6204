package com.orka.vela.testkit;

import com.orka.vela.event.EventParser;
import java.nio.charset.StandardCharsets;

/**
 * A queue text as the container hands it over: the host's queue delivers at most
 * {@link EventParser#READ_LIMIT} bytes of a message, and the container turns those bytes into
 * text with every byte that is not well-formed UTF-8 (such as a character cut in two) one U+FFFD.
 * A test that sends a longer text sees what a tasklet under the container would see.
 */
final class QueueCut {
    private QueueCut() {
    }

    static String asDelivered(String text) {
        if (text == null) {
            return null;
        }
        byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
        if (bytes.length <= EventParser.READ_LIMIT) {
            return text;
        }
        int end = EventParser.READ_LIMIT;
        // the bytes of a sequence the cut left incomplete: each becomes U+FFFD
        int start = end;
        while (start > 0 && (bytes[start - 1] & 0xC0) == 0x80 && end - start < 3) {
            start--;
        }
        int lead = start > 0 ? bytes[start - 1] & 0xFF : 0;
        int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        int whole = start > 0 && lead >= 0xC0 && end - (start - 1) < length ? start - 1 : end;
        StringBuilder b = new StringBuilder(new String(bytes, 0, whole, StandardCharsets.UTF_8));
        for (int i = whole; i < end; i++) {
            b.append('\uFFFD');
        }
        return b.toString();
    }
}
