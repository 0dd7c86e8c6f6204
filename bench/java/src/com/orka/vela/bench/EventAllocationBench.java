package com.orka.vela.bench;

import com.orka.vela.samples.CounterTasklet;
import com.orka.vela.samples.JournalTasklet;
import com.orka.vela.task.StandaloneTaskManager;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/**
 * Bytes the Java side allocates per event on its steady path, per thread: the thread that hands
 * the texts to the task manager (the container's) and each tasklet thread, measured with the
 * JVM's per-thread allocation counters over a warm stream. The texts are made before the count
 * starts: the string of each message is the container's, made by JNI before the task manager sees
 * it.
 *
 *     java -cp ... com.orka.vela.bench.EventAllocationBench [events per round] [rounds]
 */
public final class EventAllocationBench {
    /** What the host and the database hook write most: a note event, a hook event, a bare one. */
    private static final String[] TEXTS = {
        "[[event:47]];mail/sales.nsf,2062,1",
        "[[dbhookevent:501]];open,mail/sales.nsf,80e,1",
        "[[event:4]];pace 50000 1000 1766212345123456789",
        "[[event:130]];names.nsf,4711,FullName",
        "[[event:83]];CN=Ann Lee/O=Orka,CN=Bo Sand/O=Orka**CN=Cy Dahl/O=Orka,,3",
    };
    /** Texts between two looks at the tasklets' queues, so that none of them drops work. */
    private static final int BURST = 1024;

    private EventAllocationBench() {
    }

    public static void main(String[] args) throws Exception {
        int perRound = args.length > 0 ? Integer.parseInt(args[0]) : 1_000_000;
        int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 5;
        com.sun.management.ThreadMXBean threads =
                (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
        Path data = Files.createTempDirectory("vela-alloc-");
        try {
            StandaloneTaskManager manager = new StandaloneTaskManager(new StandaloneTaskManager.Host() {
                @Override
                public void log(String line) {
                }

                @Override
                public boolean secondsElapsed(int seconds) {
                    return false;
                }

                @Override
                public boolean dayElapsed() {
                    return false;
                }
            }, Map.of("vela.data.dir", data.toString())::get);
            manager.add(new JournalTasklet());
            manager.add(new CounterTasklet());
            String[] texts = new String[BURST];
            for (int i = 0; i < BURST; i++) {
                texts[i] = TEXTS[i % TEXTS.length];
            }
            feed(manager, texts, perRound);
            settle(manager);
            System.out.printf("bytes allocated per event, %d events per round, texts made beforehand%n", perRound);
            for (int round = 1; round <= rounds; round++) {
                long[] ids = {Thread.currentThread().getId(), threadId("tasklet-journal"), threadId("tasklet-counter")};
                long[] before = threads.getThreadAllocatedBytes(ids);
                long start = System.nanoTime();
                feed(manager, texts, perRound);
                settle(manager);
                double seconds = (System.nanoTime() - start) / 1e9;
                long[] after = threads.getThreadAllocatedBytes(ids);
                double container = (after[0] - before[0]) / (double) perRound;
                double journal = (after[1] - before[1]) / (double) perRound;
                double counter = (after[2] - before[2]) / (double) perRound;
                System.out.printf("round %d: container thread %.1f, journal %.1f, counter %.1f, total %.1f"
                        + " (%.0f events a second through both)%n",
                        round, container, journal, counter, container + journal + counter, perRound / seconds);
            }
            manager.dispose();
        } finally {
            try (Stream<Path> all = Files.walk(data)) {
                all.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
    }

    private static void feed(StandaloneTaskManager manager, String[] texts, int count) {
        for (int sent = 0; sent < count; sent += BURST) {
            for (String text : texts) {
                manager.processCommand(text);
            }
            // keeps the tasklets' queues short: a drop would make the count look better than it is
            manager.awaitSettled("journal", 10, TimeUnit.SECONDS);
        }
    }

    private static void settle(StandaloneTaskManager manager) {
        manager.awaitSettled("journal", 30, TimeUnit.SECONDS);
        manager.awaitSettled("counter", 30, TimeUnit.SECONDS);
    }

    private static long threadId(String name) throws IOException {
        return Thread.getAllStackTraces().keySet().stream().filter(t -> t.getName().equals(name))
                .findFirst().orElseThrow(() -> new IOException("no thread " + name)).getId();
    }
}
