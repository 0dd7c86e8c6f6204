package com.orka.vela.testkit;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.orka.vela.event.HookEvent;
import com.orka.vela.event.HostEvent;
import com.orka.vela.fixture.kit.InitTasklet;
import com.orka.vela.fixture.kit.ReferenceTasklet;
import com.orka.vela.fixture.kit.RequiredTasklet;
import com.orka.vela.fixture.kit.TunableTasklet;
import com.orka.vela.fixture.kit.TypedTasklet;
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
import java.util.Map;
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
    void aComponentIsActivatedAsTheRuntimeDoesByItsDescriptionWithTheRuntimesProperties() {
        InitTasklet.CALLS.clear();
        TaskletKit kit = TaskletKit.of(InitTasklet::new).component(Map.of("greeting", "hello"));
        kit.beforeEach(null);
        String origin = kit.dataDirectory().resolve("osgi-vela/profiles/test.properties").toString();
        kit.afterEach(null);
        // @Activate init(Map) and @Deactivate shutdown(int): the names bnd wrote, the reason of a stopped bundle
        assertEquals(List.of("init {component.id=1, component.name=kitinit, fixed=7, greeting=hello, service.pid=kitinit, "
                + "vela.profile.origin=" + origin + "}", "shutdown 6"), InitTasklet.CALLS);
    }

    static Stream<Arguments> componentRules() {
        Runnable greeter = () -> { };
        return Stream.of(
                Arguments.of("a property type reads the settings, converted, with its defaults",
                        TaskletKit.of(TypedTasklet::new).component(Map.of("limit", "10", "greeting.text", "hey", "names", "a")),
                        "limit=10 greeting.text=hey names=[a] loud=false runs=0"),
                Arguments.of("a property type without a configuration has its defaults",
                        TaskletKit.of(TypedTasklet::new), "limit=1000 greeting.text=hi names=[] loud=false runs=0"),
                Arguments.of("a supplied service reaches the field, an optional one missing stays unbound",
                        TaskletKit.of(ReferenceTasklet::new).service(Runnable.class, greeter), "extra=none"),
                Arguments.of("both references supplied",
                        TaskletKit.of(ReferenceTasklet::new).service(Runnable.class, greeter)
                                .service(java.util.function.Supplier.class, () -> "more"), "extra=more"),
                Arguments.of("a missing mandatory reference: the runtime would not activate it",
                        TaskletKit.of(ReferenceTasklet::new), "component kitref would not be activated: its mandatory "
                                + "reference greeter (java.lang.Runnable) has no service; give the kit one with .service(Runnable.class, ...)"),
                Arguments.of("a required configuration that is missing",
                        TaskletKit.of(RequiredTasklet::new), "component kitrequired would not be activated: its configuration"
                                + " policy is require and the test gives it no configuration; give one with .component(Map.of(...))"),
                Arguments.of("settings for a class bnd did not describe",
                        TaskletKit.of(() -> new Recorder(false, Duration.ZERO)).component(Map.of()),
                        "no component description for com.orka.vela.testkit.TaskletKitTest$Recorder on the test class path"),
                Arguments.of("a hot-deployed tasklet's first run comes one interval after it is added",
                        TaskletKit.of(TypedTasklet::new).deployedAfter(100), "!ticks 2:runs=0 !ticks 1:runs=1"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("componentRules")
    void componentsAreRunAsTheRuntimeRunsThem(String rule, TaskletKit kit, String expected) {
        if (expected.startsWith("!ticks ")) {
            kit.start();
            for (String step : expected.split(" (?=!ticks)")) {
                String[] parts = step.substring(7).split(":");
                kit.ticks(Integer.parseInt(parts[0]));
                assertTrue(kit.answer("").endsWith(parts[1]), step + ": " + kit.answer(""));
            }
            kit.close();
            return;
        }
        if (!expected.startsWith("component ") && !expected.startsWith("no component")) {
            kit.start();
            assertEquals(expected, kit.answer(""));
            kit.close();
            return;
        }
        AssertionError refused = assertThrows(AssertionError.class, kit::start);
        assertTrue(refused.getMessage().startsWith(expected), refused.getMessage());
        kit.close();
    }

    @Test
    void newSettingsReachTheModifiedMethodOrAFreshInstanceAsTheRuntimeHandsThem() {
        TaskletKit tunable = TaskletKit.of(TunableTasklet::new).component(Map.of("limit", "5"));
        tunable.start();
        Tasklet first = tunable.tasklet();
        tunable.reconfigure(Map.of("limit", "50"));
        assertEquals("limit=50 modified=1", tunable.answer(""));
        assertTrue(first == tunable.tasklet(), "the tasklet was made again");
        tunable.close();

        // without a modified method the runtime deactivates it and activates a new one
        TaskletKit typed = TaskletKit.of(TypedTasklet::new).component(Map.of("limit", "5"));
        typed.start();
        Tasklet before = typed.tasklet();
        typed.reconfigure(Map.of("limit", "7"));
        assertTrue(before != typed.tasklet(), "the same instance after a change it cannot take");
        assertTrue(typed.answer("").startsWith("limit=7 "), typed.answer(""));
        typed.close();
    }

    @Test
    void aTextLongerThanTheContainerReadsIsCutAndMarkedAsTheContainerDoes() {
        List<String> seen = Collections.synchronizedList(new ArrayList<>());
        Tasklet t = new Tasklet() {
            @Override
            public String name() {
                return "cut";
            }

            @Override
            public Subscription subscription() {
                return Subscription.events(4);
            }

            @Override
            public void onEvent(HostEvent event) {
                seen.add(event.status() + " " + event.raw().length() + " " + event.raw().substring(event.raw().length() - 3));
            }
        };
        TaskletKit kit = TaskletKit.of(() -> t);
        kit.beforeEach(null);
        String head = "[[event:4]];";
        kit.send(head + "a".repeat(600), head + "a".repeat(511 - head.length() - 2) + "\u20ac", head + "b".repeat(498));
        kit.afterEach(null);
        // 511 bytes; a euro sign cut after its second byte is two bytes each U+FFFD; a whole 510 stays whole
        assertEquals(List.of("TRUNCATED 511 aaa", "TRUNCATED 511 a\ufffd\ufffd", "PARSED 510 bbb"), seen);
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
    void aBatchWrittenOutInOnIdleIsThereWhenTheKitReturnsAlsoAfterACommand(@TempDir Path dir) throws Exception {
        TaskletKit journal = TaskletKit.of(JournalTasklet::new).dataDirectory(dir);
        journal.start();
        // the burst ends with a run, not an event: the journal's lines are written all the same
        journal.send("[[event:4]];a", "[[event:4]];b", "run journal");
        assertEquals(2, Files.readAllLines(dir.resolve("vela-journal.jsonl")).size());
        journal.stop();
    }

    /** Logs at each level, and sets one-shot timers: "later N TEXT", "cancel". */
    static final class Levels implements Tasklet {
        private TaskletContext context;
        private TaskletContext.Timer last;

        @Override
        public String name() {
            return "levels";
        }

        @Override
        public void start(TaskletContext context) {
            this.context = context;
        }

        @Override
        public String onCommand(String args) {
            String[] words = args.split(" ");
            switch (words[0]) {
                case "later" -> last = context.after(Integer.parseInt(words[1]), () -> context.info("fired " + words[2]));
                case "cancel" -> {
                    return "cancelled " + last.cancel();
                }
                default -> {
                    context.debug("made only when asked");
                    context.warning("low disk");
                    context.log("no database", new java.io.IOException("gone"));
                }
            }
            return null;
        }
    }

    @Test
    void levelsDebugByTheProfileAndTracesOfLoggedErrors() throws Exception {
        for (String debug : new String[] {null, "other, levels"}) {
            TaskletKit kit = TaskletKit.of(Levels::new);
            if (debug != null) {
                kit.property("vela.tasklet.debug", debug);
            }
            kit.start();
            kit.command("x");
            Path trace = kit.dataDirectory().resolve("osgi-vela/failures/levels.log");
            List<String> expected = new ArrayList<>(List.of("warning: low disk",
                    "error: no database: java.io.IOException: gone; the stack trace and the text it failed on are in "
                            + trace + " (and those of later failures)", "done"));
            if (debug != null) {
                expected.add(0, "debug: made only when asked");
            }
            assertEquals(expected, kit.taskletLog());
            assertTrue(Files.readString(trace).contains("text: no database\njava.io.IOException: gone\n\tat "),
                    Files.readString(trace));
            kit.close();
        }
    }

    @Test
    void aOneShotTimerFiresOnceAfterItsSecondsOnTheTaskletsThreadAndCanBeCancelled() {
        TaskletKit kit = TaskletKit.of(Levels::new);
        kit.start();
        kit.command("later 2 a");
        kit.command("later 3 b");
        kit.ticks(1);
        assertEquals(List.of("done", "done"), kit.taskletLog());
        kit.ticks(1);
        assertEquals("fired a", kit.taskletLog().get(2));
        assertEquals(List.of("cancelled true"), kit.command("cancel"));
        kit.ticks(5);
        // at least one tick, and once fired it cannot be cancelled
        kit.command("later 0 c");
        kit.ticks(1);
        assertEquals(List.of("cancelled false"), kit.command("cancel"));
        assertEquals(List.of("done", "done", "fired a", "cancelled true", "done", "fired c", "cancelled false"),
                kit.taskletLog());
        kit.close();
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
