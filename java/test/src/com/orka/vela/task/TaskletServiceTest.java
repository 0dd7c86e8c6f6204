package com.orka.vela.task;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.orka.vela.event.Event;
import com.orka.vela.event.EventParser;
import com.orka.vela.event.HostEvent;
import com.orka.vela.tasklet.KeepsNoEvents;
import com.orka.vela.tasklet.Subscription;
import com.orka.vela.tasklet.Tasklet;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashSet;
import java.util.List;
import java.util.stream.IntStream;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

@Timeout(120)
class TaskletServiceTest {
    final FakeHost host = new FakeHost();
    TaskletService service = new TaskletService(host, FakeHost.settings(16, 2));

    @AfterEach
    void tearDown() {
        service.dispose();
    }

    RecordingTasklet add(String name, Subscription subscription, int interval) throws InterruptedException {
        RecordingTasklet t = new RecordingTasklet(name, subscription, interval);
        assertTrue(service.add(t));
        assertEquals("start", t.next());
        return t;
    }

    @Test
    void eventsReachOnlyTheirSubscribersInOrder() throws Exception {
        RecordingTasklet all = add("all", Subscription.allEvents().andAllHooks(), 0);
        RecordingTasklet some = add("some", Subscription.events(47).andHooks(500), 0);
        RecordingTasklet none = add("none", Subscription.none(), 0);

        service.processCommand("[[event:47]];P,1,2");
        service.processCommand("[[event:9]];unknown id");
        service.processCommand("[[event:oops");
        service.processCommand("[[dbhookevent:501]];t,P,ff,1");
        service.processCommand("[[dbhookevent:500]];t,P,10,1");

        assertEquals(List.of("event 47", "event 9", "event -1", "hook 501 255", "hook 500 16"),
                List.of(all.next(), all.next(), all.next(), all.next(), all.next()));
        assertEquals(List.of("event 47", "hook 500 16"), List.of(some.next(), some.next()));
        service.dispose();
        assertEquals("stop", none.next());
        assertEquals("stop", some.next());
    }

    /** Sees every event 47 and notes what it read during the call, and which object it was. */
    static class Reader implements Tasklet {
        final String name;
        final List<String> read = Collections.synchronizedList(new ArrayList<>());
        final List<Event> handed = Collections.synchronizedList(new ArrayList<>());

        Reader(String name) {
            this.name = name;
        }

        @Override
        public String name() {
            return name;
        }

        @Override
        public Subscription subscription() {
            return Subscription.events(47);
        }

        @Override
        public void onEvent(HostEvent event) {
            read.add(event.raw() + " " + event.fields());
            handed.add(event);
        }
    }

    static final class NothingKept extends Reader implements KeepsNoEvents {
        NothingKept(String name) {
            super(name);
        }
    }

    static List<String> expected(int n) {
        return IntStream.range(0, n).mapToObj(i -> "[[event:47]];P" + i + "," + i + ",1 [EventField[name=path, kind=TEXT, "
                + "value=P" + i + "], EventField[name=noteId, kind=NUMBER, value=" + i + "], EventField[name=arg1, kind=NUMBER, value=1]]")
                .toList();
    }

    static void await(Reader r, int n) throws InterruptedException {
        while (r.read.size() < n) {
            Thread.sleep(5);
        }
    }

