package com.orka.vela.testkit;

import com.orka.vela.task.StandaloneTaskManager;
import com.orka.vela.tasklet.Tasklet;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.function.Supplier;
import java.util.stream.Stream;
import org.junit.jupiter.api.extension.AfterEachCallback;
import org.junit.jupiter.api.extension.BeforeEachCallback;
import org.junit.jupiter.api.extension.ExtensionContext;

/**
 * Runs one tasklet as the task manager does, without a container: on its own thread, with its work
 * queued in arrival order, its events parsed from queue texts, its commands and periodic runs taken
 * through the task manager's own command grammar and timer ticks, and its stop at the end.
 *
 * <pre>
 * &#64;RegisterExtension
 * final TaskletKit kit = TaskletKit.of(WatchTasklet::new).component(Map.of("limit", "10"));
 *
 * &#64;Test
 * void countsNoteOpens() {
 *     kit.send("[[event:47]];C:\\db\\sales,812,3");
 *     assertEquals("{C:\\db\\sales=1}", kit.answer(""));
 * }
 * </pre>
 *
 * <p>Registered as an extension, the kit starts the tasklet before each test in a fresh data
 * directory and, after it, stops the tasklet, removes the directory and fails the test if the
 * tasklet threw anything the test did not allow ({@link #allowFailures()}). Used by hand, it does
 * the same with {@link #start()} and {@link #close()}. The test's thread plays
 * the container's thread: every call that hands the tasklet work returns once the tasklet has
 * finished it.
 */
public final class TaskletKit implements BeforeEachCallback, AfterEachCallback, AutoCloseable {
    private final Supplier<? extends Tasklet> factory;
    private final Map<String, String> properties = new HashMap<>();
    private Map<String, Object> component;
    private final Map<Class<?>, List<Object>> services = new LinkedHashMap<>();
    private int deployedAfter;
    private long componentIds;
    private ComponentRun componentRun;
    private final List<String> log = new ArrayList<>();
    /** What the tasklet's methods threw, in order; the failure lines say only the exception's text. */
    private final List<Throwable> thrown = new ArrayList<>();
    private Duration timeout = Duration.ofSeconds(10);
    private boolean failuresAllowed;
    private Path dataDir;
    private boolean ownDataDir;
    private StandaloneTaskManager manager;
    private Tasklet tasklet;
    private String name;
    private volatile boolean secondDue;
    private volatile boolean dayDue;

    private TaskletKit(Supplier<? extends Tasklet> factory) {
        this.factory = factory;
    }

    /** A kit for the tasklet that {@code factory} makes; it is asked again for each (re)start. */
    public static TaskletKit of(Supplier<? extends Tasklet> factory) {
        return new TaskletKit(factory);
    }

    /** A framework property the tasklet's context answers, as a profile's "framework.KEY" would set it. */
    public TaskletKit property(String key, String value) {
        properties.put(key, value);
        return this;
    }

    /**
     * The component's configuration, as the profile's {@code component.NAME.KEY} lines give it
     * (without the prefix). A tasklet that is a Declarative Services component is run as the
     * runtime runs it, with or without this: the kit reads the component description bnd wrote
     * (the bundle's {@code Service-Component} header, so the built bundle or its OSGI-INF must be
     * on the test class path), binds its references, calls the activate method it names with the
     * arguments its signature asks for (a {@code Map}, component property types, a component or
     * bundle context), and after the stop its deactivate method. The properties are the runtime's:
     * component.name, component.id, the description's own, then these with service.pid. All of
     * it happens on the test's thread, as the runtime does it on its own.
     */
    public TaskletKit component(Map<String, ?> settings) {
        component = new HashMap<>(settings);
        return this;
    }

