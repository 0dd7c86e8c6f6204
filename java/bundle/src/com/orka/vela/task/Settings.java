package com.orka.vela.task;

import java.nio.file.Path;
import java.util.function.Function;

/** The task manager's settings, read from framework properties that the launcher and the profile set. */
record Settings(int queueCapacity, int stopSeconds, long spinNanos, Path programDir, Path dataDir,
        Function<String, String> properties) {

    static final String QUEUE_CAPACITY = "vela.tasklet.queue";
    static final String STOP_SECONDS = "vela.tasklet.stop.seconds";
    static final int DEFAULT_QUEUE_CAPACITY = 65536;
    static final int DEFAULT_STOP_SECONDS = 5;
    /** A queue's entries are preallocated slots: beyond this a typo would cost the heap. */
    static final int MAX_QUEUE_CAPACITY = 1 << 22;
    static final String SPIN_MICROS = "vela.tasklet.spin.micros";
    static final int DEFAULT_SPIN_MICROS = 50;
    static final int MAX_SPIN_MICROS = 10_000;

    /** The tasklets whose debug lines are written: names separated by commas or blanks, or "*". */
    static final String DEBUG = "vela.tasklet.debug";

    /** Whether the profile switched debug lines on for this tasklet. */
    boolean debugs(String tasklet) {
        String list = properties.apply(DEBUG);
        if (list == null) {
            return false;
        }
        for (String word : list.split("[,\\s]+")) {
            if (word.equals("*") || word.equalsIgnoreCase(tasklet)) {
                return true;
            }
        }
        return false;
    }

    static Settings from(Function<String, String> properties) {
        return new Settings(
                Math.min(MAX_QUEUE_CAPACITY, positive(properties.apply(QUEUE_CAPACITY), DEFAULT_QUEUE_CAPACITY)),
                positive(properties.apply(STOP_SECONDS), DEFAULT_STOP_SECONDS),
                1000L * Math.min(MAX_SPIN_MICROS, atLeastZero(properties.apply(SPIN_MICROS), DEFAULT_SPIN_MICROS)),
                Path.of(orDot(properties.apply("vela.program.dir"))),
                Path.of(orDot(properties.apply("vela.data.dir"))),
                properties);
    }

    private static int positive(String text, int fallback) {
        try {
            int value = text == null ? fallback : Integer.parseInt(text.trim());
            return value > 0 ? value : fallback;
        } catch (NumberFormatException e) {
            return fallback;
        }
    }

    private static int atLeastZero(String text, int fallback) {
        try {
            int value = text == null ? fallback : Integer.parseInt(text.trim());
            return value >= 0 ? value : fallback;
        } catch (NumberFormatException e) {
            return fallback;
        }
    }

    private static String orDot(String dir) {
        return dir == null || dir.isEmpty() ? "." : dir;
    }
}
