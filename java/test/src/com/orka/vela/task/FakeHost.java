package com.orka.vela.task;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Comparator;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.function.Function;
import java.util.function.LongSupplier;
import java.util.stream.Stream;

/**
 * The host's log and timers for tests: records log lines as the container's log writes them
 * (through {@link HostLog}, on a clock the test may set), answers the timers as told.
 */
final class FakeHost implements HostBridge {
    static final Duration WAIT = Duration.ofSeconds(120);

    private final List<String> lines = new ArrayList<>();
    volatile LongSupplier clock = System::nanoTime;
    final HostLog out = new HostLog(this::record, () -> clock.getAsLong());
    final AtomicBoolean secondDue = new AtomicBoolean();
    final AtomicBoolean dayDue = new AtomicBoolean();

    /** A line containing this is refused once, as a host log out of memory would refuse it. */
    volatile String refuseOnce;

    @Override
    public void log(String line) {
        out.line(line);
    }

    @Override
    public void logRepeated(String kind, String line) {
        out.repeated(kind, line);
    }

    private synchronized void record(String line) {
        String refuse = refuseOnce;
        if (refuse != null && line.contains(refuse)) {
            refuseOnce = null;
            throw new OutOfMemoryError("refused: " + line);
        }
        lines.add(line);
        notifyAll();
    }

    @Override
    public boolean secondsElapsed(int seconds) {
        return secondDue.get();
    }

    @Override
    public boolean dayElapsed() {
        return dayDue.getAndSet(false);
    }

    synchronized List<String> lines() {
        return List.copyOf(lines);
    }

    synchronized void clear() {
        lines.clear();
    }

    /** Waits (bounded) for a log line containing {@code part} and returns it. */
    synchronized String await(String part) throws InterruptedException {
        long deadline = System.nanoTime() + WAIT.toNanos();
        while (true) {
            for (String line : lines) {
                if (line.contains(part)) {
                    return line;
                }
            }
            long left = deadline - System.nanoTime();
            if (left <= 0) {
                throw new AssertionError("no log line with '" + part + "' in " + lines);
            }
            wait(Math.max(1, left / 1_000_000));
        }
    }

    /** One data directory for every test of this run (failure logs go there), removed at the end. */
    private static final Path DATA = dataDirectory();

    private static Path dataDirectory() {
        try {
            Path dir = Files.createTempDirectory("task-tests");
            Runtime.getRuntime().addShutdownHook(new Thread(() -> delete(dir)));
            return dir;
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    static void delete(Path dir) {
        try (Stream<Path> all = Files.walk(dir)) {
            for (Path p : all.sorted(Comparator.reverseOrder()).toList()) {
                Files.deleteIfExists(p);
            }
        } catch (IOException e) {
            // a temporary directory; nothing else depends on it
        }
    }

    static Path data() {
        return DATA;
    }

    static Settings settings(int capacity, int stopSeconds) {
        Function<String, String> props = key -> switch (key) {
            case "vela.data.dir" -> DATA.toString();
            case "vela.profile.description" -> "Profile test (t.properties)\n  queue.name = T";
            case Settings.QUEUE_CAPACITY -> String.valueOf(capacity);
            case Settings.STOP_SECONDS -> String.valueOf(stopSeconds);
            default -> null;
        };
        return Settings.from(props);
    }
}
