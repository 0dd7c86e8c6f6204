package com.orka.vela.task;

import java.util.Iterator;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.function.Consumer;
import java.util.function.LongSupplier;

/**
 * The way every line of the task manager, its tasklets and the platform reaches the host log. Any
 * process can write to the queue, any bundle can log and any file can be dropped into the deploy
 * folder, so two things happen here once, and nobody else has to remember them:
 *
 * <ul>
 * <li>every line is escaped ({@link LogText#escaped}): no text can end its line, start one that
 * looks like the host's own, or reach the console as a terminal sequence;
 * <li>lines of a kind that the queue can call up at will (an unknown command, a tasklet's failure
 * of one kind) are written at most {@value #PER_SECOND} a second per kind; the rest are counted,
 * and one line says how many went unwritten, once the second is over. A flood of one line would
 * otherwise rotate the lines that matter out of the host log.
 * </ul>
 */
final class HostLog {
    static final int PER_SECOND = 10;
    /** Kinds followed apart; any writer can make up kinds (event ids), so past this they share one. */
    static final int KINDS = 256;
    static final String OTHER_KINDS = "(other kinds)";
    private static final long SECOND = 1_000_000_000L;

    private final Consumer<String> sink;
    private final LongSupplier nanoClock;
    private final Map<String, Window> windows = new LinkedHashMap<>();

    /** One kind's current second: its start, the lines written and those held back in it. */
    private static final class Window {
        long start;
        int written;
        long suppressed;

        Window(long start) {
            this.start = start;
        }
    }

    /** {@code sink} writes one line that is already escaped. */
    HostLog(Consumer<String> sink, LongSupplier nanoClock) {
        this.sink = sink;
        this.nanoClock = nanoClock;
    }

    /** Writes one line. */
    synchronized void line(String text) {
        sink.accept(LogText.escaped(text == null ? "" : text));
    }

    /** Writes one line of {@code kind}, unless {@value #PER_SECOND} of that kind were written this second. */
    synchronized void repeated(String kind, String text) {
        long now = nanoClock.getAsLong();
        Window w = windows.get(kind);
        if (w == null) {
            if (windows.size() >= KINDS) {
                kind = OTHER_KINDS;
                w = windows.get(kind);
            }
            if (w == null) {
                w = new Window(now);
                windows.put(kind, w);
            }
        } else if (now - w.start >= SECOND) {
            close(kind, w, now);
        }
        if (w.written < PER_SECOND) {
            w.written++;
            line(text);
        } else {
            w.suppressed++;
        }
    }

    /** Says what was held back in every second that is over; kinds quiet for a second are forgotten. */
    synchronized void flush() {
        if (windows.isEmpty()) {
            return;
        }
        long now = nanoClock.getAsLong();
        for (Iterator<Map.Entry<String, Window>> i = windows.entrySet().iterator(); i.hasNext();) {
            Map.Entry<String, Window> e = i.next();
            Window w = e.getValue();
            if (now - w.start < SECOND) {
                continue;
            }
            if (w.suppressed == 0) {
                i.remove();
            } else {
                close(e.getKey(), w, now);
            }
        }
    }

    private void close(String kind, Window w, long now) {
        if (w.suppressed > 0) {
            line("Suppressed " + w.suppressed + " more line(s) like \"" + kind + " ...\" within 1 s");
        }
        w.start = now;
        w.written = 0;
        w.suppressed = 0;
    }
}
