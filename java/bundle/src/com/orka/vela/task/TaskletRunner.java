package com.orka.vela.task;

import com.orka.vela.event.Event;
import com.orka.vela.event.pool.EventPool;
import com.orka.vela.event.HookEvent;
import com.orka.vela.event.HostEvent;
import com.orka.vela.tasklet.Subscription;
import com.orka.vela.tasklet.Tasklet;
import com.orka.vela.tasklet.TaskletContext;
import java.util.ArrayList;
import java.util.List;
import java.util.TreeMap;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.locks.LockSupport;

/**
 * One tasklet with its own thread and bounded work queue. Submitting never blocks: work that does
 * not fit the queue is dropped and counted, so a tasklet that hangs only ever delays itself.
 *
 * <p>Submitting runs on the container's main thread for every event, so it takes no lock, makes
 * no garbage for an event (the event itself is the queue entry) and pays a wake-up only when the
 * tasklet's thread has said it is going to sleep. In a steady stream the thread does not say so:
 * it naps for a short while ({@link Settings#spinNanos()}) and takes what came meanwhile, so
 * the stream costs the container no wake-up at all (see {@link #idle()}).
 *
 * <p>The test kit runs tasklets through this class as the task manager does; what it relies on is
 * {@link #submit}, {@link #state()}, {@link #waiting()} and the counters.
 */
final class TaskletRunner {
    enum State { STARTING, RUNNING, FAILED, STOPPING, STOPPED }

    /** A piece of tasklet work; anything it throws is caught by the runner. */
    interface Work {
        void run() throws Exception;
    }

    /**
     * Work other than an event, with the name its failure lines give it, the text it was given
     * (for the failure log; null for none) and what tells its sender when it is dropped (null for
     * nothing).
     */
    private record Job(String what, String text, Work work, Runnable onDrop) {
    }

    /** Where a failure's trace goes; returns what the failure's host-log line adds (never null). */
    interface Failures {
        String record(String tasklet, String what, String text, Throwable failure);
    }

    final Tasklet tasklet;
    final String name;
    final Subscription subscription;
    final int intervalSeconds;

    private final HostBridge host;
    private final WorkRing work;
    private final long spinNanos;
    /** How long the thread last waited for work; the next watch is made only if it was short. */
    private long lastIdleNanos;
    /** Set by the thread just before it parks; whoever clears it unparks the thread. */
    private final AtomicBoolean sleeping = new AtomicBoolean();
    private final Thread thread;
    /** No more work is taken: the thread ends once the queue is empty. */
    private volatile boolean shut;
    /** Waiting work is dropped and the thread ends now. */
    private volatile boolean abandoned;
    /** The start, set before the thread starts and run before anything in the queue. */
    private Job first;
    /**
     * The entry being performed: for the line that reports an error the thread cannot go on
     * after, for "list", and for an abandon, which takes the waiting work away only while the
     * thread is inside a call (the thread looks at {@link #abandoned} after clearing this). Set
     * twice an entry, so it is kept off the line of the fields the container reads for every event.
     */
    private final Padded.Reference<Object> current = new Padded.Reference<>();
    /** What the container's thread last saw the tasklet doing, and since when (its own samples). */
    private Object sampledEntry;
    private long sampledDone = -1;
    private long sampledSince;
    private final Failures failures;
    /** The thread has left its loop. */
    private volatile boolean ended;
    private final AtomicBoolean fatalLogged = new AtomicBoolean();
    /** Made beforehand: when the thread has run out of memory there may be none to make it. */
    private final String fatalLine;
    private final AtomicBoolean runPending = new AtomicBoolean();
    private volatile State state = State.STARTING;
    private volatile boolean started;
    private long lastRunTick;
    private volatile long abandonedAt;
    /** What the thread had done (done and failed) when it last went idle, its onIdle call included. */
    private volatile long idleMark;
    /** The events this thread has performed, counted off their pool's blocks a block at a time; its own. */
    private final EventPool.Taken performed = new EventPool.Taken();
    /** The stop has run; only the tasklet's thread reads and writes it. */
    private boolean stopTaken;
    private static final Job IDLE = new Job("onIdle", null, () -> { }, null);
    /** Looks at an empty queue before the thread gives its processor away: well under a microsecond. */
    private static final int SHORT_WATCH_LOOKS = 16;
    /** The stop this runner queued: not the tasklet's work when waiting work is counted. */
    private volatile Job stopJob;