    /**
     * New settings while the tasklet runs, as a changed {@code NAME.cfg} file or Configuration Admin
     * brings them: a component whose description names a modified method gets them there (called
     * on the test's thread; the runtime calls it on its own, beside the tasklet's thread), any other
     * is deactivated and a new instance from the factory activated with them, as the runtime does.
     */
    public TaskletKit reconfigure(Map<String, ?> settings) {
        requireRunning();
        component = new HashMap<>(settings);
        ComponentRun run = componentRun;
        if (run == null || run.model().modified() == null) {
            restart();
            return this;
        }
        componentRun = run.modified(ComponentRun.properties(run.model(), run.id(), component,
                dataDir.resolve("osgi-vela/profiles/test.properties").toString()));
        return this;
    }

    /**
     * A service for the component's references of type {@code type}, as another bundle would
     * register it. A mandatory reference without one fails the start: the runtime would not
     * activate the component.
     */
    public <T> TaskletKit service(Class<T> type, T service) {
        services.computeIfAbsent(type, t -> new ArrayList<>()).add(service);
        return this;
    }

    /**
     * Adds the tasklet as a bundle dropped into the deploy folder would be, after the container
     * has run {@code seconds} seconds: its periodic runs count from there, as they do in the
     * container.
     */
    public TaskletKit deployedAfter(int seconds) {
        deployedAfter = seconds;
        return this;
    }

    /** Runs in this data directory (kept afterwards) instead of a fresh temporary one. */
    public TaskletKit dataDirectory(Path dir) {
        dataDir = dir;
        ownDataDir = false;
        return this;
    }

    /** How long any one wait for the tasklet may take before the test fails; 10 s by default. */
    public TaskletKit timeout(Duration limit) {
        timeout = limit;
        return this;
    }

    /** Failures of the tasklet's methods are recorded ({@link #failures()}) but do not fail the test. */
    public TaskletKit allowFailures() {
        failuresAllowed = true;
        return this;
    }

    @Override
    public void beforeEach(ExtensionContext context) {
        start();
    }

    @Override
    public void afterEach(ExtensionContext context) {
        close();
        List<String> failed = failures();
        if (!failuresAllowed && !failed.isEmpty()) {
            throw failure("the tasklet failed: " + failed);
        }
    }

    /**
     * Stops the tasklet if it runs and deletes the kit's temporary data directory; what the
     * extension does after each test, for a kit used without it.
     */
    @Override
    public void close() {
        try {
            if (manager != null) {
                stop();
            }
        } finally {
            if (ownDataDir) {
                delete(dataDir);
                dataDir = null;
                ownDataDir = false;
            }
        }
    }

    /**
     * Makes a tasklet, adds it to a new task manager and waits for its start. Fails when the task
     * manager refuses the tasklet, or when its start throws and failures are not allowed.
     */
    public void start() {
        if (manager != null) {
            throw new IllegalStateException("the tasklet is running; stop it first");
        }
        if (dataDir == null) {
            try {
                dataDir = Files.createTempDirectory("tasklet-kit");
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            }
            ownDataDir = true;
        }
        Map<String, String> props = new HashMap<>();
        props.put("vela.data.dir", dataDir.toString());
        props.put("vela.program.dir", dataDir.toString());
        props.put("vela.profile.name", "test");
        props.put("vela.queue.name", "TEST");
        props.putAll(properties);
        manager = new StandaloneTaskManager(new Host(), props::get);
        for (int i = 0; i < deployedAfter; i++) {
            secondDue = true;
            manager.dispatch();
            secondDue = false;
        }
        tasklet = factory.get();
        try {
            activate(props);
        } catch (AssertionError e) {
            manager = null;
            throw e;
        }
        name = tasklet.name();
        int before = logSize();
        if (!manager.add(tasklet)) {
            manager = null;
            throw new AssertionError("the task manager refused the tasklet: " + since(before));
        }
        settle();
        if (!failuresAllowed && "failed".equals(state())) {
            throw failure("the tasklet's start failed: " + failures());
        }
    }

