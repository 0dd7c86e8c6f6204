package com.orka.vela.task;

import com.orka.vela.tasklet.Subscription;
import com.orka.vela.tasklet.Tasklet;
import com.orka.vela.tasklet.TaskletContext;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.locks.LockSupport;

/**
 * One tasklet with its own thread and bounded work queue. Submitting never blocks: work that does
 * not fit the queue is dropped and counted, so a tasklet that hangs only ever delays itself.
 *
 * <p>Submitting runs on the container's main thread for every event, so it takes no lock the
 * tasklet's thread could hold and pays a wake-up only when that thread has said it is going to
 * sleep: while the thread is busy with earlier work, new work just joins the queue.
 */
final class TaskletRunner {
    enum State { STARTING, RUNNING, FAILED, STOPPING, STOPPED }

    /** A piece of tasklet work; anything it throws is caught by the runner. */
    interface Work {
        void run() throws Exception;
    }

    final Tasklet tasklet;
    final String name;
    final Subscription subscription;
    final int intervalSeconds;

    private final HostBridge host;
    private final int capacity;
    private final ConcurrentLinkedQueue<Runnable> work = new ConcurrentLinkedQueue<>();
    /** Entries in {@link #work}, reserved before they are added so the bound holds for every submitter. */
    private final AtomicInteger waiting = new AtomicInteger();
    /** Set by the thread just before it parks; whoever clears it unparks the thread. */
    private final AtomicBoolean sleeping = new AtomicBoolean();
    private final Thread thread;
    /** No more work is taken: the thread ends once the queue is empty. */
    private volatile boolean shut;
    /** Waiting work is dropped and the thread ends now. */
    private volatile boolean abandoned;
    /** The start, set before the thread starts and run before anything in the queue. */
    private Runnable first;
    /** The thread has left its loop. */
    private volatile boolean ended;
    private final AtomicBoolean runPending = new AtomicBoolean();
    private volatile State state = State.STARTING;
    private volatile boolean started;
    private long lastRunTick;

    final AtomicLong queued = new AtomicLong();
    final AtomicLong done = new AtomicLong();
    final AtomicLong failed = new AtomicLong();
    final AtomicLong dropped = new AtomicLong();
    final AtomicLong skipped = new AtomicLong();

    TaskletRunner(Tasklet tasklet, String name, Subscription subscription, int intervalSeconds,
            HostBridge host, int capacity) {
        this.tasklet = tasklet;
        this.name = name;
        this.subscription = subscription;
        this.intervalSeconds = intervalSeconds;
        this.host = host;
        this.capacity = capacity;
        this.thread = new Thread(this::loop, "tasklet-" + name);
        this.thread.setDaemon(true);
    }

    State state() {
        return state;
    }

    int waiting() {
        return waiting.get();
    }

    int capacity() {
        return capacity;
    }

    /** Starts the thread with the tasklet's start as its first work, which takes no place in the queue. */
    void start(TaskletContext context) {
        State now = state;
        if (now != State.STARTING || first != null) {
            dropped.incrementAndGet();
            return;
        }
        first = () -> perform("start", () -> {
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
        });
        queued.incrementAndGet();
        thread.start();
    }

    /**
     * Queues work unless the tasklet failed to start or is stopping; false when the work was
     * dropped. {@code what} names the work in failure lines.
     */
    boolean submit(String what, Work work) {
        State now = state;
        if (now == State.FAILED || now == State.STOPPING || now == State.STOPPED) {
            dropped.incrementAndGet();
            return false;
        }
        if (!enqueue(() -> perform(what, work))) {
            dropped.incrementAndGet();
            return false;
        }
        queued.incrementAndGet();
        return true;
    }

    /** As {@link #submit(String, Work)} for an event; the failure line's name is made only if it is needed. */
    boolean submitEvent(String method, int id, Work work) {
        State now = state;
        if (now == State.FAILED || now == State.STOPPING || now == State.STOPPED) {
            dropped.incrementAndGet();
            return false;
        }
        if (!enqueue(() -> perform(method, id, work))) {
            dropped.incrementAndGet();
            return false;
        }
        queued.incrementAndGet();
        return true;
    }

    /** Adds work for the thread; false when the queue is full or the thread takes no more. */
    private boolean enqueue(Runnable task) {
        if (shut) {
            return false;
        }
        if (waiting.incrementAndGet() > capacity) {
            waiting.decrementAndGet();
            return false;
        }
        work.offer(task);
        if (ended && work.remove(task)) {
            // the thread ended between the check above and the offer: nobody would take it
            waiting.decrementAndGet();
            return false;
        }
        // The thread sets sleeping before its last look at the queue, so either it sees this task
        // or this sees the flag and wakes it.
        if (sleeping.get() && sleeping.compareAndSet(true, false)) {
            LockSupport.unpark(thread);
        }
        return true;
    }

    /** The tasklet's thread: takes work in order until shut and empty, or until abandoned. */
    private void loop() {
        Runnable task = first;
        while (!abandoned) {
            if (task != null) {
                task.run();
                if (!abandoned) {
                    // an interrupt meant for one piece of work must not cut the next one short
                    Thread.interrupted();
                }
                task = poll();
                continue;
            }
            if (shut) {
                // work queued before the shut (the stop itself) is still taken
                task = poll();
                if (task == null) {
                    break;
                }
                continue;
            }
            sleeping.set(true);
            if (work.isEmpty() && !shut && !abandoned) {
                LockSupport.park(this);
            }
            sleeping.set(false);
            task = poll();
        }
        ended = true;
        work.clear();
        waiting.set(0);
    }

    private Runnable poll() {
        Runnable task = work.poll();
        if (task != null) {
            waiting.decrementAndGet();
        }
        return task;
    }

    /** Queues a periodic run when it is due at tick {@code tick}, unless one is still waiting or running. */
    void tick(long tick) {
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

    private void perform(String method, int id, Work work) {
        perform(null, method, id, work);
    }

    private void perform(String what, Work work) {
        perform(what, null, 0, work);
    }

    /** Runs work; its name in failure lines is {@code what}, or {@code method} and the event id. */
    private void perform(String what, String method, int id, Work work) {
        if (state == State.FAILED) {
            // work that was queued while the start was still running
            dropped.incrementAndGet();
            return;
        }
        try {
            work.run();
            done.incrementAndGet();
        } catch (InterruptedException e) {
            failed.incrementAndGet();
            Thread.currentThread().interrupt();
            host.log("Tasklet " + name + " was interrupted in " + (what != null ? what : method + " " + id));
        } catch (Throwable e) {
            failed.incrementAndGet();
            host.log("Tasklet " + name + " failed in " + (what != null ? what : method + " " + id) + ": " + e);
        }
    }

    /** Queues the tasklet's stop behind the work already waiting and lets the thread end after it. */
    void beginStop() {
        State before = state;
        if (before == State.STOPPING || before == State.STOPPED) {
            return;
        }
        state = State.STOPPING;
        if (!enqueue(() -> perform("stop", () -> {
            if (started) {
                tasklet.stop();
            }
        }))) {
            // a full queue means the tasklet is stuck; its stop could not run in time anyway
            dropped.incrementAndGet();
        }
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

    /** Drops the waiting work and interrupts the thread. */
    void abandon() {
        abandoned = true;
        shut = true;
        work.clear();
        waiting.set(0);
        thread.interrupt();
        wake();
    }
}