    @Test
    void eventsAreFilledAgainOnlyWhereEveryTaskletKeepsNone() throws Exception {
        withLongQueues();
        Reader a = new NothingKept("a");
        Reader b = new NothingKept("b");
        Reader keeper = new Reader("keeper");
        assertTrue(service.add(a) && service.add(b));
        int n = 3000;
        // the second half comes once both have read the first, so the events they gave back are
        // there to be filled again, however slowly their threads ran
        for (int i = 0; i < n; i++) {
            if (i == n / 2) {
                await(a, i);
                await(b, i);
            }
            service.processCommand("[[event:47]];P" + i + "," + i + ",1");
        }
        await(a, n);
        await(b, n);
        assertEquals(expected(n), a.read);
        assertEquals(expected(n), b.read);
        assertTrue(new HashSet<>(a.handed).size() < n, "objects were filled again");

        // one tasklet that keeps its events: every subscriber gets events that never change
        assertTrue(service.add(keeper));
        for (int i = 0; i < n; i++) {
            service.processCommand("[[event:47]];P" + i + "," + i + ",1");
        }
        await(keeper, n);
        await(a, 2 * n);
        assertEquals(expected(n), keeper.handed.stream().map(e -> e.raw() + " " + e.fields()).toList());
        assertEquals(expected(n), a.read.subList(n, 2 * n));
        assertEquals(n, keeper.handed.stream().distinct().count());
    }

    /** A service whose tasklets queue thousands of events, so that none is dropped while they lag. */
    void withLongQueues() {
        service.dispose();
        service = new TaskletService(host, FakeHost.settings(8192, 2));
    }

    /** Holds its first event's call until let go, so that later batches are placed meanwhile. */
    static final class HeldReader extends Reader implements KeepsNoEvents {
        final CountDownLatch entered = new CountDownLatch(1);
        final CountDownLatch letGo = new CountDownLatch(1);

        HeldReader(String name) {
            super(name);
        }

        @Override
        public void onEvent(HostEvent event) {
            entered.countDown();
            try {
                letGo.await();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            super.onEvent(event);
        }
    }

    /** Reads every host event and keeps none. */
    static final class AllRead extends Reader implements KeepsNoEvents {
        AllRead(String name) {
            super(name);
        }

        @Override
        public Subscription subscription() {
            return Subscription.allEvents();
        }
    }

    /** The texts as one batch, of one byte a character where every one is ASCII and UTF-16 otherwise. */
    static byte[] batch(List<String> texts) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (String text : texts) {
            boolean ascii = text.chars().allMatch(c -> c < 0x80);
            byte[] bytes = text.getBytes(ascii ? StandardCharsets.ISO_8859_1 : StandardCharsets.UTF_16LE);
            out.write(ascii ? CommandBatch.ONE_BYTE : CommandBatch.UTF16);
            out.write(bytes.length & 0xFF);
            out.write(bytes.length >> 8);
            out.write(bytes, 0, bytes.length);
        }
        return out.toByteArray();
    }

    /**
     * Hands the texts over as the container does: copied, in one array it fills again for every
     * pass; or written where the array the service lent is free ({@link #lent}).
     */
    private void pass(byte[] array, List<String> texts, List<String> sent) {
        byte[] records = batch(texts);
        if (lentMode) {
            if (lent == null || lent.length - lentUsed < records.length) {
                lent = service.commandBlock();
                lentUsed = 0;
            }
            System.arraycopy(records, 0, lent, lentUsed, records.length);
            assertEquals(lentUsed + records.length, service.processPlaced(lent, lentUsed, records.length));
            lentUsed += records.length;
        } else {
            System.arraycopy(records, 0, array, 0, records.length);
            assertTrue(service.processCommands(array, records.length));
            Arrays.fill(array, (byte) ',');
        }
        sent.addAll(texts);
    }

    /** The passes write into arrays the service lends, as a container that has commandBlock does. */
    private boolean lentMode;
    private byte[] lent;
    private int lentUsed;

