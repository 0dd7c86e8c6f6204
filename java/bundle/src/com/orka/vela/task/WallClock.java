package com.orka.vela.task;

import java.time.Instant;

/** The wall clock in nanoseconds since 1970-01-01 UTC, at the resolution the JVM's clock has. */
final class WallClock {
    private WallClock() {
    }

    static long nanos() {
        // the instant does not leave this method, so the compiler makes none once the path is warm
        Instant now = Instant.now();
        return now.getEpochSecond() * 1_000_000_000L + now.getNano();
    }
}