    // apart from each other: the container moves queued for every event, the thread moves done
    final Padded.Count queued = new Padded.Count();
    final Padded.Count done = new Padded.Count();
    final Padded.Count failed = new Padded.Count();
    final Padded.Count dropped = new Padded.Count();
    final Padded.Count skipped = new Padded.Count();

    TaskletRunner(Tasklet tasklet, String name, Subscription subscription, int intervalSeconds,
            HostBridge host, int capacity) {
        this(tasklet, name, subscription, intervalSeconds, host, capacity, 0, 0, (t, w, x, e) -> "");
    }

    /**
     * {@code tick} is the container's tick count when the tasklet is added: its first periodic run
     * comes {@code intervalSeconds} after that, however long the container has been running.
     */
    TaskletRunner(Tasklet tasklet, String name, Subscription subscription, int intervalSeconds,
            HostBridge host, int capacity, long spinNanos, long tick, Failures failures) {
        this.tasklet = tasklet;
        this.name = name;
        this.subscription = subscription;
        this.intervalSeconds = intervalSeconds;
        this.host = host;
        this.work = new WorkRing(capacity);
        this.spinNanos = spinNanos;
        this.lastRunTick = tick;
        this.lastTick = tick;
        this.failures = failures;
        this.fatalLine = "Tasklet " + name + " failed with an error its thread cannot go on after; it gets no more work";
        this.thread = new Thread(this::loop, "tasklet-" + name);
        this.thread.setDaemon(true);
        // the last resort, should even the loop's own handling of an error fail
        this.thread.setUncaughtExceptionHandler((t, e) -> fail(e));
    }

    State state() {
        return state;
    }

    int waiting() {
        return work.size();
    }

    int capacity() {
        return work.capacity();
    }

    /** Starts the thread with the tasklet's start as its first work, which takes no place in the queue. */
    void start(TaskletContext context) {
        State now = state;
        if (now != State.STARTING || first != null) {
            dropped.incrementAndGet();
            return;
        }
        first = new Job("start", null, () -> {
            try {
                tasklet.start(context);
                started = true;
                if (state == State.STARTING) {
                    state = State.RUNNING;
                }
            } catch (Exception | Error e) {
                state = State.FAILED;
                throw e;
            }
        }, null);
        queued.incrementAndGet();
        thread.start();
    }

    /**
     * Queues work unless the tasklet failed or is stopping; false when the work was dropped.
     * {@code what} names the work in failure lines.
     */
    boolean submit(String what, Work work) {
        return submit(what, null, work, null);
    }

    /**
     * As {@link #submit(String, Work)}; {@code text} goes to the failure log with a failure, and
     * {@code onDrop} runs (on whichever thread drops it) when queued work is dropped unrun.
     */
    boolean submit(String what, String text, Work work, Runnable onDrop) {
        return accepting() && enqueue(new Job(what, text, work, onDrop));
    }

    /** Queues a host event for onEvent or a hook event for onHookEvent; false when it was dropped. */
    boolean submitEvent(Event event) {
        return accepting() && enqueue(event);
    }

    private boolean accepting() {
        State now = state;
        if (now == State.FAILED || now == State.STOPPING || now == State.STOPPED) {
            dropped.incrementAndGet();
            return false;
        }
        return true;
    }

    /**
     * Adds work for the thread; false (and counted) when the queue is full or the thread takes no
     * more. Work added just as the thread ended is dropped as waiting work, counted and answered.
     */
    private boolean enqueue(Object entry) {
        if (shut || ended || !work.offer(entry)) {
            dropped.incrementAndGet();
            return false;
        }
        queued.incrementAndGet();
        if (ended) {
            // the thread left its loop while this was being added, after its last look: nobody
            // would take it. It is dropped here (or by the thread's own last drop) and answered
            // there: the caller must not drop it once more.
            dropWaiting();
            return true;
        }
        // The thread sets sleeping before its last look at the queue, so either it sees this entry
        // or this sees the flag and wakes it.
        if (sleeping.get() && sleeping.compareAndSet(true, false)) {
            LockSupport.unpark(thread);
        }
        return true;
    }