    /** Stops the tasklet as the container's end does; fails when it does not stop within the bound. */
    public void stop() {
        StandaloneTaskManager m = requireRunning();
        manager = null;
        int before = logSize();
        m.dispose();
        ComponentRun run = componentRun;
        componentRun = null;
        if (run != null) {
            run.deactivate();
        }
        List<String> lines = since(before);
        if (lines.stream().anyMatch(l -> l.contains("did not stop"))) {
            throw new AssertionError("the tasklet did not stop: " + lines);
        }
    }

    /** Stops the tasklet and starts a new one from the factory on the same data directory. */
    public void restart() {
        stop();
        start();
    }

    /** The running tasklet instance. */
    public Tasklet tasklet() {
        return tasklet;
    }

    /** The tasklet's data directory. */
    public Path dataDirectory() {
        return dataDir;
    }

    /** The tasklet's state as "list" shows it (starting, running, failed, stopping), or "stopped". */
    public String state() {
        StandaloneTaskManager m = manager;
        return m == null ? "stopped" : m.state(name).orElse("stopped");
    }

    /**
     * Hands each text to the task manager as the container hands a queue message, and waits until
     * the tasklet has done the work they made. Event texts ({@code [[event:47]];...},
     * {@code [[dbhookevent:501]];...}) reach it when its subscription wants them; other texts are
     * commands.
     */
    public TaskletKit send(String... queueTexts) {
        StandaloneTaskManager m = requireRunning();
        for (String text : queueTexts) {
            m.processCommand(QueueCut.asDelivered(text));
        }
        settle();
        return this;
    }

    /** As {@link #send}, for a file of queue texts, one a line; blank lines and lines starting with "#" are skipped. */
    public TaskletKit sendFile(Path queueLines) {
        return send(read(queueLines).stream().filter(l -> !l.isBlank() && !l.startsWith("#"))
                .toArray(String[]::new));
    }

    /** As {@link #send}, for the texts ("raw") of a journal file that the journal tasklet wrote. */
    public TaskletKit replayJournal(Path journal) {
        List<String> texts = new ArrayList<>();
        for (String line : read(journal)) {
            if (!line.isBlank()) {
                texts.add(JournalLines.raw(line));
            }
        }
        return send(texts.toArray(String[]::new));
    }

    /** The console command "NAME ARGS": the answer's lines as the host log shows them, without "NAME: ". */
    public List<String> command(String args) {
        int before = logSize();
        send(args.isBlank() ? name : name + " " + args);
        return taskletLines(since(before));
    }

    /** {@link #command}'s lines joined with newlines. */
    public String answer(String args) {
        return String.join("\n", command(args));
    }

    /** The console command "run NAME ARGS"; waits until the run is done. */
    public TaskletKit run(String args) {
        return send(args.isBlank() ? "run " + name : "run " + name + " " + args);
    }

    /**
     * {@code seconds} passes of the container's loop, each one with the host's seconds timer
     * reporting a second. Each pass waits for the work it made, as a real second normally lets it
     * finish, so the runs that are due all happen and none is skipped.
     */
    public TaskletKit ticks(int seconds) {
        StandaloneTaskManager m = requireRunning();
        for (int i = 0; i < seconds; i++) {
            secondDue = true;
            m.dispatch();
            secondDue = false;
            settle();
        }
        return this;
    }

    /** One pass of the container's loop in which the host's day timer reports a new day. */
    public TaskletKit dayElapsed() {
        StandaloneTaskManager m = requireRunning();
        dayDue = true;
        m.dispatch();
        dayDue = false;
        settle();
        return this;
    }

    /** Every host-log line so far, as the task manager wrote them. */
    public synchronized List<String> log() {
        return List.copyOf(log);
    }

    /** The lines the tasklet logged through its context and its command answers, without "NAME: ". */
    public List<String> taskletLog() {
        return taskletLines(log());
    }

    /** What the tasklet's methods threw so far, in order. */
    public synchronized List<Throwable> thrown() {
        return List.copyOf(thrown);
    }

