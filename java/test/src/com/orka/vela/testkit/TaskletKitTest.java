package com.orka.vela.testkit;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.orka.vela.event.HookEvent;
import com.orka.vela.event.HostEvent;
import com.orka.vela.samples.JournalTasklet;
import com.orka.vela.tasklet.Subscription;
import com.orka.vela.tasklet.Tasklet;
import com.orka.vela.tasklet.TaskletContext;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class TaskletKitTest {
    /** Records each call with the thread it came on; event 13 throws, and the start too when asked. */
    static final class Recorder implements Tasklet {
        final List<String> calls = Collections.synchronizedList(new ArrayList<>());
        final List<String> threads = Collections.synchronizedList(new ArrayList<>());
        final boolean failStart;
        final Duration hangInStop;

        Recorder(boolean failStart, Duration hangInStop) {
            this.failStart = failStart;
            this.hangInStop = hangInStop;
        }

        void activate(java.util.Map<String, Object> settings) {
            record("activate " + settings);
        }

        void deactivate() {
            record("deactivate");
        }

        private void record(String call) {
            calls.add(call);
            threads.add(Thread.currentThread().getName());
        }

        @Override
        public String name() {
            return "rec";
        }

        @Override
        public Subscription subscription() {
            return Subscription.events(13, 47, 102).andHooks(HookEvent.NOTE_OPENED);
        }

        @Override
        public int intervalSeconds() {
            return 3;
        }

        @Override
        public void start(TaskletContext context) {
            record("start " + context.property("rec.greeting"));
            context.log("started");
            if (failStart) {
                throw new IllegalStateException("no start today");
            }
        }

        @Override
        public void stop() throws InterruptedException {
            record("stop");
            Thread.sleep(hangInStop.toMillis());
        }

        @Override
        public void onEvent(HostEvent event) throws InterruptedException {
            record("event " + event.id() + " " + event.payload());
            if (event.id() == 13) {
                throw new IllegalArgumentException("unlucky");
            }
            if (event.id() == 102 && event.number("arg1", 0) > 1000) {
                Thread.sleep(event.number("arg1", 0));
            }
        }

        @Override
        public void onHookEvent(HookEvent event) {
            record("hook " + event.id() + " " + event.hookText());
        }

        @Override
        public String onCommand(String args) {
            record("command " + args);
            return "answer to " + args + "\nsecond line";
        }

        @Override
        public void run(String args) {
            record("run " + args);
        }

        @Override
        public void onDayElapsed() {
            record("day");
        }
    }

    static Stream<Arguments> rules() {
        return Stream.of(
                Arguments.of("events in arrival order, only those subscribed", false,
                        List.of("[[event:47]];P,1,1", "[[event:83]];S,T,,1", "[[dbhookevent:501]];ann,P,a,1",
                                "[[dbhookevent:500]];bob,P,a,3", "[[event:102]];P,2,3"),
                        List.of("start hi", "event 47 P,1,1", "hook 501 ann", "event 102 P,2,3", "stop"), 0),
                Arguments.of("commands and runs wait behind the events before them", false,
                        List.of("[[event:47]];P,1,1", "rec  hello there ", "run rec x", "[[event:47]];P,9,1"),
                        List.of("start hi", "event 47 P,1,1", "command hello there", "run x", "event 47 P,9,1",
                                "stop"), 0),
                Arguments.of("periodic runs every third tick, and the day's call", false,
                        List.of("!tick 7", "!day"),
                        List.of("start hi", "run ", "run ", "day", "stop"), 0),
                Arguments.of("a method that throws is counted and the next work still comes", false,
                        List.of("[[event:13]];P,1,1", "[[event:47]];P,1,1"),
                        List.of("start hi", "event 13 P,1,1", "event 47 P,1,1", "stop"), 1),
                Arguments.of("after a failed start no work comes, not even the stop", true,
                        List.of("[[event:47]];P,1,1", "rec x", "!tick 3"),
                        List.of("start hi"), 1));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("rules")
    void runsTheTaskletAsTheTaskManagerDoes(String rule, boolean failStart, List<String> script,
            List<String> expected, int failures) {
        Recorder recorder = new Recorder(failStart, Duration.ZERO);
        TaskletKit kit = TaskletKit.of(() -> recorder).property("rec.greeting", "hi").allowFailures();
        kit.beforeEach(null);
        Path dir = kit.dataDirectory();
        for (String step : script) {
            if (step.startsWith("!tick ")) {
                kit.ticks(Integer.parseInt(step.substring(6)));
            } else if (step.equals("!day")) {
                kit.dayElapsed();
            } else {
                kit.send(step);
            }
        }
        kit.afterEach(null);

        assertEquals(expected, recorder.calls);
        assertEquals(List.of("tasklet-rec"), recorder.threads.stream().distinct().toList());
        assertEquals(failures, kit.failures().size(), kit.failures()::toString);
        assertEquals("started", kit.taskletLog().get(0));
        assertFalse(Files.exists(dir), "the kit's data directory is left behind");
    }

    @Test
    void aComponentIsActivatedWithItsSettingsBeforeItsStartAndDeactivatedAfterItsStop() {
        Recorder recorder = new Recorder(false, Duration.ZERO);
        TaskletKit kit = TaskletKit.of(() -> recorder).component(java.util.Map.of("greeting", "hello"));
        kit.beforeEach(null);
        kit.send("[[event:47]];P,1,1");
        kit.afterEach(null);
        assertEquals(List.of("activate {greeting=hello}", "start null", "event 47 P,1,1", "stop", "deactivate"),
                recorder.calls);
        assertEquals(List.of(Thread.currentThread().getName(), "tasklet-rec"), recorder.threads.stream().distinct().toList());
    }

    @Test
    void commandAnswersComeBackLineByLine() {
        TaskletKit kit = TaskletKit.of(() -> new Recorder(false, Duration.ZERO));
        kit.beforeEach(null);
        assertEquals(List.of("answer to a b", "second line"), kit.command("a b"));
        assertEquals("answer to done\nsecond line", kit.answer("done"));
        kit.afterEach(null);
    }

    @Test
    void unexpectedFailuresFailTheTestAndTheDataDirectoryGoesAnyway() {
        TaskletKit kit = TaskletKit.of(() -> new Recorder(false, Duration.ZERO));
        kit.beforeEach(null);
        Path dir = kit.dataDirectory();
        kit.send("[[event:13]];P,1,1");
        AssertionError e = assertThrows(AssertionError.class, () -> kit.afterEach(null));
        assertTrue(e.getMessage().contains("Tasklet rec failed in onEvent 13: java.lang.IllegalArgumentException: unlucky"),
                e.getMessage());
        assertFalse(Files.exists(dir));
        // the exception itself, with its stack, is the cause
        assertTrue(e.getCause() instanceof IllegalArgumentException && "unlucky".equals(e.getCause().getMessage()), e::toString);
        assertEquals("onEvent", e.getCause().getStackTrace()[0].getMethodName());

        TaskletKit failing = TaskletKit.of(() -> new Recorder(true, Duration.ZERO));
        AssertionError start = assertThrows(AssertionError.class, failing::start);
        assertTrue(start.getMessage().contains("the tasklet's start failed"), start.getMessage());
        assertEquals("no start today", start.getCause().getMessage());
        Path failedDir = failing.dataDirectory();
        failing.close();
        assertFalse(Files.exists(failedDir));
    }

    @Test
    void waitsAreBoundedForWorkAndForTheStop() {
        TaskletKit kit = TaskletKit.of(() -> new Recorder(false, Duration.ofSeconds(30)))
                .property("vela.tasklet.stop.seconds", "1").timeout(Duration.ofMillis(300));
        kit.beforeEach(null);
        AssertionError slow = assertThrows(AssertionError.class, () -> kit.send("[[event:102]];P,1,3000"));
        assertTrue(slow.getMessage().contains("did not finish its work within"), slow.getMessage());
        AssertionError stuck = assertThrows(AssertionError.class, () -> kit.afterEach(null));
        assertTrue(stuck.getMessage().contains("did not stop"), stuck.getMessage());
    }

    @Test
    void feedsQueueFilesAndReplaysWhatTheJournalRecorded(@TempDir Path dir) throws Exception {
        Path queue = dir.resolve("queue.txt");
        Files.write(queue, List.of("# a note is opened and changed", "[[dbhookevent:501]];ann,C:\\db\\a,b,1f,1", "",
                "[[event:47]];C:\\db\\a,b,31,1", "[[event:102]];C:\\db\\a,b,31,3 \"quoted\"\t\u00e9\u0001\u2028"));
        TaskletKit journal = TaskletKit.of(JournalTasklet::new).dataDirectory(dir);
        journal.start();
        journal.sendFile(queue);
        journal.stop();

        Recorder recorder = new Recorder(false, Duration.ZERO);
        TaskletKit replay = TaskletKit.of(() -> recorder);
        replay.beforeEach(null);
        replay.replayJournal(dir.resolve("vela-journal.jsonl"));
        replay.afterEach(null);
        assertEquals(List.of("start null", "hook 501 ann", "event 47 C:\\db\\a,b,31,1",
                "event 102 C:\\db\\a,b,31,3 \"quoted\"\t\u00e9\u0001\u2028", "stop"), recorder.calls);
    }

    @Test
    void restartMakesAFreshTaskletOnTheSameData() {
        List<Recorder> made = new ArrayList<>();
        TaskletKit kit = TaskletKit.of(() -> {
            Recorder r = new Recorder(false, Duration.ZERO);
            made.add(r);
            return r;
        });
        kit.beforeEach(null);
        Path dir = kit.dataDirectory();
        kit.send("[[event:47]];P,1,1");
        kit.restart();
        assertEquals(dir, kit.dataDirectory());
        kit.afterEach(null);
        assertEquals(2, made.size());
        assertEquals(List.of("start null", "event 47 P,1,1", "stop"), made.get(0).calls);
        assertEquals(List.of("start null", "stop"), made.get(1).calls);
    }
}