    /** The tasklet's thread: takes work in order until shut and empty, or until abandoned. */
    private void loop() {
        try {
            perform(first);
            int taken = 0;
            // abandoned is read after perform cleared current: see abandon()
            while (!abandoned) {
                Object entry = work.poll();
                if (entry != null) {
                    taken++;
                    perform(entry);
                    if (entry instanceof Event e) {
                        performed.took(e);
                    }
                    if (!abandoned) {
                        // an interrupt meant for one piece of work must not cut the next one short
                        Thread.interrupted();
                    }
                } else if (shut) {
                    // work queued before the shut (the stop itself) is still taken
                    if (work.isEmpty()) {
                        break;
                    }
                    Thread.onSpinWait();
                } else {
                    if (taken > 0 && started && !stopTaken && !abandoned) {
                        performIdle();
                    }
                    idleMark = done.get() + failed.get();
                    idle(taken);
                    taken = 0;
                }
            }
        } catch (VirtualMachineError e) {
            fail(e);
        } finally {
            ended = true;
            current.set(null);
            performed.letGo();
            dropWaiting();
        }
    }

    /**
     * Waits for work. In a sparse stream (the last wait was longer than the watch, and one entry
     * came) the thread sleeps at once and the container wakes it: watching would only burn the
     * processor, and the wake-up is paid anyway. In a dense stream it backs off in steps:
     * <ol>
     * <li>a few looks while it holds its processor, for the container in the middle of a pass;
     * <li>one yield, so that a container's thread waiting for this processor gets it;
     * <li>a nap of the watch's length that nobody has to cut short: the container hands work over
     * meanwhile without paying a wake-up, and the thread takes what gathered in one go;
     * <li>only then a sleep that the container ends with a wake-up.
     * </ol>
     * A thread that kept looking at its queue while events came a microsecond apart took them one
     * at a time, pulling the queue's words from the container's processor for every event: on
     * free cores it held a processor at full speed and slowed the container's thread, which fills
     * every tasklet's queue. The nap keeps the takes in bulk and the processor free.
     */
    private void idle(int takenSinceIdle) {
        long since = System.nanoTime();
        boolean dense = lastIdleNanos <= spinNanos || takenSinceIdle > 1;
        if (spinNanos > 0 && dense) {
            for (int look = 0; look < SHORT_WATCH_LOOKS && work.isEmpty() && !shut; look++) {
                Thread.onSpinWait();
            }
            if (work.isEmpty() && !shut) {
                Thread.yield();
            }
            if (work.isEmpty() && !shut) {
                LockSupport.parkNanos(this, spinNanos);
            }
        }
        if (work.isEmpty()) {
            // the texts of the events performed may be written again while this thread sleeps; a
            // nap is short enough to keep them, which spares an atomic operation per nap
            performed.letGo();
            sleeping.set(true);
            if (work.isEmpty() && !shut && !abandoned) {
                LockSupport.park(this);
            }
            sleeping.set(false);
        }
        lastIdleNanos = System.nanoTime() - since;
    }

    /**
     * Runs one entry. Exceptions and most errors are logged and counted, and the tasklet goes on. A
     * VirtualMachineError (out of memory, stack overflow) is let through to end the thread: it can
     * strike in the middle of any update, so the tasklet's state can no longer be trusted.
     */
    private void perform(Object entry) {
        if (state == State.FAILED) {
            // work that was queued while the start was still running
            dropped.incrementAndGet();
            return;
        }
        current.set(entry);
        try {
            if (entry instanceof HostEvent e) {
                tasklet.onEvent(e);
            } else if (entry instanceof HookEvent e) {
                tasklet.onHookEvent(e);
            } else {
                ((Job) entry).work().run();
            }
            done.incrementAndGet();
        } catch (VirtualMachineError e) {
            throw e;
        } catch (InterruptedException e) {
            failed.incrementAndGet();
            Thread.currentThread().interrupt();
            host.log("Tasklet " + name + " was interrupted in " + describe(entry));
        } catch (Throwable e) {
            // the trace is kept before the count moves: whoever waits for the count finds it
            String what = describe(entry);
            String where = failures.record(name, what, textOf(entry), e);
            failed.incrementAndGet();
            String start = "Tasklet " + name + " failed in " + what + ": ";
            host.logRepeated(start + e.getClass().getName(), start + e + where);
        }
        current.set(null);
    }