    /**
     * A lent array takes a batch only where its free rest begins and only while it is the one being
     * filled; what is refused is not read, and a copied batch never lands in a lent array.
     */
    @Test
    void aLentArrayTakesBatchesOnlyWhereItsFreeRestBegins() throws Exception {
        AllRead all = new AllRead("all");
        assertTrue(service.add(all));
        List<String> sent = new ArrayList<>();
        byte[] first = batch(List.of("[[event:47]];A,1,1", "[[event:47]];B,2,1"));
        byte[] block = service.commandBlock();
        System.arraycopy(first, 0, block, 0, first.length);
        int n = first.length;
        assertEquals(n, service.processPlaced(block, 0, n));
        sent.addAll(List.of("[[event:47]];A,1,1", "[[event:47]];B,2,1"));

        List<String> secondText = List.of("[[event:47]];C,3,1");
        byte[] second = batch(secondText);
        System.arraycopy(second, 0, block, n, second.length);
        int m = second.length;
        for (int[] wrong : new int[][] {{0, m}, {n + 1, m - 1}, {n, block.length}, {n, -1}}) {
            assertEquals(-1, service.processPlaced(block, wrong[0], wrong[1]), () -> Arrays.toString(wrong));
        }
        assertEquals(-1, service.processPlaced(Arrays.copyOf(block, block.length), n, m), "not the lent array");
        byte[] copied = batch(List.of("[[event:47]];D,4,1"));
        assertTrue(service.processCommands(copied, copied.length));
        sent.add("[[event:47]];D,4,1");
        assertEquals(-1, service.processPlaced(block, n, m), "a copied batch moved the service off the lent array");
        assertTrue(Arrays.equals(second, 0, m, block, n, n + m), "nor was it written there");

        byte[] next = service.commandBlock();
        assertFalse(next == block);
        System.arraycopy(second, 0, next, 0, m);
        assertEquals(m, service.processPlaced(next, 0, m));
        sent.addAll(secondText);
        await(all, sent.size());
        service.processCommand("[[event:47]];E,5,1");
        sent.add("[[event:47]];E,5,1");
        await(all, sent.size());
        assertReadAsSent(sent, all.read);

        service.dispose();
        assertEquals(null, service.commandBlock());
        assertEquals(-1, service.processPlaced(next, m, 0));
    }

    /** What a reader notes of each text. */
    static List<String> readAs(List<String> texts) {
        return texts.stream().map(t -> t + " " + EventParser.parse(t).orElseThrow().fields()).toList();
    }

    /** Every text read as sent; a failure names the first that was not, not all of them. */
    static void assertReadAsSent(List<String> sent, List<String> read) {
        List<String> want = readAs(sent);
        assertEquals(want.size(), read.size(), "texts read");
        for (int i = 0; i < want.size(); i++) {
            assertEquals(want.get(i), read.get(i), "text " + i + " of " + want.size());
        }
    }

    /** About 60 KB of texts of event 83 for pass {@code p}: short, long, and wide ones that come as UTF-16. */
    static List<String> texts(int p) {
        List<String> texts = new ArrayList<>();
        for (int i = 0, bytes = 0; bytes < 60_000; i++) {
            String text = i % 97 == 0 ? "[[event:83]];" + "L".repeat(3000) + "," + p + ",," + i
                    : i % 13 == 0 ? "[[event:83]];\u4e2d" + p + ",T1**\u00e9" + i + "\ud83d\ude00,,3"
                    : "[[event:83]];CN=" + "s".repeat(i % 40) + p + ",T1**T" + i + ",," + i;
            texts.add(text);
            bytes += text.length() + 3;
        }
        return texts;
    }

