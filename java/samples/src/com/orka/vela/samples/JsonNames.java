package com.orka.vela.samples;

import java.util.Arrays;

/**
 * The JSON forms of the few strings every journal line repeats (kinds, status labels, field
 * names), made once per string and copied as bytes after that, instead of escaping the same
 * characters again for every event. Strings are told apart by identity: those come from the event
 * layouts' constants. One thread uses an instance; once full it makes no more forms and escapes
 * what is new each time, so a stream of strings never seen before makes no garbage either.
 */
final class JsonNames {
    /** Far more than the layouts have names: probes stay short. */
    private static final int SLOTS = 1024;
    private static final int MOST = SLOTS / 2;

    private final String[] strings = new String[SLOTS];
    private final byte[][] forms = new byte[SLOTS][];
    private final Utf8Line making = new Utf8Line();
    private int count;

    /** {@code s} as a JSON string, appended to {@code out}. */
    void append(Utf8Line out, String s) {
        int slot = s.hashCode() & (SLOTS - 1);
        for (String at; (at = strings[slot]) != null; slot = (slot + 1) & (SLOTS - 1)) {
            if (at == s) {
                out.ascii(forms[slot]);
                return;
            }
        }
        if (count >= MOST) {
            Json.string(out, s);
            return;
        }
        making.clear();
        Json.string(making, s);
        forms[slot] = Arrays.copyOf(making.bytes(), making.length());
        strings[slot] = s;
        count++;
        out.ascii(forms[slot]);
    }
}
