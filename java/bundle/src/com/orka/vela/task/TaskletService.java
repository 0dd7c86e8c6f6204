package com.orka.vela.task;

import com.orka.vela.event.Event;
import com.orka.vela.event.pool.EventPool;
import com.orka.vela.event.HookEvent;
import com.orka.vela.event.ParseStatus;
import com.orka.vela.tasklet.KeepsNoEvents;
import com.orka.vela.tasklet.Subscription;
import com.orka.vela.tasklet.Tasklet;
import com.orka.vela.tasklet.TaskletContext;
import java.nio.file.Path;
import java.util.List;
import java.util.Locale;
import java.util.Optional;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.atomic.AtomicLong;
import java.util.regex.Pattern;

/**
 * The task manager's work: it keeps the tasklets, hands them the queue's events and commands, runs
 * them on the host's one-second tick and stops them. The container calls it from its main thread;
 * tasklets come and go on framework threads.
 */
final class TaskletService {
    private static final Pattern NAME = Pattern.compile("[A-Za-z0-9_-]{1,64}");
    /** Free event objects kept for reuse: a few MB, and more than a burst between two passes needs. */
    private static final int EVENTS_KEPT = 16384;

    private final HostBridge host;
    private final Settings settings;
    private final CommandInterpreter commands;
    /** Events that only tasklets keeping none of them get are filled again; see {@link #deliver}. */
    private final EventPool events = new EventPool(EVENTS_KEPT);
    private final CommandBatch.Texts record = this::processRecord;
    private final List<TaskletRunner> runners = new CopyOnWriteArrayList<>();
    /** Abandoned tasklets whose thread ignored its interrupt, until the thread ends. */
    private final List<TaskletRunner> leftBehind = new CopyOnWriteArrayList<>();
    private final FailureLog failureLog;
    private final FailureListener failureListener;
    /** Names whose failure log a host-log line has named already. */
    private final Set<String> failureLogNamed = ConcurrentHashMap.newKeySet();
    private volatile ComponentLister components = ComponentLister.NONE;
    private final Object membership = new Object();
    private volatile boolean disposed;
    private volatile long ticks;

    final AtomicLong hostEvents = new AtomicLong();
    final AtomicLong hookEvents = new AtomicLong();
    final AtomicLong unreadEvents = new AtomicLong();
    final AtomicLong commandCount = new AtomicLong();

    /** Who else hears of a tasklet's failure, with its exception: the test kit. */
    interface FailureListener {
        FailureListener NONE = (tasklet, what, failure) -> { };

        void failed(String tasklet, String what, Throwable failure);
    }

    /** The components of the bundles and their states, line by line, for "components". */
    interface ComponentLister {
        ComponentLister NONE = () -> List.of("No component runtime (Declarative Services) is running");

        List<String> lines();
    }

    TaskletService(HostBridge host, Settings settings) {
        this(host, settings, FailureListener.NONE);
    }

    TaskletService(HostBridge host, Settings settings, FailureListener failureListener) {
        this.host = host;
        this.settings = settings;
        this.commands = new CommandInterpreter(this, host);
        this.failureLog = new FailureLog(settings.dataDir());
        this.failureListener = failureListener;
    }

    void components(ComponentLister lister) {
        components = lister == null ? ComponentLister.NONE : lister;
    }

    List<String> componentLines() {
        return components.lines();
    }

    List<TaskletRunner> leftBehind() {
        leftBehind.removeIf(r -> !r.leftBehind());
        return List.copyOf(leftBehind);
    }

    /**
     * Keeps a failure's trace and the text it failed on in NAME's failure log; returns what its
     * host-log line adds: the file's name, the first time only.
     */
    String recordFailure(String name, String what, String text, Throwable failure) {
        failureListener.failed(name, what, failure);
        Path file = failureLog.write(name, what, text, failure);
        if (file == null) {
            return "";
        }
        return failureLogNamed.add(name.toLowerCase(Locale.ROOT))
                ? "; the stack trace and the text it failed on are in " + file + " (and those of later failures)"
                : "";
    }

    Settings settings() {
        return settings;
    }

    List<TaskletRunner> runners() {
        return List.copyOf(runners);
    }

    long ticks() {
        return ticks;
    }

    Optional<TaskletRunner> find(String name) {
        return runners.stream().filter(r -> r.name.equalsIgnoreCase(name)).findFirst();
    }