    /**
     * Events read where the batch's bytes were placed keep their texts while later batches are
     * placed and the places of earlier ones are written again: a tasklet still in its call with an
     * event of the first batch reads it whole once let go. The other tasklet takes events of that
     * same place in two goes, sleeping between them, and then of many later passes; it reads every
     * one as sent, wide and long texts too. A tasklet that keeps its events then gets ones that
     * never change, however many batches come after; a command of a batch runs as one. The same
     * holds for batches copied from the caller's array and for those written into lent ones.
     */
    @ParameterizedTest
    @ValueSource(booleans = {false, true})
    void eventsKeepTheirTextsWhileLaterBatchesAreWrittenOverEarlierOnes(boolean lentArrays) throws Exception {
        lentMode = lentArrays;
        withLongQueues();
        HeldReader held = new HeldReader("held");
        AllRead all = new AllRead("all");
        assertTrue(service.add(held) && service.add(all));
        Thread allThread = threadOf("all");
        byte[] array = new byte[1 << 16];
        List<String> sent = new ArrayList<>();
        String heldText = "[[event:47]];P0,0,1";
        pass(array, List.of(heldText, "[[event:83]];A,B,,1"), sent);
        assertTrue(held.entered.await(FakeHost.WAIT.toSeconds(), TimeUnit.SECONDS));
        for (int go = 0; go < 2; go++) {
            await(all, sent.size());
            assertTrue(sleepsUntilWoken(allThread), () -> "the thread is " + allThread.getState());
            pass(array, List.of("[[event:83]];go" + go + ",B,,2"), sent);
        }
        // several blocks' worth: the places of all these are written again and again
        for (int p = 0; p < 40; p++) {
            pass(array, texts(p), sent);
            await(all, sent.size());
        }
        held.letGo.countDown();
        await(held, 1);
        assertReadAsSent(List.of(heldText), held.read);
        assertReadAsSent(sent, all.read);

        Reader keeper = new Reader("keeper");
        assertTrue(service.add(keeper));
        List<String> kept = IntStream.range(0, 50).mapToObj(i -> "[[event:47]];" + "K".repeat(i * 40) + "," + i + ",1")
                .toList();
        List<String> wide = List.of("[[event:47]];C:\\caf\u00e9 \u20ac\ud83d\ude00,1,1");
        pass(array, kept, sent);
        pass(array, wide, sent);
        for (int p = 0; p < 12; p++) {
            pass(array, texts(p), sent);
            // a pass at a time: on a loaded machine several could outrun the queue, and a drop would hang the wait
            await(all, sent.size());
        }
        List<String> keptAll = new ArrayList<>(kept);
        keptAll.addAll(wide);
        assertReadAsSent(keptAll, keeper.handed.stream().map(e -> e.raw() + " " + e.fields()).toList());
        assertReadAsSent(sent, all.read);
        pass(array, List.of("stats"), new ArrayList<>());
        host.await("held: ");
    }

    static Thread threadOf(String tasklet) {
        return Thread.getAllStackTraces().keySet().stream()
                .filter(t -> t.getName().equals("tasklet-" + tasklet)).findFirst().orElseThrow();
    }

    /** Waits until the thread sleeps until it is woken (not a nap, not a watch); false if it never does. */
    static boolean sleepsUntilWoken(Thread thread) throws InterruptedException {
        long deadline = System.nanoTime() + FakeHost.WAIT.toNanos();
        while (thread.getState() != Thread.State.WAITING) {
            if (System.nanoTime() - deadline > 0) {
                return false;
            }
            Thread.sleep(5);
        }
        return true;
    }

    /**
     * Dense bursts (the thread naps between takes instead of being woken), a pause, then single
     * events far apart (each one wakes it): every event arrives once and in order, and between
     * them the thread is asleep until woken, not watching its queue.
     */
    @Test
    void aTaskletThreadBacksOffUntilItSleepsAndMissesNoEventOnTheWay() throws Exception {
        service.dispose();
        service = new TaskletService(host, FakeHost.settings(8192, 2));
        Reader r = new NothingKept("r");
        assertTrue(service.add(r));
        Thread thread = threadOf("r");
        int n = 0;
        for (int burst = 0; burst < 20; burst++) {
            for (int i = 0; i < 200; i++, n++) {
                service.processCommand("[[event:47]];P" + n + "," + n + ",1");
            }
            Thread.onSpinWait();
        }
        await(r, n);
        assertTrue(sleepsUntilWoken(thread), () -> "the thread is " + thread.getState());
        for (int single = 0; single < 3; single++, n++) {
            service.processCommand("[[event:47]];P" + n + "," + n + ",1");
            await(r, n + 1);
            assertTrue(sleepsUntilWoken(thread), () -> "the thread is " + thread.getState());
        }
        assertEquals(expected(n), r.read);
        service.dispose();
        thread.join(FakeHost.WAIT.toMillis());
        assertFalse(thread.isAlive(), "the stop ends the thread");
    }

