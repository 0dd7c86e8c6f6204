package com.orka.vela.audit;

import java.util.ArrayDeque;
import java.util.LinkedHashMap;
import java.util.Locale;
import java.util.Map;

/**
 * One note open or update reaches the audit twice: first as the hook event (which names the
 * user), then as the host event of the finished operation. The second is the same access, so it
 * is passed over when it follows a hook event of the same note and action that nothing paired yet.
 * Bounded: any queue writer can send hook events that no host event follows.
 */
final class AccessPairs {
    /** How long a hook event waits for its host event, in microseconds of arrival. */
    static final long WINDOW_MICROS = 10_000_000L;
    static final int MAX_NOTES = 4096;

    private record Key(String path, long noteId, String action) {
    }

    private final Map<Key, ArrayDeque<Long>> unpaired = new LinkedHashMap<>(64, 0.75f, true) {
        private static final long serialVersionUID = 1L;

        @Override
        protected boolean removeEldestEntry(Map.Entry<Key, ArrayDeque<Long>> eldest) {
            return size() > MAX_NOTES;
        }
    };

    void hook(String path, long noteId, String action, long atMicros) {
        ArrayDeque<Long> times = unpaired.computeIfAbsent(key(path, noteId, action), k -> new ArrayDeque<>());
        times.addLast(atMicros);
        if (times.size() > 64) {
            times.removeFirst();
        }
    }

    /** True when the host event is the second report of an access the hook event reported. */
    boolean pairs(String path, long noteId, String action, long atMicros) {
        Key k = key(path, noteId, action);
        ArrayDeque<Long> times = unpaired.get(k);
        while (times != null && !times.isEmpty()) {
            long hookAt = times.removeFirst();
            if (atMicros - hookAt <= WINDOW_MICROS) {
                if (times.isEmpty()) {
                    unpaired.remove(k);
                }
                return true;
            }
        }
        unpaired.remove(k);
        return false;
    }

    private static Key key(String path, long noteId, String action) {
        return new Key(path.toLowerCase(Locale.ROOT), noteId, action);
    }
}