    /** Adds a tasklet and queues its start; false (and logged) when its name is unusable or taken. */
    boolean add(Tasklet tasklet) {
        String name;
        Subscription subscription;
        int interval;
        try {
            name = tasklet.name();
            subscription = Optional.ofNullable(tasklet.subscription()).orElse(Subscription.none());
            interval = Math.max(0, tasklet.intervalSeconds());
        } catch (RuntimeException | LinkageError e) {
            host.log("Tasklet " + tasklet.getClass().getName() + " not added: " + e);
            return false;
        }
        synchronized (membership) {
            if (disposed) {
                return false;
            }
            if (name == null || !NAME.matcher(name).matches() || CommandInterpreter.isBuiltIn(name)) {
                host.log("Tasklet " + tasklet.getClass().getName() + " not added: unusable name '" + name + "'");
                return false;
            }
            if (find(name).isPresent()) {
                host.log("Tasklet " + tasklet.getClass().getName() + " not added: the name " + name
                        + " is taken");
                return false;
            }
            TaskletRunner runner = new TaskletRunner(tasklet, name, subscription, interval, host,
                    settings.queueCapacity(), settings.spinNanos(), ticks, this::recordFailure);
            runners.add(runner);
            host.log("Tasklet " + name + " added (" + subscription
                    + (interval > 0 ? ", every " + interval + " s" : "") + ")");
            runner.start(contextFor(name, runner));
        }
        return true;
    }

    /** Stops and removes a tasklet, waiting for its thread within the stop bound. */
    void remove(Tasklet tasklet) {
        TaskletRunner runner;
        synchronized (membership) {
            runner = runners.stream().filter(r -> r.tasklet == tasklet).findFirst().orElse(null);
            if (runner == null) {
                return;
            }
            runners.remove(runner);
        }
        stopAll(List.of(runner));
        // the counterpart of "added": a bundle that is stopped, updated or removed says so
        host.log("Tasklet " + runner.name + " removed");
    }

    /** One queue message: an event for the subscribed tasklets, or a console command. */
    void processCommand(String text) {
        processCommand(text, WallClock.nanos());
    }

    /**
     * As {@link #processCommand(String)}, for a text that arrived at {@code receivedNanos} (since
     * 1970-01-01 UTC). Called from one thread at a time (the container's).
     */
    void processCommand(String text, long receivedNanos) {
        if (refused()) {
            return;
        }
        Event event = events.read(text, receivedNanos);
        if (event == null) {
            execute(text == null ? "" : text);
            return;
        }
        deliver(event);
    }

    /**
     * The texts of one pass ({@link CommandBatch}), each taken as {@link #processCommand(String,
     * long)} takes it, received when it comes to it; false when a record does not fit and the rest
     * was dropped. The batch is copied into the event pool's block in one go: an event of one-byte
     * characters is read where it lies there, with no string of its own.
     */
    boolean processCommands(byte[] batch, int length) {
        if (refused()) {
            return true;
        }
        int at = events.place(batch, length);
        return CommandBatch.read(events.placed(), at, Math.min(Math.max(length, 0), batch.length), record) >= 0;
    }

    /**
     * A fresh block of the event pool for the container to write its next batches into ({@link
     * #processPlaced}), so that a batch is copied once, by the container, and not again here; null
     * once disposed.
     */
    byte[] commandBlock() {
        return disposed ? null : events.lend();
    }

    /**
     * The texts of one pass that the container wrote into {@code block} ({@link #commandBlock}),
     * {@code length} bytes from {@code at}, taken as {@link #processCommands} takes them; returns
     * where the next batch goes, or -1 and nothing taken when that is not the block being filled or
     * not where its free rest begins (the container takes another and writes the batch again).
     */
    int processPlaced(byte[] block, int at, int length) {
        if (refused() || !events.placedAt(block, at, length)) {
            return -1;
        }
        if (CommandBatch.read(block, at, length, record) < 0) {
            host.logRepeated("A batch of commands was cut short",
                    "A batch of commands had a record that does not fit; its rest was dropped");
        }
        return at + length;
    }

    private void processRecord(byte[] placed, int at, int length, boolean utf16) {
        // taken first, so an event's arrival does not include the time spent reading it
        long receivedNanos = WallClock.nanos();
        try {
            if (utf16) {
                processCommand(CommandBatch.text(placed, at, length, true), receivedNanos);
                return;
            }
            Event event = events.readPlaced(at, length, receivedNanos);
            if (event == null) {
                execute(CommandBatch.text(placed, at, length, false));
                return;
            }
            deliver(event);
        } catch (RuntimeException e) {
            // one text that fails loses none of the others of its batch
            host.log("Task manager command failed: " + e);
        }
    }

