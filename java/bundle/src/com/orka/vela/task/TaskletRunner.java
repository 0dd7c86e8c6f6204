package com.orka.vela.task;

import com.orka.vela.tasklet.Subscription;
import com.orka.vela.tasklet.Tasklet;
import com.orka.vela.tasklet.TaskletContext;
import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;

/**
 * One tasklet with its own thread and bounded work queue. Submitting never blocks: work that does
 * not fit the queue is dropped and counted, so a tasklet that hangs only ever delays itself.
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
    private final ThreadPoolExecutor executor;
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
        this.executor = new ThreadPoolExecutor(1, 1, 0, TimeUnit.SECONDS, new ArrayBlockingQueue<>(capacity),
                work -> {
                    Thread thread = new Thread(work, "tasklet-" + name);
                    thread.setDaemon(true);
                    return thread;
                },
                new ThreadPoolExecutor.AbortPolicy());
    }

    State state() {
        return state;
    }

    int waiting() {
        return executor.getQueue().size();
    }

    int capacity() {
        return capacity;
    }

    void start(TaskletContext context) {
        boolean accepted = submit("start", () -> {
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
        if (!accepted) {
            state = State.FAILED;
        }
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
        try {
            executor.execute(() -> perform(what, work));
        } catch (RejectedExecutionException e) {
            dropped.incrementAndGet();
            return false;
        }
        queued.incrementAndGet();
        return true;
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

    private void perform(String what, Work work) {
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
            host.log("Tasklet " + name + " was interrupted in " + what);
        } catch (Throwable e) {
            failed.incrementAndGet();
            host.log("Tasklet " + name + " failed in " + what + ": " + e);
        }
    }

    /** Queues the tasklet's stop behind the work already waiting and lets the thread end after it. */
    void beginStop() {
        State before = state;
        if (before == State.STOPPING || before == State.STOPPED) {
            return;
        }
        state = State.STOPPING;
        try {
            executor.execute(() -> perform("stop", () -> {
                if (started) {
                    tasklet.stop();
                }
            }));
        } catch (RejectedExecutionException e) {
            // a full queue means the tasklet is stuck; its stop could not run in time anyway
            dropped.incrementAndGet();
        }
        executor.shutdown();
    }

    /** Waits until the thread has ended; false if it is still busy after {@code nanos}. */
    boolean awaitStop(long nanos) throws InterruptedException {
        boolean ended = executor.awaitTermination(Math.max(0, nanos), TimeUnit.NANOSECONDS);
        if (ended) {
            state = State.STOPPED;
        }
        return ended;
    }

    /** Drops the waiting work and interrupts the thread. */
    void abandon() {
        executor.shutdownNow();
    }
}