    /** The tasklet's onIdle, once its queue has run empty after work; not queued work, so not counted as done. */
    private void performIdle() {
        current.set(IDLE);
        try {
            tasklet.onIdle();
        } catch (VirtualMachineError e) {
            throw e;
        } catch (Throwable e) {
            String where = failures.record(name, "onIdle", null, e);
            failed.incrementAndGet();
            String start = "Tasklet " + name + " failed in onIdle: ";
            host.logRepeated(start + e.getClass().getName(), start + e + where);
        }
        current.set(null);
    }

    private static String textOf(Object entry) {
        if (entry instanceof Event e) {
            return e.raw();
        }
        return entry instanceof Job j ? j.text() : null;
    }

    private static String describe(Object entry) {
        if (entry instanceof HostEvent e) {
            return "onEvent " + e.id();
        }
        if (entry instanceof HookEvent e) {
            return "onHookEvent " + e.id();
        }
        return entry instanceof Job j ? j.what() : "its work";
    }

    /** The thread ends with an error: the tasklet is failed, its queue dropped, and this is logged once. */
    private void fail(Throwable e) {
        ended = true;
        if (state != State.STOPPED) {
            state = State.FAILED;
        }
        if (!fatalLogged.compareAndSet(false, true)) {
            return;
        }
        Object entry = current.get();
        current.set(null);
        String where = "";
        try {
            where = failures.record(name, describe(entry), textOf(entry), e);
        } catch (Throwable again) {
            // out of memory for the trace too: the line below still says what happened
        }
        failed.incrementAndGet();
        int left = dropWaiting();
        try {
            host.log("Tasklet " + name + " failed in " + describe(entry) + ": " + e + "; it gets no more work"
                    + (left > 0 ? ", " + left + " waiting dropped" : "") + where);
        } catch (Throwable again) {
            try {
                host.log(fatalLine);
            } catch (Throwable ignored) {
                // the host log is out of reach; the state and the counts still say it
            }
        }
    }

    /**
     * Drops and counts what waits, once the thread has left its loop (or is leaving it); returns how
     * many. Adders that find the thread ended call it too, so the lock keeps the takes one at a time.
     */
    private int dropWaiting() {
        int n = 0;
        List<Runnable> answers = new ArrayList<>();
        synchronized (work) {
            for (Object entry = work.poll(); entry != null; entry = work.poll()) {
                dropped.incrementAndGet();
                if (entry instanceof Event e) {
                    EventPool.done(e);
                }
                if (entry == stopJob) {
                    // the runner's own; the tasklet's waiting work is what the count tells
                    continue;
                }
                n++;
                if (entry instanceof Job j && j.onDrop() != null) {
                    answers.add(j.onDrop());
                }
            }
        }
        // every command gets an answer, also one that will never run
        for (Runnable answer : answers) {
            try {
                answer.run();
            } catch (RuntimeException e) {
                // the answer is a log line; the host log refusing it leaves nothing else to do
            }
        }
        return n;
    }

    /** One-shot timers by the tick they are due at; the tasklet's thread adds, the container's takes. */
    private final TreeMap<Long, List<OneShot>> timers = new TreeMap<>();
    private int timerCount;
    private long lastTick;
    static final int MAX_TIMERS = 10_000;

    private final class OneShot implements TaskletContext.Timer {
        final TaskletContext.Call call;
        final long due;
        boolean gone;

        OneShot(TaskletContext.Call call, long due) {
            this.call = call;
            this.due = due;
        }

        @Override
        public boolean cancel() {
            synchronized (timers) {
                if (gone) {
                    return false;
                }
                gone = true;
                List<OneShot> at = timers.get(due);
                if (at != null && at.remove(this)) {
                    timerCount--;
                    if (at.isEmpty()) {
                        timers.remove(due);
                    }
                }
                return true;
            }
        }
    }

    TaskletContext.Timer after(int seconds, TaskletContext.Call call) {
        if (call == null) {
            throw new IllegalArgumentException("no call for the timer");
        }
        synchronized (timers) {
            if (timerCount >= MAX_TIMERS) {
                throw new IllegalStateException("tasklet " + name + " has " + MAX_TIMERS + " timers waiting already");
            }
            OneShot t = new OneShot(call, lastTick + Math.max(1, seconds));
            timers.computeIfAbsent(t.due, d -> new ArrayList<>()).add(t);
            timerCount++;
            return t;
        }
    }