    private boolean refused() {
        if (disposed) {
            host.log("The task manager has been disposed; message dropped");
        }
        return disposed;
    }

    private void execute(String command) {
        commandCount.incrementAndGet();
        commands.execute(command);
    }

    /**
     * Hands the event to every subscribed tasklet. It stays the pool's object, filled again once
     * every call has returned, only when all of them keep no events; otherwise they all get a copy
     * that never changes.
     */
    private void deliver(Event event) {
        if (event.status() == ParseStatus.MALFORMED || event.status() == ParseStatus.UNKNOWN_EVENT) {
            unreadEvents.incrementAndGet();
        }
        boolean hook = event instanceof HookEvent;
        (hook ? hookEvents : hostEvents).incrementAndGet();
        int id = event.id();
        int calls = 0;
        boolean kept = false;
        for (TaskletRunner r : runners) {
            if (hook ? r.subscription.wantsHook(id) : r.subscription.wantsEvent(id)) {
                calls++;
                kept |= !(r.tasklet instanceof KeepsNoEvents);
            }
        }
        Event handed = kept ? EventPool.detached(event) : event;
        // one more for this thread, so that no tasklet gives it back before every one has it
        EventPool.handOut(handed, calls);
        for (TaskletRunner r : runners) {
            if (hook ? r.subscription.wantsHook(id) : r.subscription.wantsEvent(id)) {
                if (calls-- > 0 && !r.submitEvent(handed)) {
                    EventPool.done(handed);
                }
            }
        }
        // a tasklet added between the two walks would count one call too many
        while (calls-- > 0) {
            EventPool.done(handed);
        }
        EventPool.handedOver(handed);
    }

    /** One pass of the container's loop: the host's timers decide periodic runs and the daily call. */
    void dispatch() {
        if (disposed) {
            return;
        }
        if (host.secondsElapsed(1)) {
            ticks++;
            for (TaskletRunner r : runners) {
                r.tick(ticks);
                // a sample a second, so "list" can tell a stuck call from a busy stream
                r.longCall();
            }
        }
        if (host.dayElapsed()) {
            for (TaskletRunner r : runners) {
                r.submit("onDayElapsed", r.tasklet::onDayElapsed);
            }
        }
    }

    /** Stops every tasklet, waiting for all of them together no longer than the stop bound. */
    void dispose() {
        List<TaskletRunner> all;
        synchronized (membership) {
            if (disposed) {
                return;
            }
            disposed = true;
            all = List.copyOf(runners);
            runners.clear();
        }
        int stuck = stopAll(all);
        host.log("Task manager disposed: " + (all.size() - stuck) + " tasklet(s) stopped"
                + (stuck > 0 ? ", " + stuck + " did not stop within " + settings.stopSeconds() + " s" : ""));
    }

    private int stopAll(List<TaskletRunner> list) {
        for (TaskletRunner r : list) {
            r.beginStop();
        }
        long deadline = System.nanoTime() + settings.stopSeconds() * 1_000_000_000L;
        int stuck = 0;
        boolean interrupted = false;
        for (TaskletRunner r : list) {
            boolean ended = false;
            try {
                ended = !interrupted && r.awaitStop(deadline - System.nanoTime());
            } catch (InterruptedException e) {
                interrupted = true;
            }
            if (!ended) {
                stuck++;
                int dropped = r.abandon();
                leftBehind.add(r);
                host.log("Tasklet " + r.name + " did not stop in time; its thread was interrupted"
                        + (dropped > 0 ? "; " + dropped + " waiting item(s) dropped" : ""));
            }
        }
        if (interrupted) {
            Thread.currentThread().interrupt();
        }
        return stuck;
    }

    private TaskletContext contextFor(String name, TaskletRunner runner) {
        boolean debug = settings.debugs(name);
        return new TaskletContext() {
            @Override
            public int waiting() {
                return runner.waiting();
            }

            @Override
            public void log(String line) {
                host.log(name + ": " + line);
            }

            @Override
            public boolean debugEnabled() {
                return debug;
            }

            @Override
            public void log(String line, Throwable failure) {
                String where = failure == null ? "" : recordFailure(name, "logged error", line, failure);
                host.log(name + ": error: " + line + (failure == null ? "" : ": " + failure) + where);
            }

            @Override
            public Timer after(int seconds, Call call) {
                return runner.after(seconds, call);
            }

            @Override
            public Path programDirectory() {
                return settings.programDir();
            }

            @Override
            public Path dataDirectory() {
                return settings.dataDir();
            }

            @Override
            public String property(String key) {
                return settings.properties().apply(key);
            }
        };
    }
}