    @Test
    void aThrowingTaskletIsLoggedAndNeitherItNorTheOthersStop() throws Exception {
        RecordingTasklet bad = add("bad", Subscription.allEvents(), 0);
        RecordingTasklet good = add("good", Subscription.allEvents(), 0);
        bad.throwing = true;

        service.processCommand("[[event:1]];P");
        service.processCommand("[[event:2]];P");

        assertEquals(List.of("event 1", "event 2"), List.of(good.next(), good.next()));
        assertEquals(List.of("event 1", "event 2"), List.of(bad.next(), bad.next()));
        assertTrue(host.await("Tasklet bad failed in onEvent 2").contains("tasklet fault on event 2"));
        service.processCommand("stats");
        host.await("bad: 3 queued, 1 done, 2 failed");
    }

    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"stack overflow", "out of memory", "out of memory while logging it"})
    void aTaskletWhoseThreadCannotGoOnIsFailedOnceAndEverythingElseGoesOn(String how) throws Exception {
        RecordingTasklet bad = add("bad", Subscription.allEvents(), 0);
        RecordingTasklet good = add("good", Subscription.allEvents(), 0);
        if (how.equals("stack overflow")) {
            bad.overflowing = true;
        } else {
            bad.error = new OutOfMemoryError("Java heap space");
        }
        if (how.endsWith("logging it")) {
            host.refuseOnce = "Tasklet bad failed in onEvent 1";
        }

        for (int i = 1; i <= 4; i++) {
            service.processCommand("[[event:" + i + "]];P");
        }
        assertEquals(List.of("event 1", "event 2", "event 3", "event 4"),
                List.of(good.next(), good.next(), good.next(), good.next()));
        String line = host.await("Tasklet bad failed");
        assertTrue(how.endsWith("logging it") ? line.contains("thread cannot go on")
                : line.startsWith("Tasklet bad failed in onEvent 1: java.lang."), line);
        service.processCommand("list");
        host.await("  bad failed");
        service.processCommand("stats");
        // the start is its one piece of work done; the events after the error never run
        host.await("queued, 1 done, 1 failed, 3 dropped");

        service.dispose();
        host.await("Task manager disposed: 2 tasklet(s) stopped");
        assertEquals("stop", good.next());
        assertEquals(1, host.lines().stream().filter(l -> l.startsWith("Tasklet bad") && !l.endsWith(" added (events all, hooks none)"))
                .count(), host.lines().toString());
    }

    @Test
    void aHangingTaskletOnlyDelaysItselfAndDropsWhatItsQueueCannotHold() throws Exception {
        service = new TaskletService(host, FakeHost.settings(4, 2));
        RecordingTasklet stuck = add("stuck", Subscription.allEvents(), 0);
        RecordingTasklet fine = add("fine", Subscription.allEvents(), 0);
        CountDownLatch never = new CountDownLatch(1);
        stuck.gate = never;
        try {
            service.processCommand("[[event:1]];P1");
            assertEquals("event 1", stuck.arrived());
            assertEquals("event 1", fine.next());
            for (int i = 2; i <= 7; i++) {
                service.processCommand("[[event:1]];P" + i);
                assertEquals("event 1", fine.next());
            }
            // one call hangs on the tasklet's thread, four wait in its queue, two are dropped
            service.processCommand("stats");
            host.await("stuck: 6 queued, 1 done, 0 failed, 2 dropped");

            service.dispose();
            host.await("Tasklet stuck did not stop in time");
            host.await("Task manager disposed: 1 tasklet(s) stopped, 1 did not stop within 2 s");
            assertEquals("stop", fine.next());
        } finally {
            never.countDown();
        }
    }

    @Test
    void aStuckTaskletSaysWhereItIsAndItsAbandonedWorkIsCountedAnsweredAndItsThreadNamed() throws Exception {
        RecordingTasklet stuck = add("stuck", Subscription.allEvents(), 0);
        CountDownLatch release = new CountDownLatch(1);
        stuck.gate = release;
        stuck.deaf = true;
        try {
            service.processCommand("[[event:83]];S,T,,1");
            assertEquals("event 83", stuck.arrived());
            service.processCommand("[[event:2]];P");
            service.processCommand("stuck hello");
            service.processCommand("run stuck now");
            // "list" names the call once it has lasted since the look before
            service.processCommand("list");
            Thread.sleep(1100);
            service.processCommand("list");
            assertTrue(host.await("  stuck running, in onEvent 83 for ").endsWith(" s; events all, hooks none; queue 3/16"),
                    host.lines()::toString);

            service.remove(stuck);
            host.await("Tasklet stuck did not stop in time; its thread was interrupted; 3 waiting item(s) dropped");
            host.await("Tasklet stuck was stopped; command not run: stuck hello");
            host.await("Tasklet stuck was stopped; run not done");
            service.processCommand("stats");
            host.await("  thread tasklet-stuck left behind: it did not stop ");
            assertTrue(host.await("  thread tasklet-stuck left behind").endsWith(" s ago and still runs, in onEvent 83"));
        } finally {
            release.countDown();
        }
        // named until its thread ends
        long deadline = System.nanoTime() + FakeHost.WAIT.toNanos();
        while (!service.leftBehind().isEmpty() && System.nanoTime() - deadline < 0) {
            Thread.sleep(20);
        }
        host.clear();
        service.processCommand("stats");
        host.await("Messages: ");
        assertFalse(host.lines().stream().anyMatch(l -> l.contains("left behind")), host.lines()::toString);
    }

    @Test
    void aFailureKeepsItsTraceAndTextInTheTaskletsFailureLogNamedOnce() throws Exception {
        RecordingTasklet bad = add("logged", Subscription.allEvents(), 0);
        bad.throwing = true;
        java.nio.file.Path file = FakeHost.data().resolve("osgi-vela/failures/logged.log");
        java.nio.file.Files.deleteIfExists(file);
        service.processCommand("[[event:1]];first\ttext");
        service.processCommand("logged some args");
        assertEquals("Tasklet logged failed in onEvent 1: java.lang.IllegalStateException: tasklet fault on event 1; "
                + "the stack trace and the text it failed on are in " + file + " (and those of later failures)",
                host.await("Tasklet logged failed in onEvent 1"));
        assertEquals("Tasklet logged failed in onCommand: java.lang.IllegalStateException: tasklet fault on command some args",
                host.await("Tasklet logged failed in onCommand"));
        String entries = java.nio.file.Files.readString(file);
        // the text as the host log would escape it, so an entry is one block of lines
        assertTrue(entries.contains("failed in onEvent 1\ntext: [[event:1]];first\\ttext\n"
                + "java.lang.IllegalStateException: tasklet fault on event 1\n"), entries);
        assertTrue(entries.contains("failed in onCommand\ntext: some args\n"), entries);
        assertTrue(entries.contains("at com.orka.vela.task.RecordingTasklet.record("), entries);
    }

    @Test
    void aTaskletIsToldHowMuchWorkWaitsBehindEachCallAndGetsOnIdleOncePerBurst() throws Exception {
        RecordingTasklet t = add("t", Subscription.allEvents(), 0);
        CountDownLatch hold = new CountDownLatch(1);
        t.gate = hold;
        service.processCommand("[[event:1]];P");
        assertEquals("event 1", t.arrived());
        service.processCommand("[[event:2]];P");
        service.processCommand("t x");
        service.processCommand("[[event:3]];P");
        hold.countDown();
        assertEquals(List.of("event 1", "event 2", "command x", "event 3"), List.of(t.next(), t.next(), t.next(), t.next()));
        assertEquals(List.of(3, 2, 1, 0), List.copyOf(t.waitingBehind));
        // one onIdle for the burst, whatever its last work was (here a run), none after the stop
        assertEquals(0, t.idles.poll(FakeHost.WAIT.toSeconds(), TimeUnit.SECONDS));
        t.gate = null;
        service.processCommand("run t");
        assertEquals("run", t.next());
        assertEquals(0, t.idles.poll(FakeHost.WAIT.toSeconds(), TimeUnit.SECONDS));
        service.dispose();
        assertTrue(t.idles.isEmpty(), t.idles::toString);
    }

    @Test
    void periodicRunsFollowTheHostTickAndAreNeverQueuedTwice() throws Exception {
        RecordingTasklet every2 = add("every2", Subscription.none(), 2);
        RecordingTasklet slow = add("slow", Subscription.none(), 1);
        TaskletRunner slowRunner = service.find("slow").orElseThrow();
        CountDownLatch release = new CountDownLatch(1);
        slow.gate = release;
        host.secondDue.set(true);

        service.dispatch();
        assertEquals("run", slow.arrived());
        service.dispatch();
        assertEquals("run", every2.next());
        // the second run of "slow" waits behind the first, so ticks 3 and 4 add none
        service.dispatch();
        service.dispatch();
        assertEquals("run", every2.next());
        host.secondDue.set(false);
        service.dispatch();

        release.countDown();
        assertEquals(List.of("run", "run"), List.of(slow.next(), slow.next()));
        service.processCommand("stats");
        host.await("4 tick(s)");
        service.dispose();
        assertEquals(2, slowRunner.skipped.get());
        assertEquals(List.of("stop"), List.copyOf(every2.seen));
    }

    @Test
    void aTaskletAddedWhileTheContainerRunsHasItsFirstRunOneIntervalAfterItsAdd() throws Exception {
        host.secondDue.set(true);
        for (int i = 0; i < 100; i++) {
            service.dispatch();
        }
        RecordingTasklet late = add("late", Subscription.none(), 3);
        service.dispatch();
        service.dispatch();
        service.processCommand("late x");
        // commands wait behind runs: nothing ran before the command's answer
        assertEquals("command x", late.next());
        service.dispatch();
        assertEquals("run", late.next());
    }

    @Test
    void theDayTimerReachesEveryTasklet() throws Exception {
        RecordingTasklet a = add("a", Subscription.none(), 0);
        host.dayDue.set(true);
        service.dispatch();
        assertEquals("day", a.next());
    }

    @Test
    void aTaskletThatFailsToStartGetsNoWork() throws Exception {
        RecordingTasklet broken = new RecordingTasklet("broken", Subscription.allEvents(), 1);
        broken.failStart = true;
        assertTrue(service.add(broken));
        host.await("Tasklet broken failed in start");
        service.processCommand("[[event:1]];P");
        host.secondDue.set(true);
        service.dispatch();
        service.processCommand("list");
        host.await("broken failed");
        service.dispose();
        assertTrue(broken.seen.isEmpty());
    }

    @Test
    void unusableAndTakenNamesAreRefused() throws Exception {
        add("same", Subscription.none(), 0);
        for (String name : new String[] {"SAME", "help", "Run", "two words", "", null}) {
            assertFalse(service.add(new RecordingTasklet(name, Subscription.none(), 0)), String.valueOf(name));
        }
        assertEquals(1, service.runners().size());
    }

    @Test
    void afterDisposeMessagesAreDroppedQuietly() throws Exception {
        RecordingTasklet a = add("a", Subscription.allEvents(), 0);
        service.dispose();
        assertEquals("stop", a.next());
        service.processCommand("[[event:1]];P");
        service.dispatch();
        host.await("has been disposed; message dropped");
        assertFalse(service.add(new RecordingTasklet("b", Subscription.none(), 0)));
    }
}