    private void fireTimers(long tick) {
        List<OneShot> due = new ArrayList<>();
        synchronized (timers) {
            lastTick = tick;
            while (!timers.isEmpty() && timers.firstKey() <= tick) {
                for (OneShot t : timers.pollFirstEntry().getValue()) {
                    t.gone = true;
                    timerCount--;
                    due.add(t);
                }
            }
        }
        for (OneShot t : due) {
            submit("timer", null, t.call::run, null);
        }
    }

    /** Queues a periodic run when it is due at tick {@code tick}, unless one is still waiting or running. */
    void tick(long tick) {
        fireTimers(tick);
        if (intervalSeconds <= 0 || tick - lastRunTick < intervalSeconds) {
            return;
        }
        lastRunTick = tick;
        if (!runPending.compareAndSet(false, true)) {
            skipped.incrementAndGet();
            return;
        }
        if (!submit("run", () -> {
            runPending.set(false);
            tasklet.run("");
        })) {
            runPending.set(false);
        }
    }

    /** Queues the tasklet's stop behind the work already waiting and lets the thread end after it. */
    void beginStop() {
        State before = state;
        if (before == State.STOPPING || before == State.STOPPED) {
            return;
        }
        state = State.STOPPING;
        // a full queue means the tasklet is stuck; its stop could not run in time anyway
        stopJob = new Job("stop", null, () -> {
            // the thread may find the queue empty before it sees the shut: no onIdle after the stop
            stopTaken = true;
            if (started) {
                tasklet.stop();
            }
        }, null);
        enqueue(stopJob);
        shut = true;
        wake();
    }

    private void wake() {
        sleeping.set(false);
        LockSupport.unpark(thread);
    }

    /** Waits until the thread has ended; false if it is still busy after {@code nanos}. */
    boolean awaitStop(long nanos) throws InterruptedException {
        if (thread.isAlive() && nanos > 0) {
            TimeUnit.NANOSECONDS.timedJoin(thread, nanos);
        }
        boolean ended = !thread.isAlive();
        if (ended) {
            state = State.STOPPED;
        }
        return ended;
    }

    /**
     * Makes the thread drop its waiting work and end, and interrupts it; returns how many waiting
     * entries were dropped here. A thread stuck in a call will not drop them itself, so they are
     * taken away now while it is inside that call. The thread looks at {@code abandoned} only after
     * clearing {@code current}, so either it sees the flag and takes nothing more, or this sees it
     * outside a call and leaves the dropping to it.
     */
    int abandon() {
        abandoned = true;
        shut = true;
        abandonedAt = System.nanoTime();
        int n = current.get() != null ? dropWaiting() : 0;
        thread.interrupt();
        wake();
        return n;
    }

    /** The thread is still alive after an abandon: it ignored its interrupt. */
    boolean leftBehind() {
        return abandoned && thread.isAlive();
    }

    /** When the thread was abandoned ({@link System#nanoTime()}). */
    long abandonedAt() {
        return abandonedAt;
    }

    /**
     * True once all work queued so far is done and the onIdle call after it has returned: what a
     * caller that hands work over and waits for its effects (the test kit) waits for.
     */
    boolean settled() {
        return idleMark >= queued.get();
    }

    /** The thread is inside a call of the tasklet (or reporting its failure). */
    boolean inCall() {
        return current.get() != null;
    }

    /** The call the thread is in, as failure lines name it ("onEvent 83"), or "no call". */
    String busyWith() {
        Object now = current.get();
        return now == null ? "no call" : describe(now);
    }

    String threadName() {
        return thread.getName();
    }

    /**
     * What the tasklet is doing if one call has lasted since the container's thread looked at it
     * before: "onEvent 83 for 12 s"; empty when it is idle or its calls come and go. Called from one
     * thread (the container's), which keeps the samples.
     */
    synchronized String longCall() {
        Object now = current.get();
        long count = done.get() + failed.get();
        long at = System.nanoTime();
        if (now == null || now != sampledEntry || count != sampledDone) {
            sampledEntry = now;
            sampledDone = count;
            sampledSince = at;
            return "";
        }
        long seconds = (at - sampledSince) / 1_000_000_000L;
        return seconds < 1 ? "" : describe(now) + " for " + seconds + " s";
    }
}