    /** An assertion error whose cause is the first exception the tasklet threw, the others suppressed. */
    private AssertionError failure(String message) {
        List<Throwable> all = thrown();
        AssertionError error = new AssertionError(message, all.isEmpty() ? null : all.get(0));
        for (Throwable t : all.subList(Math.min(1, all.size()), all.size())) {
            error.addSuppressed(t);
        }
        return error;
    }

    /** The host-log lines that report a failed, interrupted or refused tasklet method. */
    public List<String> failures() {
        String prefix = "Tasklet " + name + " ";
        return log().stream().filter(l -> l.startsWith(prefix)
                && (l.contains(" failed in ") || l.contains(" was interrupted in ") || l.contains(" not added"))).toList();
    }

    /** Activates the tasklet as a component when bnd described it as one; fails where the runtime would not. */
    private void activate(Map<String, String> frameworkProperties) {
        ComponentModel model = ComponentModel.find(tasklet.getClass());
        if (model == null) {
            if (component != null) {
                throw new AssertionError("no component description for " + tasklet.getClass().getName()
                        + " on the test class path: the kit reads the one bnd writes (the bundle's Service-Component"
                        + " header); put the built bundle, or its classes with META-INF and OSGI-INF, on the class path");
            }
            return;
        }
        Map<String, Object> properties = ComponentRun.properties(model, ++componentIds, component,
                dataDir.resolve("osgi-vela/profiles/test.properties").toString());
        ComponentRun run = new ComponentRun(model, tasklet, properties, services, frameworkProperties::get);
        run.activate();
        componentRun = run;
    }

    private List<String> taskletLines(List<String> lines) {
        String prefix = name + ": ";
        return lines.stream().filter(l -> l.startsWith(prefix)).map(l -> l.substring(prefix.length())).toList();
    }

    private void settle() {
        StandaloneTaskManager m = requireRunning();
        if (!m.awaitSettled(name, timeout.toMillis(), TimeUnit.MILLISECONDS)) {
            throw new AssertionError("the tasklet " + name + " did not finish its work within " + timeout);
        }
        // A failure is counted (and a failed start shows) a moment before its line reaches the
        // log: wait for the lines too, so that failures() holds what the counts say. Bounded, as
        // a line that ends the tasklet's thread is worded differently.
        long deadline = System.nanoTime() + Math.min(timeout.toNanos(), TimeUnit.SECONDS.toNanos(2));
        while (failures().size() < m.failures(name) && System.nanoTime() - deadline < 0) {
            java.util.concurrent.locks.LockSupport.parkNanos(50_000);
        }
    }

    private StandaloneTaskManager requireRunning() {
        StandaloneTaskManager m = manager;
        if (m == null) {
            throw new IllegalStateException("the tasklet is not running");
        }
        return m;
    }

    private synchronized int logSize() {
        return log.size();
    }

    private synchronized List<String> since(int index) {
        return List.copyOf(log.subList(index, log.size()));
    }

    private static List<String> read(Path file) {
        try {
            return Files.readAllLines(file, StandardCharsets.UTF_8);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    private static void delete(Path dir) {
        if (dir == null || !Files.exists(dir)) {
            return;
        }
        try (Stream<Path> all = Files.walk(dir)) {
            for (Path p : all.sorted(Comparator.reverseOrder()).toList()) {
                Files.deleteIfExists(p);
            }
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    /** The host as the task manager sees it: the kit's log, and timers that report only when the kit says. */
    private final class Host implements StandaloneTaskManager.Host {
        @Override
        public void log(String line) {
            synchronized (TaskletKit.this) {
                log.add(line);
            }
        }

        @Override
        public void failed(String tasklet, String what, Throwable failure) {
            synchronized (TaskletKit.this) {
                thrown.add(failure);
            }
        }

        @Override
        public boolean secondsElapsed(int seconds) {
            return secondDue;
        }

        @Override
        public boolean dayElapsed() {
            return dayDue;
        }
    }
}
