package com.orka.vela.bench;

import com.orka.vela.samples.CounterTasklet;
import com.orka.vela.samples.JournalTasklet;
import com.orka.vela.task.StandaloneTaskManager;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/**
 * Bytes the Java side allocates and processor time it takes per event on its steady path, per
 * thread: the thread that hands the texts to the task manager (the container's) and each tasklet
 * thread, measured with the JVM's per-thread allocation and CPU time counters over a warm stream.
 * By default the texts come as the container hands them over: one call a pass, each batch made
 * before the count starts and written where the array the task manager lent is free (the
 * container's one copy, counted here); with "copied" the task manager copies each batch from the
 * caller's array instead; with "strings" they come one call a text as strings made beforehand (a
 * container that makes one per text, whose cost is JNI's and not counted here).
 *
 *     java -cp ... com.orka.vela.bench.EventAllocationBench [events per round] [rounds] [batch|copied|strings]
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
        String form = args.length > 2 ? args[2] : "batch";
        boolean batched = !form.equals("strings");
        boolean lent = form.equals("batch");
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
            byte[] batch = batched ? batch(texts) : null;
            Feed feed = new Feed(manager, texts, batch, lent);
            feed.feed(perRound);
            settle(manager);
            System.out.printf("bytes allocated and CPU ns per event, %d events per round, %s made beforehand%n",
                    perRound, lent ? "batches written into lent arrays" : batched ? "batches copied" : "strings");
            for (int round = 1; round <= rounds; round++) {
                long[] ids = {Thread.currentThread().getId(), threadId("tasklet-journal"), threadId("tasklet-counter")};
                long[] before = threads.getThreadAllocatedBytes(ids);
                long[] cpuBefore = cpuTimes(threads, ids);
                long start = System.nanoTime();
                feed.feed(perRound);
                settle(manager);
                double seconds = (System.nanoTime() - start) / 1e9;
                long[] after = threads.getThreadAllocatedBytes(ids);
                long[] cpuAfter = cpuTimes(threads, ids);
                double[] bytes = new double[ids.length];
                double[] cpu = new double[ids.length];
                for (int i = 0; i < ids.length; i++) {
                    bytes[i] = (after[i] - before[i]) / (double) perRound;
                    cpu[i] = (cpuAfter[i] - cpuBefore[i]) / (double) perRound;
                }
                System.out.printf("round %d: bytes: container thread %.1f, journal %.1f, counter %.1f, total %.1f;"
                        + " CPU ns: container thread %.0f, journal %.0f, counter %.0f"
                        + " (%.0f events a second through both)%n",
                        round, bytes[0], bytes[1], bytes[2], bytes[0] + bytes[1] + bytes[2], cpu[0], cpu[1], cpu[2],
                        perRound / seconds);
            }
            manager.dispose();
        } finally {
            try (Stream<Path> all = Files.walk(data)) {
                all.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
    }

    /** The texts as one batch of one-byte records (they are ASCII). */
    private static byte[] batch(String[] texts) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (String text : texts) {
            byte[] bytes = text.getBytes(StandardCharsets.US_ASCII);
            out.write(0);
            out.write(bytes.length & 0xFF);
            out.write(bytes.length >> 8);
            out.write(bytes, 0, bytes.length);
        }
        return out.toByteArray();
    }

    private static long[] cpuTimes(ThreadMXBean threads, long[] ids) {
        long[] times = new long[ids.length];
        for (int i = 0; i < ids.length; i++) {
            times[i] = threads.getThreadCpuTime(ids[i]);
        }
        return times;
    }

    /** Hands the texts over a burst at a time, as the container would. */
    private static final class Feed {
        private final StandaloneTaskManager manager;
        private final String[] texts;
        private final byte[] batch;
        private final boolean lent;
        private byte[] block;
        private int used;

        Feed(StandaloneTaskManager manager, String[] texts, byte[] batch, boolean lent) {
            this.manager = manager;
            this.texts = texts;
            this.batch = batch;
            this.lent = lent;
        }

        void feed(int count) {
            for (int sent = 0; sent < count; sent += BURST) {
                if (lent) {
                    place();
                } else if (batch != null) {
                    manager.processCommands(batch, batch.length);
                } else {
                    for (String text : texts) {
                        manager.processCommand(text);
                    }
                }
                // keeps the tasklets' queues short: a drop would make the count look better than it is
                manager.awaitSettled("journal", 10, TimeUnit.SECONDS);
            }
        }

        /** The container's one copy of a batch, into the lent array where it is free. */
        private void place() {
            if (block == null || block.length - used < batch.length) {
                block = manager.commandBlock();
                used = 0;
            }
            System.arraycopy(batch, 0, block, used, batch.length);
            used = manager.processPlaced(block, used, batch.length);
            if (used < 0) {
                throw new IllegalStateException("the lent array refused a batch");
            }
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
